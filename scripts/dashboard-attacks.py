#!/usr/bin/env python3
"""The attacks of a client on the plant's network against `tarvel-station dashboard`, measured.

Makes a records file of simulated runs, serves it on a loopback port, and prints the server's
resident memory and a normal client's answer times before, during and after each attack: a
200 MB header, a GET with a 200 MB body, 1,000 idle and 200 slow-header connections, the
descriptor limit (the server started with 256 descriptors), and a writer holding the database
locked. Loopback only.

    scripts/dashboard-attacks.py [BUILD_DIR]      (default build/, with tarvel-station built)
"""
import os
import resource
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
station = os.path.join(build, "app", "tarvel-station")
if not os.access(station, os.X_OK):
    sys.exit(f"dashboard-attacks.py: build {station} first")
env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
work = tempfile.mkdtemp()
env.setdefault("XDG_RUNTIME_DIR", work)
db = os.path.join(work, "runs.sqlite")
for serial in ("TV-1", "TV-2", "TV-3"):
    subprocess.run([station, "--simulate", "--headless", "--records", db, "--station",
                    "Line 2 bench 1", "--serial", serial, "--sequence", "0,1,2,3"],
                   env=env, stdout=subprocess.DEVNULL, check=False)


def serve(files=None):
    def limit():
        if files:
            resource.setrlimit(resource.RLIMIT_NOFILE, (files, files))
    p = subprocess.Popen([station, "dashboard", "--records", db, "--listen", "127.0.0.1:0"],
                         env=env, stdout=subprocess.PIPE, preexec_fn=limit)
    line = p.stdout.readline().decode()
    return p, int(line.split("http://127.0.0.1:")[1].split("/")[0])


def rss_kb(p):
    with open(f"/proc/{p.pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])


def cpu_s(p):
    with open(f"/proc/{p.pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def answer(port, target="/api/dashboard?station=Line+2+bench+1"):
    """The status and seconds of one request on a new connection (None: no answer in 30 s)."""
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
            s.sendall(f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
                      .encode())
            data = b""
            while chunk := s.recv(65536):
                data += chunk
        return data.split(b" ", 2)[1].decode(), time.monotonic() - start
    except OSError:
        return None, time.monotonic() - start


def flood(port, start, total):
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(start)
        chunk = b"a" * (1 << 20)
        try:
            for _ in range(total >> 20):
                s.sendall(chunk)
        except OSError:
            pass


def closed_by_server(s):
    s.setblocking(False)
    try:
        while s.recv(65536):  # an answer such as 408 before the end
            pass
        return True
    except BlockingIOError:
        return False
    except OSError:
        return True


def report(what, p, port):
    status, seconds = answer(port)
    print(f"{what:<44} {rss_kb(p):>7} kB   a client: {status} in {seconds:.3f} s")


p, port = serve()
answer(port)
report("idle", p, port)
flood(port, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ", 200 << 20)
report("after a 200 MB header", p, port)
flood(port, b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 209715200\r\n\r\n", 200 << 20)
report("after a GET with a 200 MB body", p, port)
held = [socket.create_connection(("127.0.0.1", port)) for _ in range(1000)]
report("1,000 idle connections open", p, port)
slow = [socket.create_connection(("127.0.0.1", port)) for _ in range(200)]
for s in slow:
    s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")
report("and 200 slow-header connections", p, port)
time.sleep(12)
closed = sum(1 for s in held + slow if closed_by_server(s))
print(f"{'connections the server closed within 12 s':<44} {closed} of {len(held) + len(slow)}")
for s in held + slow:
    s.close()
report("after the connections", p, port)

p.terminate()
p.wait()

# A writer holding the database locked: each answer within the bound, the page at once.
lock = sqlite3.connect(db, timeout=30)
lock.execute("PRAGMA locking_mode=EXCLUSIVE")
lock.execute("BEGIN EXCLUSIVE")
lock.execute("CREATE TABLE attack_lock (x)")
p, port = serve()
results = [None] * 6
threads = [threading.Thread(target=lambda i=i: results.__setitem__(i, answer(port)))
           for i in range(6)]
for t in threads:
    t.start()
time.sleep(0.2)
page = answer(port, "/")
for t in threads:
    t.join()
print(f"{'database locked: six figures at once':<44} " +
      ", ".join(f"{s} in {t:.2f} s" for s, t in results))
print(f"{'database locked: the page meanwhile':<44} {page[0]} in {page[1]:.3f} s")
lock.rollback()
lock.close()
p.terminate()
p.wait()

# The descriptor limit: 256 descriptors, 400 connections.
p, port = serve(256)
answer(port)
before = cpu_s(p)
held = [socket.create_connection(("127.0.0.1", port)) for _ in range(400)]
time.sleep(3)
busy = cpu_s(p) - before
report("400 connections at 256 descriptors", p, port)
print(f"{'CPU in those 3 s':<44} {busy:.2f} s")
for s in held:
    s.close()
report("after them", p, port)
p.terminate()
p.wait()
