// Asks the shell for the runtime's connection a few times and under names
// that are not commands, then reports what it saw to the runtime itself, as
// a conversation whose model field holds the report: the test reads it back.
(async () => {
  const bridge = window.__hostBridge;
  const report = {};
  try {
    const answers = [];
    for (let i = 0; i < 3; i++) answers.push(await bridge.invoke("runtime_connection", {}));
    report.connection = answers[0];
    report.same = answers.every((a) => JSON.stringify(a) === JSON.stringify(answers[0]));
    report.keys = Object.keys(answers[0]);
    report.refusals = [];
    for (const name of ["Runtime_connection", "runtime_connection ", "RUNTIME_CONNECTION"]) {
      try {
        await bridge.invoke(name, {});
        report.refusals.push("answered");
      } catch (e) {
        report.refusals.push(e);
      }
    }
    const { base_url, token } = answers[0];
    const headers = { "Content-Type": "application/json", Authorization: "Bearer " + token };
    let health;
    for (let i = 0; i < 100 && !health; i++) {
      try {
        const r = await fetch(base_url + "/v1/health", { headers });
        if (r.ok) health = await r.json();
      } catch (e) {
        await new Promise((done) => setTimeout(done, 100));
      }
    }
    report.health = health ? health.status : "unreachable";
    await fetch(base_url + "/v1/chats", {
      method: "POST",
      headers,
      body: JSON.stringify({ model: "probe:" + JSON.stringify(report) }),
    });
    document.getElementById("status").textContent = "reported";
  } catch (e) {
    document.getElementById("status").textContent = "failed: " + e;
  }
})();
