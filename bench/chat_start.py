"""How long a big store holds back the runtime's first answer, and what it
costs in memory.

The built runtime is started on an empty store, on 1,000 conversations of
ten 3.6 KB messages (about 39 MB) and on 100 conversations of 40 answers of
about 90 KB (about 363 MB). A client connects as soon as the
process exists, as the page's first probe does, and asks for /v1/health; the
time to that answer is measured from the start of the process, and the
peak resident memory once it has come. The store's reading speed is its
size over the time it added to the empty store's start.
"""
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from answer_overhead import free_port  # noqa: E402
from chat_list import message_text  # noqa: E402

ROUNDS = 3
# name, conversations, messages each, bytes of each message
STORES = [("empty", 0, 0, 0), ("1,000 conversations", 1000, 10, 3600),
          ("100 long conversations", 100, 40, 89400)]


def long_text(c, m, size):
    text = message_text(c, m)
    return text * max(1, size // len(text.encode()))


def write_store(folder, chats, messages, size):
    """chats.json in the file's own indented form, one conversation at a
    time, so that a big store needs no tree of itself in this process."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "chats.json")
    with open(path, "w") as f:
        f.write("{")
        for c in range(chats):
            cid = f"{c:024x}"
            stamp = f"2026-01-02T03:{c // 60 % 60:02d}:{c % 60:02d}.5Z"
            chat = {
                "id": cid,
                "title": f"会话 {c}",
                "model": "qwen3-0.6b",
                "created_at": stamp,
                "updated_at": stamp,
                "messages": [{
                    "id": f"{c:012x}{m:012x}",
                    "role": "user" if m % 2 == 0 else "assistant",
                    "content": long_text(c, m, size),
                    "created_at": stamp,
                } for m in range(messages)],
            }
            member = json.dumps(chat, ensure_ascii=False, indent=2).replace("\n", "\n  ")
            f.write(("\n" if c == 0 else ",\n") + f'  "{cid}": ' + member)
        f.write("\n}" if chats else "}")
    return os.path.getsize(path)


def peak_rss(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    return 0


def first_answer(build, home, limit=120):
    """Seconds from the start of the runtime to its first answer, and its
    peak memory by then."""
    port = free_port()
    env = dict(os.environ, KESTO_HOME=home, KESTO_TOKEN="ks_bench")
    request = (b"GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               b"Authorization: Bearer ks_bench\r\nConnection: close\r\n\r\n")
    start = time.monotonic()
    runtime = subprocess.Popen([f"{build}/bin/kesto-runtime", "--listen", f"127.0.0.1:{port}"],
                               env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while True:
            if time.monotonic() - start > limit:
                raise SystemExit("the runtime did not answer")
            try:
                s = socket.create_connection(("127.0.0.1", port))
            except OSError:
                time.sleep(0.005)
                continue
            s.sendall(request)
            got = s.recv(4096)
            s.close()
            if got.startswith(b"HTTP/1.1 200"):
                return time.monotonic() - start, peak_rss(runtime.pid)
            time.sleep(0.005)
    finally:
        runtime.kill()
        runtime.wait()


def main():
    build = sys.argv[1]
    root = tempfile.mkdtemp(prefix="kesto-start-bench-", dir="/var/tmp")
    try:
        empty_time = None
        for name, chats, messages, message_size in STORES:
            home = os.path.join(root, name.split()[0])
            size = write_store(home, chats, messages, message_size)
            rounds = [first_answer(build, home) for _ in range(ROUNDS)]
            took = statistics.median(r[0] for r in rounds)
            rss = max(r[1] for r in rounds)
            line = (f"{name:>24}: chats.json {size / 1e6:6.1f} MB, first answer "
                    f"{took * 1000:7.0f} ms (median of {ROUNDS}), peak {rss / 1e6:6.0f} MB")
            if empty_time is None:
                empty_time = took
                print(line)
                continue
            added = max(took - empty_time, 1e-6)
            print(line)
            print(f"{'':>26}peak vs file {rss / size:.2f} (goal 2.50), store read "
                  f"{size / 1e6 / added:.0f} MB/s (goal 200), "
                  f"first answer vs empty store {took / empty_time:.1f}")
            shutil.rmtree(home, ignore_errors=True)
        print("goal for the 363 MB store: first answer within 3000 ms, peak at most 1000 MB")
    finally:
        shutil.rmtree(root, ignore_errors=True)


main()
