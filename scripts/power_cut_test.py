#!/usr/bin/env python3
"""Votes through a real file system on a disk that keeps a log, then every disk a power
cut could have left, each mounted and put right by the door's own recovery.

The disk is scripts/power_cut_disk.c: a FUSE file system of one file that logs every
write and flush it is given. A loop device on it carries ext4, and the vote store's own
commit (build-bench/bench/commit_door, the check at V and commit_vote under the lock, as
a session makes them) votes there, one caller after another; after each thank-you a mark
goes into the log. Then, from the log, the disks a cut can leave: at each flush, the
disk as the flush left it; between flushes, that disk and any of the writes since (a
seeded sample, and the prefix of them up to each sampled point). Each is mounted (ext4
replays its journal), a probe vote runs the door's recovery as the next session's would,
`ballotrix-admin check` must find no problems, and then: no name twice in voters.dat,
the tally one vote for each registered name, and every caller thanked before the cut
registered and counted.

Needs root, /dev/fuse, a free loop device, libfuse3-dev (to build the disk), ext4's
mkfs. By hand only, not in CI (root, loop devices and a FUSE mount of its own):

    sudo python3 scripts/power_cut_test.py --door build-bench/bench/commit_door \
        --admin build-bench/ballotrix-admin [--votes 40] [--between 2] [--weakened]

--weakened runs the door under strace with its one flush a vote taken out (the write
flushed as it is made refused, so the door falls back to a write and an fdatasync, and
the fdatasync skipped): the cuts must then find thanked votes lost.
"""
import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def run(*argv, **kw):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kw)


def build_disk(work):
    binary = os.path.join(work, "power_cut_disk")
    flags = subprocess.run(["pkg-config", "fuse3", "--cflags", "--libs"], capture_output=True, text=True)
    if flags.returncode != 0:
        sys.exit("power_cut_test: libfuse3 is missing (apt-get install libfuse3-dev fuse3)")
    run("cc", "-O2", "-o", binary, os.path.join(HERE, "power_cut_disk.c"), *flags.stdout.split())
    return binary


class Mounted:
    """An image or a file on a loop device, its ext4 mounted at mnt."""

    def __init__(self, path, mnt, direct=False):
        self.mnt = mnt
        args = ["losetup", "-f", "--show"] + (["--direct-io=on"] if direct else []) + [path]
        self.loop = run(*args).stdout.strip()
        try:
            run("mount", "-t", "ext4", self.loop, mnt)
        except subprocess.CalledProcessError:
            run("losetup", "-d", self.loop)
            raise

    def close(self):
        run("umount", self.mnt)
        run("losetup", "-d", self.loop)


def make_base(work, admin):
    image = os.path.join(work, "base.img")
    with open(image, "wb") as f:
        f.truncate(32 << 20)
    run("mkfs.ext4", "-q", "-F", image)
    mnt = os.path.join(work, "mnt")
    os.makedirs(mnt, exist_ok=True)
    m = Mounted(image, mnt)
    try:
        run(admin, "init", os.path.join(mnt, "board"))
    finally:
        m.close()
    return image


def vote_on_logged_disk(work, disk_binary, image, door, votes, weakened):
    fuse = os.path.join(work, "fuse")
    mnt = os.path.join(work, "mnt")
    os.makedirs(fuse, exist_ok=True)
    log = os.path.join(work, "log.bin")
    server = subprocess.Popen([disk_binary, image, log, fuse], stderr=subprocess.DEVNULL)
    try:
        while not os.path.exists(os.path.join(fuse, "mark")):
            if server.poll() is not None:
                sys.exit("power_cut_test: the logging disk did not start")
            os.sched_yield()
        m = Mounted(os.path.join(fuse, "disk"), mnt, direct=True)
        prefix = []
        if weakened:
            prefix = ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwritev2,fdatasync",
                      "-e", "inject=pwritev2:error=EINVAL", "-e", "inject=fdatasync:retval=0"]
        p = subprocess.Popen(prefix + [door, os.path.join(mnt, "board")], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True, bufsize=1)
        thanked = []
        with open(os.path.join(fuse, "mark"), "w") as mark:
            for i in range(votes):
                # Screens 1 to 3 mostly, so that counts pass 9 and the tally is renamed too.
                name, screen = "Caller %d" % i, (i % 3) + 1 if i % 7 else 10
                p.stdin.write("%d %s\n" % (screen, name))
                p.stdin.flush()
                float(p.stdout.readline())  # the vote is stored: the caller is thanked
                mark.write("T %s\n" % name)
                mark.flush()
                thanked.append(name)
        p.stdin.close()
        p.wait()
        m.close()
    finally:
        subprocess.run(["umount", fuse])
        server.wait()
    return log, thanked


