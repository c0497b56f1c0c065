#!/usr/bin/env python3
"""Soak driver, run as root inside one sandbox scenario (tests/soak).

Usage: soak_driver.py SECONDS

Starts orva_notifyd and orva_maild (the latter under faketime x10, so that its
30 s SIGHUP delay is 3 s), then for SECONDS keeps up a steady storm:

- about 1,000 connections a second to the notifier's socket: events never sent
  before (for users that are in the directory for good), repeated events,
  malformed texts, unknown senders, clients that connect and close at once and
  clients that write half a message and close;
- a burst of SIGHUPs to orva_maild every 4 s, so that it regenerates every few
  seconds;
- every 2 s a directory change: a new user comes for good, a passing user
  comes or goes, a group comes or goes. A line of /etc/passwd or /etc/group is
  switched by its first byte ("#" comments it out), one byte written in place:
  the files are bind mounts that cannot be replaced, and a reader never sees a
  half-written line.

Every 5 s it samples both daemons' resident memory (VmRSS) and open
descriptors (/proc/PID/fd). At the end it asks for one last regeneration,
checks that the valid-user list names exactly the users then in the
directory, stops both daemons with SIGTERM and prints one JSON object (see
Result below) on standard output.
"""
import json
import os
import random
import signal
import socket
import struct
import subprocess
import sys
import time

BIN = "/var/packages/Brevant-Server/target/bin"
MAILD_PID_FILE = "/var/run/brevant_server/orva_maild.pid"
NOTIFYD_PID_FILE = "/var/run/brevant_server/orva_notifyd.pid"
SOCKET = "/tmp/brevant_server/mailserver_notifierd.sock"
VALID_USER_LIST = "/var/packages/Brevant-Server/target/etc/valid_user_list"
FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
STANDIN_RECORDS = "/run/orva-standins/records"
QUOTA_TAG = "BREVANT_SERVER_SENDER_QUOTA_EXCEED"
FLOW_TAG = "BREVANT_SERVER_SENDER_FLOW_EXCEED"
TAGS = {"quota": QUOTA_TAG, "flow": FLOW_TAG}

RATE = 1000            # connections a second
TICK = 0.01            # seconds between batches of connections
SIGHUP_EVERY = 4.0     # seconds between SIGHUP bursts
CHANGE_EVERY = 2.0     # seconds between directory changes
SAMPLE_EVERY = 5.0     # seconds between samples
NEW_EVENT_EVERY = 1.0  # seconds between events never sent before
SETTLE = 1.5           # the daemons see a directory change within a second

BASE_USERS = 200       # in the directory all along
PASSING_USERS = 20     # come and go; no events are sent for them
GROUPS = 10            # come and go
FIRST_UID = 3000


def user_line(name, uid, present):
    line = "%s:x:%d:100:Name %s,Room 1:/var/services/homes/%s:/bin/sh\n" % (name, uid, name, name)
    return line if present else "#" + line[1:]


class Directory:
    """Lines of /etc/passwd and /etc/group switched on and off in place."""

    def __init__(self, seconds):
        self.base = ["b%04d" % i for i in range(BASE_USERS)]
        # One new user per change, for the whole run.
        self.new = ["n%04d" % i for i in range(int(seconds / CHANGE_EVERY) + 2)]
        self.passing = ["p%04d" % i for i in range(PASSING_USERS)]
        self.offsets = {}   # name -> (file, offset of its line)
        self.present = set(self.base)
        self.added_at = {}  # new user -> monotonic time it came
        names = self.base + self.new + self.passing
        self._append("/etc/passwd", [(n, user_line(n, FIRST_UID + i, n in self.present)) for i, n in enumerate(names)])
        groups = []
        for g in range(GROUPS):
            members = ",".join(self.base[g::GROUPS][:5] + self.passing[g::GROUPS])
            groups.append(("g%02d" % g, "g%02d:x:%d:%s\n" % (g, 5000 + g, members)))
        self._append("/etc/group", groups)
        self.groups_present = set(name for name, _ in groups)
        self.next_new = 0

    def _append(self, path, named_lines):
        with open(path, "ab") as f:
            for name, line in named_lines:
                self.offsets[name] = (path, f.tell())
                f.write(line.encode())

    def _switch(self, name, on):
        path, offset = self.offsets[name]
        fd = os.open(path, os.O_WRONLY)
        try:
            os.pwrite(fd, (name[0] if on else "#").encode(), offset)
        finally:
            os.close(fd)

    def change(self, rng, now):
        if self.next_new < len(self.new):
            name = self.new[self.next_new]
            self.next_new += 1
            self._switch(name, True)
            self.present.add(name)
            self.added_at[name] = now
        name = rng.choice(self.passing)
        on = name not in self.present
        self._switch(name, on)
        (self.present.add if on else self.present.discard)(name)
        group = "g%02d" % rng.randrange(GROUPS)
        on = group not in self.groups_present
        self._switch(group, on)
        (self.groups_present.add if on else self.groups_present.discard)(group)

    def settled_new_users(self, now):
        return [n for n, t in self.added_at.items() if now - t >= SETTLE]


