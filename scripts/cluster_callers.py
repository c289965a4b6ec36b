#!/usr/bin/env python3
"""Callers for scripts/cluster-test.sh: runs one built door per caller, all at once, in a
board folder (one host's mount of it), each on a socket of its own handed over through
DOOR32.SYS, with the whole visit typed ahead (past the opening screens, V, the screen,
the thanks, Q). Prints one line per caller when its door has ended:

    <name> TAB <screen> TAB <exit status> TAB thanked|already|neither

"thanked" is a door that said "Thank you for Voting!", "already" one that said the
caller had voted. A door that has not ended by the deadline is killed and printed with
the status "hung", and so is every door when the script gets SIGTERM. With --hold, each
door runs under strace, which stops it at the entry of its nth write to voters.dat (1 is
its vote's line, after the vote's commit) until it is killed, and --held FILE is made once every door is
stopped there (as strace's output shows it); SIGUSR1 then lets them go on (strace is
killed, which leaves its door to run on) and the script waits for them as for any door.
"""
import argparse
import ctypes
import os
import selectors
import signal
import socket
import subprocess
import sys
import time

VISIT = "\r\rV\r{screen}\r\rQ\r"
THANKS = b"Thank you for Voting!"
ALREADY = b"You have already voted"


def stopped_at_write(trace, n):
    """Whether strace's output shows the door inside its nth write: strace writes the
    call's first half when the call begins, so the line is there while the door waits."""
    try:
        with open(trace) as f:
            return sum(1 for line in f if " write(" in line) >= n
    except OSError:
        return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--door", required=True)
    ap.add_argument("--board", required=True, help="the board folder as this host mounts it")
    ap.add_argument("--scratch", required=True, help="a local folder for the drop files")
    ap.add_argument("--deadline", type=float, default=60)
    ap.add_argument("--hold", type=int, default=0, help="stop each door at its nth write to voters.dat (under strace)")
    ap.add_argument("--held", help="made once every door is stopped at that write")
    ap.add_argument("callers", nargs="+", help="NAME:SCREEN")
    args = ap.parse_args()

    # A door whose strace is killed is this script's to reap, so that its pid is gone at
    # once (a sweep judges its temporary files by whether the pid is there).
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    sel = selectors.DefaultSelector()
    doors = []
    for i, spec in enumerate(args.callers):
        name, screen = spec.rsplit(":", 1)
        ours, theirs = socket.socketpair()
        folder = os.path.join(args.scratch, f"caller{os.getpid()}-{i}")
        os.makedirs(folder, exist_ok=True)
        drop = os.path.join(folder, "door32.sys")
        with open(drop, "w", newline="") as f:
            f.write(f"2\r\n{theirs.fileno()}\r\n38400\r\nCluster Test\r\n{i + 1}\r\n{name}\r\n\r\n30\r\n30\r\n1\r\n1\r\n")
        cfg = os.path.join(folder, "node.cfg")
        with open(cfg, "w", newline="") as f:
            f.write(f"Cluster BBS\r\nunused\r\nunused\r\n{drop}\r\nNO\r\n10\r\n")
        argv = [args.door, cfg]
        if args.hold:
            # The nth rename waits a day at its entry: only a kill ends it.
            trace = os.path.join(folder, "strace")
            # Only the calls on voters.dat are traced (-P): the nth write is the nth line
            # the door appends to the registry.
            argv = ["strace", "-f", "-qq", "-o", trace, "-P", os.path.join(args.board, "voters.dat"),
                    "-e", "trace=write", "-e", "signal=none",
                    "-e", f"inject=write:delay_enter=86400000000:when={args.hold}"] + argv
        proc = subprocess.Popen(argv, cwd=args.board, pass_fds=[theirs.fileno()], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        theirs.close()
        ours.sendall(VISIT.format(screen=screen).encode())
        ours.setblocking(False)
        door = {"name": name, "screen": screen, "proc": proc, "sock": ours, "out": b"",
                "trace": trace if args.hold else None}
        doors.append(door)
        sel.register(ours, selectors.EVENT_READ, door)

    deadline = time.monotonic() + args.deadline
    # SIGTERM ends the waiting at once: every door still running is then killed.
    stop_r, stop_w = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
    signal.set_wakeup_fd(stop_w)
    signal.signal(signal.SIGTERM, lambda *_: None)
    signal.signal(signal.SIGUSR1, lambda *_: None)
    sel.register(stop_r, selectors.EVENT_READ, None)
    open_socks = len(doors)
    stopped = False
    held = False
    while open_socks and not stopped:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        if args.hold and not held and all(stopped_at_write(d["trace"], args.hold) for d in doors):
            held = True
            open(args.held, "w").close()
        # Until they are held, the doors' state is looked at every 20 ms: no event says it.
        for event, _ in sel.select(min(left, 0.02) if args.hold and not held else left):
            if event.data is None:
                woken_by = os.read(stop_r, 16)
                if signal.SIGUSR1 in woken_by:
                    for door in doors:
                        door["proc"].kill()  # strace alone: its door runs on
                    continue
                stopped = True
                break
            door = event.data
            try:
                data = door["sock"].recv(65536)
            except BlockingIOError:
                continue
            if data:
                door["out"] += data
            else:
                sel.unregister(door["sock"])
                door["sock"].close()
                open_socks -= 1

    for door in doors:
        proc = door["proc"]
        try:
            status = proc.wait(timeout=0 if stopped else max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            status = "hung"
        out = door["out"]
        said = "thanked" if THANKS in out else "already" if ALREADY in out else "neither"
        print(f"{door['name']}\t{door['screen']}\t{status}\t{said}", flush=True)
    while True:
        try:
            os.waitpid(-1, 0)
        except ChildProcessError:
            break


if __name__ == "__main__":
    sys.exit(main())