def read_log(path):
    data = open(path, "rb").read()
    entries, i = [], 0
    while i < len(data):
        kind = data[i:i + 1]
        i += 1
        if kind == b"W":
            offset, n = struct.unpack("<QI", data[i:i + 12])
            entries.append(("W", offset, data[i + 12:i + 12 + n]))
            i += 12 + n
        elif kind == b"F":
            entries.append(("F",))
        elif kind == b"M":
            (n,) = struct.unpack("<I", data[i:i + 4])
            entries.append(("M", data[i + 4:i + 4 + n].decode().strip()))
            i += 4 + n
        else:
            sys.exit("power_cut_test: the log is damaged at byte %d" % i)
    return entries


def crash_states(entries, between, seed):
    """(label, writes kept, marks before the cut) for each disk a cut can leave."""
    rng = random.Random(seed)
    flushes = [k for k, e in enumerate(entries) if e[0] == "F"]
    bounds = [0] + [f + 1 for f in flushes] + [len(entries)]
    states = []
    for lo, hi in zip(bounds, bounds[1:]):
        durable = [k for k in range(lo) if entries[k][0] == "W"]
        marks = lambda upto: [entries[k][1] for k in range(upto) if entries[k][0] == "M"]
        states.append(("at the flush before entry %d" % lo, durable, marks(lo)))
        later = [k for k in range(lo, hi) if entries[k][0] == "W"]
        for _ in range(between if later else 0):
            cut = rng.randint(lo, hi)
            since = [k for k in later if k < cut]
            kept = sorted(rng.sample(since, rng.randint(0, len(since)))) if since else []
            states.append(("cut at entry %d, %d of %d writes since the flush kept" % (cut, len(kept), len(since)),
                           durable + kept, marks(cut)))
            if since:
                states.append(("cut at entry %d, every write since the flush kept" % cut, durable + since,
                               marks(cut)))
    return states


def judge(work, base, entries, state, door, admin):
    label, kept, thanked = state
    image = os.path.join(work, "state.img")
    shutil.copyfile(base, image)
    with open(image, "r+b") as f:
        for k in kept:
            f.seek(entries[k][1])
            f.write(entries[k][2])
    mnt = os.path.join(work, "mnt")
    try:
        m = Mounted(image, mnt)
    except subprocess.CalledProcessError as e:
        return "the file system does not mount: " + e.stderr.strip()
    try:
        board = os.path.join(mnt, "board")
        if not os.path.isdir(board):
            return "no board folder" if thanked else None
        # The next session: the lock, recovery, and a vote of its own.
        probe = subprocess.run([door, board], input="5 Probe Caller\n", capture_output=True, text=True)
        if probe.returncode != 0 or not probe.stdout.strip():
            return "the next vote fails: " + (probe.stderr.strip() or "no answer")
        check = subprocess.run([admin, "check", board], capture_output=True, text=True)
        if check.returncode != 0:
            return "ballotrix-admin check: " + (check.stdout + check.stderr).strip()
        names = open(os.path.join(board, "voters.dat"), "rb").read().decode("cp437").split("\r\n")[:-1]
        counts = [int(x) for x in open(os.path.join(board, "plx.vot"), "rb").read().split()]
        if len(set(names)) != len(names):
            return "a name twice in voters.dat"
        if sum(counts) != len(names):
            return "the tally holds %d votes for %d names" % (sum(counts), len(names))
        lost = [t[2:] for t in thanked if t[2:] not in names]
        if lost:
            return "thanked and not registered: " + ", ".join(lost[:5])
        return None
    finally:
        m.close()
        os.unlink(image)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--door", required=True, help="commit_door (a -DBALLOTRIX_BENCH=ON build)")
    ap.add_argument("--admin", required=True, help="ballotrix-admin of the same build")
    ap.add_argument("--votes", type=int, default=40)
    ap.add_argument("--between", type=int, default=2, help="sampled cuts between two flushes")
    ap.add_argument("--seed", type=int, default=27)
    ap.add_argument("--weakened", action="store_true")
    a = ap.parse_args()
    if os.geteuid() != 0:
        sys.exit("power_cut_test: needs root (loop devices and mounts)")
    work = tempfile.mkdtemp(prefix="power-cut-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        disk = build_disk(work)
        base = make_base(work, a.admin)
        log, thanked = vote_on_logged_disk(work, disk, base, os.path.abspath(a.door), a.votes, a.weakened)
        entries = read_log(log)
        states = crash_states(entries, a.between, a.seed)
        writes = sum(1 for e in entries if e[0] == "W")
        flushes = sum(1 for e in entries if e[0] == "F")
        faults = []
        for s in states:
            fault = judge(work, base, entries, s, os.path.abspath(a.door), os.path.abspath(a.admin))
            if fault:
                faults.append((s[0], fault))
        print("%s: %d votes thanked; the disk was given %d writes and %d flushes; %d disks a power cut could "
              "leave, each mounted, recovered by the next vote and checked: %d faults" %
              ("weakened door" if a.weakened else "door", len(thanked), writes, flushes, len(states), len(faults)))
        for label, fault in faults[:5]:
            print("  %s: %s" % (label, fault))
        return 1 if faults else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
