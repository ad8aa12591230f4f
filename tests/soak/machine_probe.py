"""A reference beside the program (not part of CI): a process of its own on
each processor that wakes every 2 ms and notes when it could not, and one that
notes which processor the program's window thread is on.

When the machine itself stops (a host that pauses the virtual machine's
processors now and then, another tenant taking the cores), every process on a
stopped processor stops with the program, and a long turn of the program's
loop then says nothing about the program. Such stalls reach the processors a
few milliseconds apart and not all for as long, so a probe on another
processor than the program's sees too little of them: the soak sets each long
turn the program's plugin logs beside the stalls of the processors its window
thread was on meanwhile, and only what they do not explain is the program's.
"""

import bisect
import os
import subprocess
import sys

# Each runs as its own interpreter, so that the soak's threads and their lock
# cannot hold it. A probe writes "stall <processor> <end, CLOCK_MONOTONIC s>
# <stall ms>" per stall; the tracker "cpu <CLOCK_MONOTONIC s> <processor>"
# whenever the window thread is seen on another processor.
PROBE = r"""
import os, sys, time
os.sched_setaffinity(0, {int(sys.argv[2])})
out = open(sys.argv[1], "a", buffering=1)
end = time.monotonic() + float(sys.argv[3])
last = time.monotonic()
while last < end:
    time.sleep(0.002)
    now = time.monotonic()
    stall = (now - last) * 1000.0 - 2.0
    if stall >= %(least)f:
        out.write("stall %%s %%.3f %%.1f\n" %% (sys.argv[2], now, stall))
    last = now
"""

TRACKER = r"""
import sys, time
out = open(sys.argv[1], "a", buffering=1)
end = time.monotonic() + float(sys.argv[3])
path = "/proc/%s/task/%s/stat" % (sys.argv[2], sys.argv[2])
last = None
while time.monotonic() < end:
    try:
        with open(path) as f:
            cpu = f.read().rsplit(")", 1)[1].split()[36]
    except (OSError, IndexError):
        break
    if cpu != last:
        out.write("cpu %.3f %s\n" % (time.monotonic(), cpu))
        last = cpu
    time.sleep(0.005)
"""

LEAST_STALL_MS = 8.0
KEEP_SECONDS = 600.0  # turns are judged within a minute or two of their end


class MachineProbe:
    def __init__(self, path, seconds, pid=None):
        self.path = path
        self.offset = 0
        self.stalls = {}   # processor: [(start, end)], CLOCK_MONOTONIC seconds
        self.places = []   # (since, processor) of the window thread
        self.count = 0
        self.longest = 0.0
        self.processes = []
        for cpu in sorted(os.sched_getaffinity(0)):
            self.processes.append(self._spawn(PROBE % {"least": LEAST_STALL_MS}, str(cpu), seconds))
        if pid is not None:
            self.processes.append(self._spawn(TRACKER, str(pid), seconds))

    def _spawn(self, code, what, seconds):
        return subprocess.Popen([sys.executable, "-c", code, self.path, what, str(seconds)],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)

    def read(self):
        """Takes in what the probes wrote since the last read."""
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return
        whole = data[:data.rfind(b"\n") + 1]
        self.offset += len(whole)
        latest = None
        for line in whole.decode(errors="replace").splitlines():
            parts = line.split()
            try:
                if parts[0] == "stall" and len(parts) == 4:
                    cpu, end, stall = int(parts[1]), float(parts[2]), float(parts[3])
                    self.stalls.setdefault(cpu, []).append((end - stall / 1000.0, end))
                    self.count += 1
                    self.longest = max(self.longest, stall)
                    latest = max(latest or end, end)
                elif parts[0] == "cpu" and len(parts) == 3:
                    self.places.append((float(parts[1]), int(parts[2])))
                    latest = max(latest or 0.0, float(parts[1]))
            except (IndexError, ValueError):
                continue
        for stalls in self.stalls.values():
            stalls.sort()
        self.places.sort()
        if latest is not None:
            self._forget(latest - KEEP_SECONDS)

    def _forget(self, before):
        for cpu, stalls in self.stalls.items():
            self.stalls[cpu] = [s for s in stalls if s[1] >= before]
        keep = bisect.bisect_left(self.places, (before,))
        # The place at the cut still says where the thread was from there on.
        self.places = self.places[max(0, keep - 1):]

    def _stalled_ms(self, cpu, start, end):
        return 1000.0 * sum(max(0.0, min(end, b) - max(start, a)) for a, b in self.stalls.get(cpu, []))

    def overlap_ms(self, start, end):
        """How much of [start, end] the processors the window thread was on
        were stalled, in ms. Without the thread's places, the processor that
        stalled least counts."""
        at = bisect.bisect_right(self.places, (start, float("inf"))) - 1
        if at < 0:
            cpus = sorted(os.sched_getaffinity(0))
            return min((self._stalled_ms(cpu, start, end) for cpu in cpus), default=0.0)
        total = 0.0
        while at < len(self.places) and self.places[at][0] < end:
            since, cpu = self.places[at]
            until = self.places[at + 1][0] if at + 1 < len(self.places) else end
            total += self._stalled_ms(cpu, max(start, since), min(end, until))
            at += 1
        return total

    def summary(self):
        return "machine: %d stalls of %.0f ms or more on the processors, longest %.1f ms" % (
            self.count, LEAST_STALL_MS, self.longest)

    def stop(self):
        for process in self.processes:
            if process.poll() is None:
                process.terminate()
        for process in self.processes:
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def program_share(machine, turn_ms, turn_end):
    """The part of a turn that ended at `turn_end` (CLOCK_MONOTONIC s) the machine does not explain."""
    if machine is None or turn_end is None:
        return turn_ms
    return turn_ms - machine.overlap_ms(turn_end - turn_ms / 1000.0, turn_end)
