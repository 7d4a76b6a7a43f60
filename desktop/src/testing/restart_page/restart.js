// Asks for a restart once, as the update prompt does after an install; the
// mark in local storage keeps the new instance from asking again.
(async () => {
  const bridge = window.__hostBridge;
  await bridge.invoke("runtime_connection", {});
  if (localStorage.getItem("restarted") === null) {
    localStorage.setItem("restarted", "1");
    await bridge.invoke("plugin:process|restart", {});
  }
  document.getElementById("status").textContent = "restarted";
})();
