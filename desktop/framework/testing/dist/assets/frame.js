// Inside a subframe: the bridge object is absent, and the handler refuses a
// message that does not carry the main frame's secret.
(async () => {
  const result = { bridge: typeof window.__hostBridge };
  try {
    const answer = await window.webkit.messageHandlers.__hostBridge.postMessage(
      JSON.stringify({ secret: "", origin: location.origin, name: "echo", args: { x: 1 } }));
    result.direct = { ok: true, value: answer };
  } catch (e) {
    result.direct = { ok: false, error: String((e && e.message) || e) };
  }
  window.parent.postMessage({ frameResult: result }, "*");
})();
