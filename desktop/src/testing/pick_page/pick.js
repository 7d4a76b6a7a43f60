// Opens the picker once and reports its answer to the runtime, as a
// conversation whose model field holds the report: the test reads it back.
(async () => {
  const bridge = window.__hostBridge;
  const { base_url, token } = await bridge.invoke("runtime_connection", {});
  let report;
  try {
    report = { value: await bridge.invoke("pick_local_attachment", {}) };
  } catch (e) {
    report = { error: e };
  }
  const headers = { "Content-Type": "application/json", Authorization: "Bearer " + token };
  for (let i = 0; i < 100; i++) {
    try {
      const r = await fetch(base_url + "/v1/chats", {
        method: "POST",
        headers,
        body: JSON.stringify({ model: "pick:" + JSON.stringify(report) }),
      });
      if (r.ok) break;
    } catch (e) {
      await new Promise((done) => setTimeout(done, 100));
    }
  }
  document.getElementById("status").textContent = "reported";
})();