class Storm:
    """The notifier's traffic and what it should give."""

    def __init__(self, directory, rng):
        self.directory = directory
        self.rng = rng
        self.unsent = [k + "/" + u for u in directory.base for k in ("quota", "flow")]
        rng.shuffle(self.unsent)
        self.new_users_queued = set()
        self.sent_valid = []      # texts sent at least once, in order
        self.expected = []        # [tag, real name] of each of them
        self.counts = {"new": 0, "repeated": 0, "malformed": 0, "unknown": 0, "vanished": 0, "half": 0,
                       "connect_failures": 0}
        self.malformed = [b"quota", b"/b0001", b"quota/", b"flow", b"spam/b0001", b"QUOTA/b0001",
                          b"\x00\xff\xfe binary", b"quota/b0001\x00tail", b"q" * 1500, b"flow/" + b"x" * 1100]
        self.unknown = [("quota/ghost%02d" % i).encode() for i in range(10)]
        self.halves = [b"quo", b"quota/b00", b"flow/b0", b"fl", b"flow/n00"]
        self.last_new = 0.0

    def _connect(self):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        # Blocking, as the daemon's clients are: a connection waits while the
        # listen queue is full, for 10 s at most (a Unix socket's connect
        # waits for the send time-out).
        s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, struct.pack("ll", 10, 0))
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVTIMEO, struct.pack("ll", 30, 0))
        try:
            s.connect(SOCKET)
            return s
        except OSError:
            self.counts["connect_failures"] += 1
            s.close()
            return None

    def send(self, payload):
        s = self._connect()
        if s is None:
            return False
        try:
            if payload:
                s.sendall(payload)
        except OSError:
            self.counts["connect_failures"] += 1
            return False
        finally:
            s.close()
        return True

    def _new_text(self, now):
        for user in self.directory.settled_new_users(now):
            if user not in self.new_users_queued:
                self.new_users_queued.add(user)
                self.unsent += ["quota/" + user, "flow/" + user]
        return self.unsent.pop(0) if self.unsent else None

    def one(self, now):
        if now - self.last_new >= NEW_EVENT_EVERY or not self.sent_valid:
            text = self._new_text(now)
            if text is not None:
                self.last_new = now
                if self.send(text.encode()):
                    self.sent_valid.append(text)
                    kind, user = text.split("/", 1)
                    self.expected.append([TAGS[kind], "Name " + user])
                    self.counts["new"] += 1
                else:
                    self.unsent.insert(0, text)
                return
        roll = self.rng.random()
        if roll < 0.80:
            kind, payload = "repeated", self.rng.choice(self.sent_valid).encode()
        elif roll < 0.88:
            kind, payload = "malformed", self.rng.choice(self.malformed)
        elif roll < 0.91:
            kind, payload = "unknown", self.rng.choice(self.unknown)
        elif roll < 0.96:
            kind, payload = "vanished", b""
        else:
            kind, payload = "half", self.rng.choice(self.halves)
        if self.send(payload):
            self.counts[kind] += 1

    def drain(self):
        """Returns once the notifier has handled every earlier connection: it
        serves one at a time, and closes this one only after reading it."""
        s = self._connect()
        if s is None:
            return False
        try:
            s.sendall(self.sent_valid[0].encode())
            s.shutdown(socket.SHUT_WR)
            while s.recv(64):
                pass
            self.counts["repeated"] += 1
            return True
        except OSError:
            return False
        finally:
            s.close()


