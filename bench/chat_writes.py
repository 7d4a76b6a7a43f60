"""Conversation writes under 64 clients at once.

Each client holds one connection to the runtime and creates a conversation,
then renames it again and again; every answer comes only once its change is
on disk. Prints the latency of those writes and, as the peer, one durable
replace of a file of the store's final size (write, fsync, rename, fsync of
the folder), which is what a single save costs at the least. Run on a store
that starts empty and on one of 1,000 conversations (about 34 MB).
"""
import http.client
import json
import os
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from answer_overhead import Runtime, big_store, median  # noqa: E402

CLIENTS = 64
WRITES = 12  # per client: one create, then renames


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def durable_replace(path, size):
    data = b"x" * size
    tmp = path + ".probe"
    start = time.perf_counter()
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    os.write(fd, data)
    os.fsync(fd)
    os.close(fd)
    os.rename(tmp, path + ".probe2")
    d = os.open(os.path.dirname(path), os.O_RDONLY)
    os.fsync(d)
    os.close(d)
    elapsed = time.perf_counter() - start
    os.remove(path + ".probe2")
    return elapsed


def client(port, latencies, failures):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    headers = {"Content-Type": "application/json"}
    chat_id = None
    for n in range(WRITES):
        if chat_id is None:
            method, path, body = "POST", "/v1/chats", {"model": "m"}
        else:
            method, path, body = "PATCH", f"/v1/chats/{chat_id}", {"title": f"名称 {n}"}
        start = time.perf_counter()
        conn.request(method, path, body=json.dumps(body), headers=headers)
        resp = conn.getresponse()
        data = resp.read()
        latencies.append(time.perf_counter() - start)
        if resp.status not in (200, 201):
            failures.append(resp.status)
            return
        if chat_id is None:
            chat_id = json.loads(data)["id"]


def run(build, home, label):
    rt = Runtime(build, home)
    latencies, failures = [], []
    try:
        threads = [threading.Thread(target=client, args=(rt.port, latencies, failures))
                   for _ in range(CLIENTS)]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        elapsed = time.perf_counter() - start
    finally:
        rt.stop()
    path = os.path.join(home, "chats.json")
    size = os.path.getsize(path)
    peer = median([durable_replace(path, size) for _ in range(5)])
    p50, p99 = percentile(latencies, 0.5), percentile(latencies, 0.99)
    print(f"{label} (chats.json {size / 1e6:.1f} MB): {len(latencies)} writes by {CLIENTS} clients, "
          f"{len(latencies) / elapsed:.0f} per s{', failures ' + str(failures) if failures else ''}")
    print(f"  p50 {p50 * 1000:.1f} ms, p99 {p99 * 1000:.1f} ms (goal < 100 ms); "
          f"one durable replace of that file {peer * 1000:.1f} ms; p99 / that {p99 / peer:.1f}")


def main():
    build = sys.argv[1]
    home = tempfile.mkdtemp(prefix="kesto-writes-bench-", dir="/var/tmp")
    try:
        run(build, home, "store that starts empty")
        os.remove(os.path.join(home, "chats.json"))
        big_store(home)
        run(build, home, "store of 1,000 conversations")
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
