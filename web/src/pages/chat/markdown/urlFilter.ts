// Links and images in an answer keep their address only for these schemes;
// anything else (file:, data:, javascript:) could reach past the page.
const SAFE_SCHEME = /^(https?|ircs?|mailto|xmpp)$/i;

/** The address unchanged when it is relative or of a safe scheme, else "". */
export function filterUrl(url: string): string {
  const colon = url.indexOf(":");
  if (colon === -1) return url;
  // A colon after a path, query or fragment starts no scheme.
  for (const mark of ["/", "?", "#"]) {
    const at = url.indexOf(mark);
    if (at !== -1 && at < colon) return url;
  }
  return SAFE_SCHEME.test(url.slice(0, colon)) ? url : "";
}
