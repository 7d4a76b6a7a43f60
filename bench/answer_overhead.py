"""Answer overhead: the runtime's stream against llama-server's own.

Starts the runtime with the real engine on a tiny model whose replies always
run to their length limit (or, with KESTO_BENCH_ENGINE=fake, with the scripted
fake engine, which waits 40 ms before its first piece and 20 ms between
pieces, as a small model on a busy machine might), then times the same
completion side by side: read
from llama-server directly, and through the runtime, once with an empty store
and once with 1,000 conversations of 40 messages in its store (where every
save rewrites about 34 MB). The two sides run in alternating pairs, each pair
after any other engine on the machine has gone quiet, and the figures are
medians of the pairs' ratios, so that a machine that changes speed during the
run moves both sides of a pair alike.
"""
import http.client
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

MODEL = "qwen3-1.7b-q4"
PAIRS = 5
FAKE = os.environ.get("KESTO_BENCH_ENGINE") == "fake"
FAKE_PIECES = 150


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def stream(conn, method, path, body, headers, is_event):
    """Sends a request and reads its lines; gives (first piece, pieces, total) seconds."""
    start = time.perf_counter()
    conn.request(method, path, body=body, headers=headers)
    resp = conn.getresponse()
    first = None
    pieces = 0
    for raw in resp:
        line = raw.decode("utf-8", "replace").strip()
        if is_event(line):
            pieces += 1
            if first is None:
                first = time.perf_counter() - start
    return first or 0.0, pieces, time.perf_counter() - start


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def other_engines(ours):
    """llama-server processes that are not our runtime's child."""
    out = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
            if "(llama-server)" in stat and int(stat.rsplit(")", 1)[1].split()[1]) != ours:
                out.append(int(pid))
        except (OSError, ValueError):
            continue
    return out


