"""Answer overhead: the runtime's stream against llama-server's own.

Starts the runtime with the real engine on a tiny model whose replies always
run to their length limit, then times the same completion three ways: read
from llama-server directly, through the runtime with an empty store, and
through the runtime with 1,000 conversations of 40 messages in its store
(where every periodic save rewrites about 20 MB).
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
ROUNDS = 5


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


class Runtime:
    def __init__(self, build, home):
        self.port = free_port()
        env = dict(os.environ, KESTO_HOME=home, KESTO_TOKEN="")
        self.proc = subprocess.Popen(
            [os.path.join(build, "bin", "kesto-runtime"), "--listen", f"127.0.0.1:{self.port}"],
            env=env, stderr=subprocess.DEVNULL)
        for _ in range(500):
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
                if "(llama-server)" not in stat or int(stat.rsplit(")", 1)[1].split()[1]) != self.proc.pid:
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
    return os.path.getsize(os.path.join(home, "chats.json"))


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def measure(rt, chat_id):
    runs = [rt.answer(chat_id) for _ in range(ROUNDS)]
    return median([r[0] for r in runs]), median([r[1] / r[2] for r in runs])


def main():
    build = sys.argv[1]
    home = tempfile.mkdtemp(prefix="kesto-answer-bench-")
    try:
        install_model(build, home)
        rt = Runtime(build, home)
        rt.call("PUT", "/v1/settings", {"context_length": 8192})
        chat = rt.call("POST", "/v1/chats", {"model": MODEL})
        c = rt.conn()
        stream(c, "POST", f"/v1/chats/{chat['id']}/messages",
               json.dumps({"content": "你好", "model": MODEL}),
               {"Content-Type": "application/json"}, lambda l: False)
        runtime_first, runtime_rate = measure(rt, chat["id"])

        port, key = rt.engine()
        body = json.dumps({"max_tokens": 2048, "messages": [{"role": "user", "content": "你好"}],
                           "model": MODEL, "stream": True, "temperature": 0.6, "top_p": 0.95})
        direct = [stream(http.client.HTTPConnection("127.0.0.1", port, timeout=600), "POST",
                         "/v1/chat/completions", body,
                         {"Content-Type": "application/json", "Authorization": f"Bearer {key}"},
                         lambda l: l.startswith("data: {") and '"content":null' not in l)
                  for _ in range(ROUNDS)]
        direct_first = median([r[0] for r in direct])
        direct_rate = median([r[1] / r[2] for r in direct])
        rt.stop()

        size = big_store(home)
        rt = Runtime(build, home)
        chat = rt.call("POST", "/v1/chats", {"model": MODEL})
        stream(rt.conn(), "POST", f"/v1/chats/{chat['id']}/messages",
               json.dumps({"content": "你好", "model": MODEL}),
               {"Content-Type": "application/json"}, lambda l: False)
        big_first, big_rate = measure(rt, chat["id"])
        rt.stop()

        print(f"llama-server direct: first piece {direct_first * 1000:.1f} ms, {direct_rate:.0f} pieces/s")
        print(f"runtime, empty store: first piece {runtime_first * 1000:.1f} ms, {runtime_rate:.0f} events/s")
        print(f"runtime, store of {size / 1e6:.1f} MB: first piece {big_first * 1000:.1f} ms, {big_rate:.0f} events/s")
        print(f"ratios against direct: first piece {runtime_first / direct_first:.2f}, "
              f"rate {runtime_rate / direct_rate:.2f}; big store rate {big_rate / direct_rate:.2f}")
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