def read_pid(path):
    try:
        with open(path) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def alive(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            return "\nState:\tZ" not in f.read()
    except OSError:
        return False


# System calls a daemon waits in between two pieces of work (x86-64):
# poll, select, accept, recvfrom, pselect6, epoll_wait, epoll_pwait.
WAITING_CALLS = {"7", "23", "43", "45", "270", "232", "281"}


def waiting(pid):
    try:
        with open("/proc/%d/syscall" % pid) as f:
            return f.read().split()[0] in WAITING_CALLS
    except (OSError, IndexError):
        return False


def measure(pid):
    """(VmRSS in kB, open descriptors) of pid, read while it waits for work
    (a regeneration holds the store and a pipe to its child for a while),
    the least of three such reads; up to 40 tries 50 ms apart."""
    best = None
    taken = 0
    for attempt in range(40):
        if waiting(pid) or attempt == 39:
            try:
                with open("/proc/%d/status" % pid) as f:
                    rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
                fds = len(os.listdir("/proc/%d/fd" % pid))
            except (OSError, StopIteration):
                return None
            if waiting(pid) or best is None:
                best = (rss, fds) if best is None else (min(best[0], rss), min(best[1], fds))
                taken += 1
                if taken == 3:
                    break
        time.sleep(0.05)
    return best


def sample(pids, elapsed):
    """{"t": seconds into the storm, daemon: [kB, descriptors] or None}"""
    taken = {"t": round(elapsed, 1)}
    for name, pid in pids.items():
        m = measure(pid)
        taken[name] = list(m) if m else None
    return taken


def cpu_seconds(pid):
    """User and system time of pid and its ended children so far, in seconds."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return round(sum(int(v) for v in fields[11:15]) / os.sysconf("SC_CLK_TCK"), 1)
    except (OSError, IndexError, ValueError):
        return None


def wait_for(predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def stop(pid, pid_file):
    os.kill(pid, signal.SIGTERM)
    gone = wait_for(lambda: not alive(pid), 30)
    return gone and not os.path.exists(pid_file)


def regenerations():
    try:
        with open(STANDIN_RECORDS) as f:
            return sum(1 for l in f if l.startswith("orva_user_policy\t"))
    except OSError:
        return 0


def valid_users():
    try:
        with open(VALID_USER_LIST) as f:
            return sorted(l.split()[0] for l in f if l.strip())
    except OSError:
        return None


def main():
    seconds = float(sys.argv[1])
    rng = random.Random(20261216)
    directory = Directory(seconds)
    result = {"seconds": seconds}

    if subprocess.call([BIN + "/orva_notifyd"]) != 0:
        print(json.dumps({"error": "orva_notifyd did not start"}))
        return 1
    # The faketime command would wait for the daemon it started: the library
    # is preloaded directly instead.
    faked = dict(os.environ, LD_PRELOAD=FAKETIME_LIBRARY, FAKETIME="+0 x10")
    if subprocess.call([BIN + "/orva_maild"], env=faked) != 0:
        print(json.dumps({"error": "orva_maild did not start"}))
        return 1
    wait_for(lambda: os.path.exists(SOCKET) and read_pid(MAILD_PID_FILE), 10)
    pids = {"maild": read_pid(MAILD_PID_FILE), "notifyd": read_pid(NOTIFYD_PID_FILE)}

    storm = Storm(directory, rng)
    samples = []
    start = time.monotonic()
    next_hup = next_change = next_sample = start
    sent = 0
    while True:
        now = time.monotonic()
        elapsed = now - start
        if elapsed >= seconds:
            break
        if now >= next_sample:
            next_sample += SAMPLE_EVERY
            samples.append(sample(pids, elapsed))
        if now >= next_hup:
            next_hup += SIGHUP_EVERY
            for _ in range(rng.randrange(3, 7)):
                os.kill(pids["maild"], signal.SIGHUP)
        if now >= next_change:
            next_change += CHANGE_EVERY
            directory.change(rng, now)
        # Catch up with the schedule: RATE connections a second on average.
        # A pause (a sample, a slow moment of the machine) is made up for
        # within a second at most, never by a burst beyond that.
        due = int(elapsed * RATE)
        sent = max(sent, due - RATE)
        while sent < due:
            storm.one(time.monotonic())
            sent += 1
        time.sleep(TICK)

    result["drained"] = storm.drain()
    result["storm_seconds"] = round(time.monotonic() - start, 1)
    # Which daemons are still the ones started, before the last steps.
    result["same_pids"] = all(alive(pid) for pid in pids.values()) and \
        read_pid(MAILD_PID_FILE) == pids["maild"] and read_pid(NOTIFYD_PID_FILE) == pids["notifyd"]
    samples.append(sample(pids, time.monotonic() - start))
    # The last regeneration must see the directory as it is now. A quiet
    # spell longer than the SIGHUP delay (3 s on this clock) first lets a
    # regeneration still pending from the storm run and end.
    time.sleep(5)
    before = regenerations()
    os.kill(pids["maild"], signal.SIGHUP)
    wait_for(lambda: regenerations() > before, 30)
    time.sleep(0.5)
    # alice is the world's own user, there from the start.
    listed, expected_users = set(valid_users() or []), directory.present | {"alice"}
    result["valid_users_missing"] = sorted(expected_users - listed)
    result["valid_users_extra"] = sorted(listed - expected_users)
    result["regenerations"] = regenerations()
    result["cpu"] = dict((name, cpu_seconds(pid)) for name, pid in pids.items())
    result["cpu"]["driver"] = round(sum(os.times()[:2]), 1)
    result["maild_stopped"] = stop(pids["maild"], MAILD_PID_FILE)
    result["notifyd_stopped"] = stop(pids["notifyd"], NOTIFYD_PID_FILE)
    result["counts"] = storm.counts
    result["sent"] = sum(v for k, v in storm.counts.items() if k != "connect_failures")
    result["expected"] = storm.expected
    result["samples"] = samples
    print(json.dumps(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
