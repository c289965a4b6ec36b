#!/usr/bin/env python3
"""The vote commit against SQLite, alternately in one run.

The door: build-bench/bench/commit_door (the store's own commit, as a session makes it)
on a scratch board. SQLite: the same transaction in WAL mode with synchronous=FULL (the
caller's name looked up and inserted, one screen's count raised), through Python's
sqlite3, on the same file system. Votes alternate, door then SQLite, and each ratio is
taken within the pair. Flushes per vote are counted separately for each side with
`strace -f -c` over a run of votes. Figures only: nothing here passes or fails.

    python3 bench/commit_bench.py [--votes N] [--names N] [--dir FOLDER] [--door PATH]
"""
import argparse
import os
import re
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

# pwritev2 is counted as a flush: the door's only use of it is a write flushed as it is
# made (RWF_DSYNC); SQLite makes none.
FLUSHES = "fsync,fdatasync,pwritev2,sync_file_range,msync,syncfs,sync"


def make_board(root, names):
    board = tempfile.mkdtemp(prefix="ballotrix-commit-", dir=root)
    with open(os.path.join(board, "voters.dat"), "wb") as f:
        f.write(b"".join(b"Registered Caller %d\r\n" % i for i in range(names)))
    with open(os.path.join(board, "plx.vot"), "wb") as f:
        f.write(b"0\r\n" * 10)
    return board


def make_db(root, names):
    path = os.path.join(tempfile.mkdtemp(prefix="ballotrix-sqlite-", dir=root), "board.db")
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("PRAGMA synchronous=FULL")
    db.execute("CREATE TABLE voters(name TEXT PRIMARY KEY)")
    db.execute("CREATE TABLE tally(screen INTEGER PRIMARY KEY, count INTEGER NOT NULL)")
    db.execute("BEGIN")
    db.executemany("INSERT INTO voters VALUES(?)", (("Registered Caller %d" % i,) for i in range(names)))
    db.executemany("INSERT INTO tally VALUES(?, 0)", ((s,) for s in range(1, 11)))
    db.execute("COMMIT")
    return db, path


def sqlite_vote(db, name, screen):
    """The lock held: from BEGIN IMMEDIATE (the write lock taken) to the end of COMMIT."""
    t0 = time.perf_counter()
    db.execute("BEGIN IMMEDIATE")
    if db.execute("SELECT 1 FROM voters WHERE name = ?", (name,)).fetchone() is None:
        db.execute("INSERT INTO voters VALUES(?)", (name,))
        db.execute("UPDATE tally SET count = count + 1 WHERE screen = ?", (screen,))
    db.execute("COMMIT")
    return (time.perf_counter() - t0) * 1000


class Door:
    def __init__(self, binary, board, prefix=()):
        self.p = subprocess.Popen([*prefix, binary, board], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True, bufsize=1)

    def vote(self, name, screen):
        self.p.stdin.write("%d %s\n" % (screen, name))
        self.p.stdin.flush()
        return float(self.p.stdout.readline())

    def close(self):
        self.p.stdin.close()
        self.p.wait()


def strace_counts(text):
    """Calls of each flush in an `strace -c` summary."""
    counts = {}
    for line in text.splitlines():
        m = re.match(r"\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)\s*$", line)
        if m and m.group(2) != "total":
            counts[m.group(2)] = int(m.group(1))
    return counts


def door_flushes(binary, root, names, votes):
    board = make_board(root, names)
    out = os.path.join(root, "door.strace")
    door = Door(binary, board, ["strace", "-f", "-c", "-o", out, "-e", "trace=" + FLUSHES])
    for i in range(votes):
        door.vote("Counted Caller %d" % i, i % 10 + 1)
    door.close()
    counts = strace_counts(open(out).read())
    shutil.rmtree(board)
    return sum(counts.values()) / votes, counts


def sqlite_flushes(root, names, votes):
    code = (
        "import sys; sys.path.insert(0, %r); import commit_bench as b\n"
        "db, _ = b.make_db(%r, %d)\n"
        "import os; os.write(1, b'ready\\n'); sys.stdin.readline()\n"
        "for i in range(%d): b.sqlite_vote(db, 'Counted Caller %%d' %% i, i %% 10 + 1)\n"
        % (os.path.dirname(os.path.abspath(__file__)), root, names, votes))
    out = os.path.join(root, "sqlite.strace")
    # strace attaches after the database is made, so only the votes are counted.
    p = subprocess.Popen([sys.executable, "-c", code], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    p.stdout.readline()
    s = subprocess.Popen(["strace", "-f", "-c", "-o", out, "-e", "trace=" + FLUSHES, "-p", str(p.pid)],
                         stderr=subprocess.DEVNULL)
    time.sleep(0.5)  # strace is attached once it has stopped the process once
    p.stdin.write(b"go\n")
    p.stdin.flush()
    p.wait()
    s.wait()
    counts = strace_counts(open(out).read())
    return sum(counts.values()) / votes, counts


def fs_type(path):
    out = subprocess.run(["findmnt", "-n", "-o", "FSTYPE,SOURCE,OPTIONS", "-T", path], capture_output=True,
                         text=True).stdout.split()
    return "%s on %s (%s)" % tuple(out[:3]) if len(out) >= 3 else "unknown"


def summary(v):
    v = sorted(v)
    return "%.3f (p10 %.3f, p90 %.3f)" % (statistics.median(v), v[len(v) // 10], v[len(v) * 9 // 10])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--votes", type=int, default=400)
    ap.add_argument("--names", type=int, default=10000)
    ap.add_argument("--dir", default="/work/tmp" if os.path.isdir("/work") else tempfile.gettempdir())
    ap.add_argument("--door", default=os.path.join(here, "..", "build-bench", "bench", "commit_door"))
    a = ap.parse_args()
    os.makedirs(a.dir, exist_ok=True)
    root = tempfile.mkdtemp(prefix="commit-bench-", dir=a.dir)
    try:
        board = make_board(root, a.names)
        db, _ = make_db(root, a.names)
        door = Door(a.door, board)
        for i in range(20):  # warm both up
            door.vote("Warm Caller %d" % i, i % 10 + 1)
            sqlite_vote(db, "Warm Caller %d" % i, i % 10 + 1)
        d, s, r = [], [], []
        for i in range(a.votes):
            name, screen = "Bench Caller %d" % i, i % 10 + 1
            dm = door.vote(name, screen)
            sm = sqlite_vote(db, name, screen)
            d.append(dm)
            s.append(sm)
            r.append(dm / sm)
        door.close()
        df, dc = door_flushes(a.door, root, a.names, 100)
        sf, sc = sqlite_flushes(root, a.names, 100)
        print("file system: %s (%s); %d names registered; %d votes each, alternately" %
              (fs_type(root), root, a.names, a.votes))
        print("| | lock held per vote, ms: median (p10, p90) | flushes per vote |")
        print("|---|---|---|")
        print("| door | %s | %.2f %s |" % (summary(d), df, dc))
        print("| SQLite WAL, synchronous=FULL | %s | %.2f %s |" % (summary(s), sf, sc))
        print("| door / SQLite, pair by pair | %s | |" % summary(r))
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
