"""A big store's conversation list: 1,000 conversations of ten ~3.6 KB
messages each (a chats.json of about 38 MB).

1. GET /v1/chats on the built runtime, request sent to last byte read, against
   a peer that writes the very same answer bytes to its socket from memory,
   read by the same client.
2. The desktop window's sidebar list, from the start of `kesto` to the first
   frame whose sidebar shows the list as it finally stands, with the big store
   against an empty one.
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

CHATS = 1000
MESSAGES = 10
ROUNDS = 7
WINDOW_ROUNDS = 5
SETTLED = 8  # seconds without a change in the sidebar: it shows what it will
# The page's sidebar is the window's left 252 pixels; its list's overlay
# scrollbar, which fades for seconds after the list changes, lies beyond 224.
SIDEBAR_WIDTH = 224


def message_text(c, m):
    text = f"第{c}个会话的第{m}条消息：用 <code> & \"引号\" 写的回答。\n"
    while len(text.encode()) < 3600:
        text += "本地模型的回答，只在本机答 with a few words of English in between.\n"
    return text


def write_store(folder):
    os.makedirs(folder, exist_ok=True)
    chats = {}
    for c in range(CHATS):
        cid = f"{c:024x}"
        stamp = f"2026-01-02T03:{c // 60 % 60:02d}:{c % 60:02d}.5Z"
        chats[cid] = {
            "id": cid,
            "title": f"会话 {c}",
            "model": "qwen3-0.6b",
            "created_at": stamp,
            "updated_at": stamp,
            "messages": [{
                "id": f"{c:012x}{m:012x}",
                "role": "user" if m % 2 == 0 else "assistant",
                "content": message_text(c, m),
                "created_at": stamp,
            } for m in range(MESSAGES)],
        }
    path = os.path.join(folder, "chats.json")
    with open(path, "w") as f:
        json.dump(chats, f, ensure_ascii=False, indent=2)
    return os.path.getsize(path)


def fetch(port, request, buffer):
    """Sends `request`, reads until the peer closes; seconds and bytes read."""
    view = memoryview(buffer)
    start = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(request)
    got = 0
    while True:
        n = s.recv_into(view[got:])
        if n == 0:
            break
        got += n
    took = time.perf_counter() - start
    s.close()
    return took, got


def wait_listening(port, limit=60):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port)).close()
            return
        except OSError:
            time.sleep(0.01)
    raise SystemExit("the runtime did not come up")


PEER = r"""
import socket, sys
data = open(sys.argv[1], "rb").read()
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(8)
print(srv.getsockname()[1], flush=True)
while True:
    conn, _ = srv.accept()
    request = b""
    while b"\r\n\r\n" not in request:
        request += conn.recv(65536)
    conn.sendall(data)
    conn.close()
"""


def list_route(build, home):
    port = free_port()
    env = dict(os.environ, KESTO_HOME=home, KESTO_TOKEN="ks_bench")
    runtime = subprocess.Popen([f"{build}/bin/kesto-runtime", "--listen", f"127.0.0.1:{port}"],
                               env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peer = None
    try:
        wait_listening(port)
        request = (b"GET /v1/chats HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   b"Authorization: Bearer ks_bench\r\nConnection: close\r\n\r\n")
        buffer = bytearray(256 * 1024 * 1024)
        fetch(port, request, buffer)  # the first answer warms both sides
        route = []
        for _ in range(ROUNDS):
            took, size = fetch(port, request, buffer)
            route.append(took)
        answer = os.path.join(home, "answer.bin")
        with open(answer, "wb") as f:
            f.write(buffer[:size])
        peer = subprocess.Popen([sys.executable, "-c", PEER, answer], stdout=subprocess.PIPE,
                                text=True)
        peer_port = int(peer.stdout.readline())
        fetch(peer_port, request, buffer)
        written = [fetch(peer_port, request, buffer)[0] for _ in range(ROUNDS)]
        return size, statistics.median(route), statistics.median(written)
    finally:
        runtime.kill()
        runtime.wait()
        if peer is not None:
            peer.kill()
            peer.wait()


def window_id(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                         capture_output=True, text=True).stdout.split()
    return out[0] if out else None


def sidebar(window):
    """The sidebar's pixels in the window now, or None when it cannot be read."""
    shot = subprocess.run(["import", "-silent", "-window", window, "-crop",
                           f"{SIDEBAR_WIDTH}x4000+0+0", "+repage", "rgb:-"],
                          capture_output=True)
    return shot.stdout if shot.returncode == 0 and shot.stdout else None


def children(pid):
    """The processes whose parent is `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
            found.append(int(entry))
    return found


def gone(pids, limit=10):
    """Waits until none of `pids` runs any more (a zombie counts as gone)."""
    deadline = time.monotonic() + limit
    for pid in pids:
        while time.monotonic() < deadline:
            try:
                with open(f"/proc/{pid}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                        break
            except OSError:
                break
            time.sleep(0.01)


def window_round(build, data):
    """Seconds from the start of kesto to the first frame whose sidebar shows
    what it shows once the window has settled."""
    env = dict(os.environ, XDG_DATA_HOME=data)
    start = time.monotonic()
    p = subprocess.Popen([f"{build}/bin/kesto"], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    try:
        window = None
        while window is None:
            if time.monotonic() - start > 60:
                raise SystemExit("kesto did not show its window")
            window = window_id(p.pid)
            time.sleep(0.01)
        # Frames until the sidebar has stood still for a while: the answer is
        # the moment of its last change.
        previous, changed = None, 0.0
        while True:
            now = time.monotonic() - start
            shot = sidebar(window)
            if shot is not None and shot != previous:
                previous, changed = shot, now
            if previous is not None and now - changed > SETTLED:
                return changed
            if now > 90:
                raise SystemExit("the window did not settle")
            time.sleep(0.01)
    finally:
        # The next round's runtime takes the same data folder, which this
        # round's runtime holds until it has seen its parent end.
        runtimes = children(p.pid)
        p.kill()
        p.wait()
        gone(runtimes)


def main():
    build = sys.argv[1]
    root = tempfile.mkdtemp(prefix="kesto-list-bench-", dir="/var/tmp")
    try:
        big = os.path.join(root, "big")
        size = write_store(os.path.join(big, "life.mirel.kesto"))
        print(f"store: {CHATS} conversations, {MESSAGES} messages each, "
              f"chats.json {size / 1e6:.1f} MB")
        answer, route, written = list_route(build, os.path.join(big, "life.mirel.kesto"))
        print(f"GET /v1/chats, {answer / 1e6:.1f} MB to last byte: {route * 1000:7.1f} ms "
              f"(median of {ROUNDS})")
        print(f"same bytes written from memory:        {written * 1000:7.1f} ms")
        print(f"  ratio list route vs socket write:    {route / written:.2f} (goal 2.00)")
        if not os.access(f"{build}/bin/kesto", os.X_OK) or "DISPLAY" not in os.environ:
            print("no desktop program or no X server; window figure skipped")
            return
        empty = os.path.join(root, "empty")
        os.makedirs(os.path.join(empty, "life.mirel.kesto"))
        empties, bigs = [], []
        for _ in range(WINDOW_ROUNDS):
            empties.append(window_round(build, empty))
            bigs.append(window_round(build, big))
        med = statistics.median
        print(f"window list drawn, empty store:        {med(empties) * 1000:7.0f} ms "
              f"(median of {WINDOW_ROUNDS})")
        print(f"window list drawn, {CHATS} conversations: {med(bigs) * 1000:7.0f} ms")
        print(f"  ratio big store vs empty store:      {med(bigs) / med(empties):.2f} (goal 1.50)")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
