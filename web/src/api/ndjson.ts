// Reads a stream of JSON values, one a line, as the runtime sends its download
// progress and its answers.

const JSON_WHITE_SPACE = /^[ \t\r\n]*$/;

export async function readNdjson(
  stream: ReadableStream<Uint8Array>,
  onStreamEvent: (value: unknown) => void,
): Promise<void> {
  const reader = stream.getReader();
  // Streaming mode holds back a character split across chunks; invalid bytes
  // become U+FFFD and a leading byte-order mark is dropped.
  const decoder = new TextDecoder("utf-8");
  let buffer = "";
  const deliver = (line: string) => {
    if (!JSON_WHITE_SPACE.test(line)) onStreamEvent(JSON.parse(line));
  };
  let completed = false;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      buffer += done ? decoder.decode() : decoder.decode(value, { stream: true });
      let start = 0;
      let lineEnd: number;
      while ((lineEnd = buffer.indexOf("\n", start)) !== -1) {
        deliver(buffer.slice(start, lineEnd));
        start = lineEnd + 1;
      }
      buffer = buffer.slice(start);
      if (done) break;
    }
    deliver(buffer);
    completed = true;
  } finally {
    // Ending early (a bad line, a failing callback) must not leave the request
    // open with nobody reading it.
    if (!completed) void reader.cancel().catch(() => undefined);
  }
}
