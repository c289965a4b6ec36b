#!/usr/bin/env python3
"""One caller of the telnet service for scripts/system-test.sh.

Runs Debian's telnet client on a pty of its own (as a caller's terminal would), from a
chosen source address, walks the booth's opening to the menu, answers V, and either
votes for a screen or expects to be told that this caller has voted, then quits and
waits for the connection to close. Every step waits for the text it needs, with a
limit that only catches a hang; on a failure it says which step and prints what the
caller received. Run it in the container's network namespace (nsenter --net).
"""
import argparse
import os
import pty
import select
import signal
import socket
import sys
import time

STEP_LIMIT = 30.0  # seconds; only catches a hang


class Failed(Exception):
    pass


def shown(data: bytes) -> str:
    """The received bytes, readable: escapes and controls as <1b>."""
    out = []
    for b in data:
        if b == 10:
            out.append("\n")
        elif 32 <= b < 127:
            out.append(chr(b))
        else:
            out.append("<%02x>" % b)
    return "".join(out)


class Caller:
    def __init__(self, argv):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ["TERM"] = "xterm"
            os.execvp(argv[0], argv)
        self.received = b""
        self.seen = 0  # where the next expected text is looked for
        self.closed = False

    def expect(self, text: str) -> None:
        want = text.encode()
        deadline = time.monotonic() + STEP_LIMIT
        while True:
            found = self.received.find(want, self.seen)
            if found >= 0:
                self.seen = found + len(want)
                return
            if self.closed:
                raise Failed("the connection ended before %r arrived" % text)
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failed("no %r within %d s" % (text, STEP_LIMIT))
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                continue
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                self.closed = True
            self.received += chunk

    def send(self, keys: str) -> None:
        os.write(self.fd, keys.encode())

    def end(self) -> int:
        """The client's exit status, after it has closed its side."""
        deadline = time.monotonic() + STEP_LIMIT
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                return os.waitstatus_to_exitcode(status)
            ready, _, _ = select.select([self.fd], [], [], 0.5)
            if ready:
                try:
                    self.received += os.read(self.fd, 4096)
                except OSError:
                    pass
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        raise Failed("telnet did not end within %d s" % STEP_LIMIT)


def crowd(source: str, port: int, limit: int) -> None:
    """limit callers from one address who each get the door's first bytes and then say
    nothing; one more is closed before it sees a byte."""
    held = []
    try:
        for n in range(limit + 1):
            s = socket.create_connection(("127.0.0.1", port), timeout=STEP_LIMIT, source_address=(source, 0))
            held.append(s)
            try:
                first = s.recv(1)
            except socket.timeout:
                raise Failed("caller %d of %d got no byte within %d s" % (n + 1, limit + 1, STEP_LIMIT))
            if n < limit and not first:
                raise Failed("caller %d of %d was closed; the limit is %d" % (n + 1, limit + 1, limit))
            if n == limit and first:
                raise Failed("caller %d of %d was served; the limit is %d" % (n + 1, limit + 1, limit))
    finally:
        for s in held:
            s.close()


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--from", dest="source", required=True, help="the caller's source address")
    p.add_argument("--port", required=True)
    p.add_argument("--vote", type=int, help="vote for this screen (the caller has not voted)")
    p.add_argument("--voted", action="store_true", help="expect to be told this caller has voted")
    p.add_argument("--fails", metavar="TEXT", help="expect TEXT after the opening, and the door to end")
    p.add_argument("--crowd", type=int, metavar="LIMIT",
                   help="LIMIT silent connections are served, one more is closed at once")
    p.add_argument("--telnet", default="telnet")
    a = p.parse_args()
    if a.crowd is not None:
        what = "port %s from %s" % (a.port, a.source)
        try:
            crowd(a.source, int(a.port), a.crowd)
        except (Failed, OSError) as e:
            sys.stderr.write("callers on %s: %s\n" % (what, e))
            return 1
        print("callers on %s: %d served, one more closed at once" % (what, a.crowd))
        return 0
    if [a.vote is not None, a.voted, a.fails is not None].count(True) != 1:
        p.error("give one of --vote N, --voted and --fails TEXT")
    began = time.monotonic()
    caller = Caller([a.telnet, "-b", a.source, "127.0.0.1", a.port])
    steps = [(None, "The ANSI Screen Voting Booth"), ("\r", "Welcome to")]
    if a.fails is not None:
        steps += [("\r", a.fails), (None, "Connection closed by foreign host.")]
    else:
        steps += [("\r", "Enter your selection"), ("V\r", "Checking VOTER REGISTRATION")]
    if a.fails is not None:
        pass
    elif a.voted:
        steps += [(None, "You have already voted for a ANSI screen!"), ("\r", "Enter your selection")]
    else:
        steps += [(None, "Which screen was your favorite"), ("%d\r" % a.vote, "Thank you for Voting!"),
                  ("\r", "Enter your selection")]
    if a.fails is None:
        steps += [("Q\r", "Closing the DOOR"), (None, "Connection closed by foreign host.")]
    what = "port %s from %s" % (a.port, a.source)
    try:
        for keys, text in steps:
            if keys:
                caller.send(keys)
            caller.expect(text)
        caller.end()
    except Failed as e:
        sys.stderr.write("caller on %s: %s; the caller received:\n%s\n" % (what, e, shown(caller.received)))
        try:
            os.kill(caller.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        return 1
    done = ("told they have voted" if a.voted else "saw %r and was closed" % a.fails if a.fails is not None
            else "voted for screen %d" % a.vote)
    print("caller on %s: %s (%.1f s)" % (what, done, time.monotonic() - began))
    return 0


if __name__ == "__main__":
    sys.exit(main())
