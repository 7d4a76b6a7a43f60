// A big answer's body, decoded piece by piece while the rest is still on its
// way: only the parse is left once the last byte has come.

/** The body of `response` parsed as JSON, as `response.json()` would give it. */
export async function readJSONBody<T>(response: Response): Promise<T> {
  const body = response.body;
  if (body === null) return (await response.json()) as T;
  // Streaming mode holds back a character split between two pieces; like
  // `json()`, a leading byte-order mark goes and bad bytes read as U+FFFD.
  const decoder = new TextDecoder();
  const pieces: string[] = [];
  const reader = body.getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    pieces.push(decoder.decode(value, { stream: true }));
  }
  pieces.push(decoder.decode());
  return JSON.parse(pieces.join("")) as T;
}