def wait_out_other_engines(ours, limit=20.0):
    """Waits while another llama-server on the machine computes (up to `limit` s)."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        busy = False
        for pid in other_engines(ours):
            try:
                before = cpu_ticks(pid)
                time.sleep(0.2)
                busy = busy or cpu_ticks(pid) - before > 2
            except OSError:
                continue
        if not busy:
            return True
        time.sleep(1.0)
    return False


def fake_engine(build, home):
    """The environment that makes the runtime run the scripted fake engine."""
    script = os.path.join(home, "fake-engine-script")
    with open(script, "w") as f:
        f.write("<<flush>>\n<<flush>>\n")
        for _ in range(FAKE_PIECES):
            f.write('data: {"choices":[{"delta":{"content":"词"}}]}\n\n<<flush>>\n')
        f.write("data: [DONE]\n\n")
    return {"KESTO_LLAMA_SERVER": os.path.join(build, "bin", "kesto-fake-llama-server"),
            "FAKE_ENGINE_SCRIPT": script}


class Runtime:
    def __init__(self, build, home):
        self.port = free_port()
        env = dict(os.environ, KESTO_HOME=home, KESTO_TOKEN="")
        if FAKE:
            env.update(fake_engine(build, home))
        self.proc = subprocess.Popen(
            [os.path.join(build, "bin", "kesto-runtime"), "--listen", f"127.0.0.1:{self.port}"],
            env=env, stderr=subprocess.DEVNULL)
        for _ in range(3000):
            try:
                self.call("GET", "/v1/health")
                return
            except OSError:
                time.sleep(0.01)

    def conn(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=600)

    def call(self, method, path, body=None):
        c = self.conn()
        c.request(method, path, body=json.dumps(body) if body is not None else None,
                  headers={"Content-Type": "application/json"})
        r = c.getresponse()
        data = r.read()
        return json.loads(data) if data else None

    def answer(self, chat_id):
        body = json.dumps({"model": MODEL})
        return stream(self.conn(), "POST", f"/v1/chats/{chat_id}/regenerate", body,
                      {"Content-Type": "application/json"},
                      lambda l: '"type":"thinking"' in l or '"type":"message"' in l)

    def engine(self):
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/stat") as f:
                    stat = f.read()
                named = "(llama-server)" in stat or "(kesto-fake-llam)" in stat
                if not named or int(stat.rsplit(")", 1)[1].split()[1]) != self.proc.pid:
                    continue
                with open(f"/proc/{pid}/environ", "rb") as f:
                    env = dict(e.split(b"=", 1) for e in f.read().split(b"\0") if b"=" in e)
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    args = f.read().split(b"\0")
                port = int(args[args.index(b"--port") + 1])
                return port, env[b"LLAMA_API_KEY"].decode()
            except (OSError, ValueError, KeyError, IndexError):
                continue
        raise RuntimeError("no llama-server child")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def install_model(build, home):
    # The catalogue's file name and size, as the runtime lists them.
    probe = Runtime(build, home)
    models = probe.call("GET", "/v1/models")["models"]
    probe.stop()
    entry = next(m for m in models if m["id"] == MODEL)
    path = os.path.join(home, "models", entry["filename"])
    subprocess.run([os.path.join(build, "bin", "kesto-tiny-gguf"), "--endless", path], check=True,
                   stdout=subprocess.DEVNULL)
    os.truncate(path, entry["size"])


def big_store(home):
    chats = {}
    for i in range(1000):
        cid = f"{i:024x}"
        messages = [{"id": f"{i}-{j}", "role": "user" if j % 2 == 0 else "assistant",
                     "content": "本地模型的回答，" * 30, "created_at": "2026-01-01T00:00:00Z"}
                    for j in range(40)]
        chats[cid] = {"id": cid, "title": "t", "model": MODEL, "created_at": "2026-01-01T00:00:00Z",
                      "updated_at": "2026-01-01T00:00:00Z", "messages": messages}
    with open(os.path.join(home, "chats.json"), "w") as f:
        json.dump(chats, f, ensure_ascii=False, indent=2)
        # On disk before the runtime starts, so that its first save does not
        # pay for writing out this one.
        f.flush()
        os.fsync(f.fileno())


def median(values):
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def rate(run):
    return run[1] / run[2] if run[2] > 0 else 0.0


def pairs(rt, chat_id):
    """Alternating pairs of (direct, runtime) runs of the same completion."""
    port, key = rt.engine()
    body = json.dumps({"max_tokens": 2048, "messages": [{"role": "user", "content": "你好"}],
                       "model": MODEL, "stream": True, "temperature": 0.6, "top_p": 0.95})

    def direct():
        return stream(http.client.HTTPConnection("127.0.0.1", port, timeout=600), "POST",
                      "/v1/chat/completions", body,
                      {"Content-Type": "application/json", "Authorization": f"Bearer {key}"},
                      lambda l: l.startswith("data: {") and '"content":null' not in l)

    out = []
    waited_out = True
    for i in range(PAIRS):
        waited_out = wait_out_other_engines(rt.proc.pid) and waited_out
        if i % 2 == 0:
            d = direct()
            r = rt.answer(chat_id)
        else:
            r = rt.answer(chat_id)
            d = direct()
        # A random reply may end before its first piece; such a pair says nothing.
        if d[0] > 0 and r[0] > 0 and rate(d) > 0:
            out.append((d, r))
    return out, waited_out


def durable_write(path, rounds=5):
    """Median seconds of one durable write of the file's bytes, as a save
    makes it: a sibling written whole, fsync, rename over the old one, fsync
    of the folder."""
    with open(path, "rb") as f:
        data = f.read()
    folder = os.path.dirname(path)
    target = os.path.join(folder, "durable-probe.json")
    took = []
    for _ in range(rounds + 1):
        start = time.perf_counter()
        fd = os.open(target + ".tmp", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fsync(fd)
        os.close(fd)
        os.rename(target + ".tmp", target)
        dfd = os.open(folder, os.O_RDONLY)
        os.fsync(dfd)
        os.close(dfd)
        took.append(time.perf_counter() - start)
    os.unlink(target)
    return median(took[1:])  # the first replaces nothing


def side(build, home, label):
    rt = Runtime(build, home)
    try:
        rt.call("PUT", "/v1/settings", {"context_length": 8192})
        chat = rt.call("POST", "/v1/chats", {"model": MODEL})
        stream(rt.conn(), "POST", f"/v1/chats/{chat['id']}/messages",
               json.dumps({"content": "你好", "model": MODEL}),
               {"Content-Type": "application/json"}, lambda l: False)
        got, waited_out = pairs(rt, chat["id"])
    finally:
        rt.stop()
    size = os.path.getsize(os.path.join(home, "chats.json"))
    if not got:
        print(f"{label}: no pair produced pieces")
        return
    first = median([r[0] / d[0] for d, r in got])
    speed = median([rate(r) / rate(d) for d, r in got])
    print(f"{label} (chats.json {size / 1e6:.1f} MB), {len(got)} pairs"
          f"{'' if waited_out else ', another engine stayed busy'}: "
          f"direct first piece {median([d[0] for d, _ in got]) * 1000:.1f} ms, "
          f"{median([rate(d) for d, _ in got]):.0f} pieces/s")
    print(f"  ratios against direct (median of pairs): first piece {first:.2f} (goal <= 1.2), "
          f"event rate {speed:.2f} (goal >= 0.9)")
    if size > 1e6:
        # A first piece cannot come before the question is on disk: the goal
        # for a big store is the slower of the engine and one such write.
        durable = durable_write(os.path.join(home, "chats.json"))
        floor = max(median([d[0] for d, _ in got]), durable)
        print(f"  one durable write of chats.json {durable * 1000:.1f} ms; first piece "
              f"{median([r[0] for _, r in got]) * 1000:.1f} ms, against max(direct, one durable "
              f"write) {median([r[0] for _, r in got]) / floor:.2f} (goal <= 1.0)")


def main():
    build = sys.argv[1]
    home = tempfile.mkdtemp(prefix="kesto-answer-bench-", dir="/var/tmp")
    try:
        install_model(build, home)
        side(build, home, "runtime, empty store")
        big_store(home)
        side(build, home, "runtime, store of 1,000 conversations")
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
