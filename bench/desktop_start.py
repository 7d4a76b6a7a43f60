"""Start-up of the desktop program: from the start of `kesto` to its window
being mapped, and to the first 200 from the runtime's /v1/health with the
token it was given. The limits: `kesto-runtime` started alone, to its first
healthy answer, and the framework's probe application, to its window.
"""
import http.client
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROUNDS = 5
TITLE = "Kesto · 放心问，只在本机答"


def visible_window(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                         capture_output=True, text=True).stdout.split()
    return bool(out)


def children(pid, name):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        close = stat.rfind(")")
        if stat[stat.find("(") + 1:close] == name and int(stat[close + 2:].split()[1]) == pid:
            found.append(int(entry))
    return found


def nul_separated(path):
    try:
        with open(path, "rb") as f:
            return [part.decode() for part in f.read().split(b"\0") if part]
    except OSError:
        return []


def runtime_access(parent):
    """The port and token of the runtime child of `parent`, once its own
    command line can be read: the name changes at exec a moment before the
    new arguments and environment are in place."""
    for runtime in children(parent, "kesto-runtime"):
        args = nul_separated(f"/proc/{runtime}/cmdline")
        if len(args) != 3:
            continue
        env_of = dict(e.split("=", 1) for e in nul_separated(f"/proc/{runtime}/environ") if "=" in e)
        if "KESTO_TOKEN" not in env_of:
            continue
        return int(args[2].rsplit(":", 1)[1]), env_of["KESTO_TOKEN"]
    return None


def healthy(port, token):
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=1)
        c.request("GET", "/v1/health", headers={"Authorization": "Bearer " + token})
        ok = c.getresponse().status == 200
        c.close()
        return ok
    except OSError:
        return False


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait(check, start, limit=60):
    while time.monotonic() - start < limit:
        if check():
            return time.monotonic() - start
        time.sleep(0.005)
    raise SystemExit("gave up waiting")


def kesto_round(build, home):
    env = dict(os.environ, XDG_DATA_HOME=home)
    start = time.monotonic()
    p = subprocess.Popen([f"{build}/bin/kesto"], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    window = None
    access = None
    health = None
    while health is None or window is None:
        now = time.monotonic() - start
        if now > 60:
            raise SystemExit("kesto did not come up")
        if window is None and visible_window(p.pid):
            window = time.monotonic() - start
        if access is None:
            access = runtime_access(p.pid)
        if access is not None and health is None and healthy(*access):
            health = time.monotonic() - start
        time.sleep(0.005)
    p.kill()
    p.wait()
    return window, health


def runtime_round(build, home):
    port = free_port()
    env = dict(os.environ, KESTO_HOME=home, KESTO_TOKEN="ks_bench")
    start = time.monotonic()
    p = subprocess.Popen([f"{build}/bin/kesto-runtime", "--listen", f"127.0.0.1:{port}"], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took = wait(lambda: healthy(port, "ks_bench"), start)
    p.kill()
    p.wait()
    return took


def probe_round(build, home):
    probe = f"{build}/tests/probe_app"
    env = dict(os.environ, XDG_DATA_HOME=home, PROBE_ID=f"bench.probe.r{time.time_ns()}")
    start = time.monotonic()
    p = subprocess.Popen([probe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took = wait(lambda: visible_window(p.pid), start)
    p.kill()
    p.wait()
    return took


def main():
    build = sys.argv[1]
    home = tempfile.mkdtemp(prefix="kesto-start-bench-")
    try:
        windows, healths, alone, probes = [], [], [], []
        for _ in range(ROUNDS):
            w, h = kesto_round(build, home)
            windows.append(w)
            healths.append(h)
            alone.append(runtime_round(build, home + "/alone"))
            if os.access(f"{build}/tests/probe_app", os.X_OK):
                probes.append(probe_round(build, home))
        med = statistics.median
        print(f"kesto start to window:           {med(windows) * 1000:7.0f} ms (median of {ROUNDS})")
        print(f"kesto start to runtime healthy:  {med(healths) * 1000:7.0f} ms")
        print(f"kesto-runtime alone to healthy:  {med(alone) * 1000:7.0f} ms")
        print(f"  ratio healthy vs runtime alone: {med(healths) / med(alone):.2f}")
        if probes:
            print(f"framework probe app to window:   {med(probes) * 1000:7.0f} ms")
            print(f"  ratio window vs probe app:      {med(windows) / med(probes):.2f}")
    finally:
        shutil.rmtree(home, ignore_errors=True)


main()
