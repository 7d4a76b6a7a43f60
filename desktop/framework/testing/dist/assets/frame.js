// Inside a subframe: the bridge object is absent, and the handler refuses a
// message that does not carry the main frame's secret. A sandboxed frame (of
// no origin of its own) is handed candidates by its parent and tries each.
async function post(secret) {
  try {
    const answer = await window.webkit.messageHandlers.__hostBridge.postMessage(
      JSON.stringify({ secret, origin: location.origin, name: "echo", args: { x: 1 } }));
    return { ok: true, value: answer };
  } catch (e) {
    return { ok: false, error: String((e && e.message) || e) };
  }
}

// A sandboxed document's own origin is opaque ("null"), whatever its address.
if (self.origin === "null") {
  window.addEventListener("message", async (e) => {
    const candidates = (e.data && e.data.candidates) || [];
    let admitted = 0;
    for (const secret of candidates) if ((await post(secret)).ok) admitted += 1;
    window.parent.postMessage({ foreignResult: {
      origin: self.origin, bridge: typeof window.__hostBridge,
      tried: candidates.length, admitted } }, "*");
  });
  window.parent.postMessage({ foreignReady: true }, "*");
} else {
  (async () => {
    const result = { bridge: typeof window.__hostBridge, direct: await post("") };
    window.parent.postMessage({ frameResult: result }, "*");
  })();
}
