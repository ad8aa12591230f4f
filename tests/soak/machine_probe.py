"""A reference beside the program (not part of CI): a process of its own on
each processor that wakes every 2 ms and notes when it could not, and one that
notes which processor the program's window thread is on, and when it is
stopped.

When the machine itself stops (a host that pauses the virtual machine's
processors now and then, another tenant taking the cores), every process on a
stopped processor stops with the program, and a long turn of the program's
loop then says nothing about the program. Such stalls reach the processors a
few milliseconds apart and not all for as long, so a probe on another
processor than the program's sees too little of them: the soak sets each long
turn beside the stalls of the processors its window thread was on meanwhile
(loop_verdict.py says which part of them may count as the machine's).
"""

import os
import subprocess
import sys

from loop_verdict import MachineRecord

# Each runs as its own interpreter, so that the soak's threads and their lock
# cannot hold it. A probe writes "stall <processor> <end, CLOCK_MONOTONIC s>
# <stall ms>" per stall; the tracker "cpu <CLOCK_MONOTONIC s> <processor>"
# whenever the window thread is seen on another processor, and "stopped
# <CLOCK_MONOTONIC s> 1" when it is seen stopped (a signal, a debugger),
# "... 0" when no longer.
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
stopped = False
while time.monotonic() < end:
    try:
        with open(path) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        state, cpu = fields[0], fields[36]
    except (OSError, IndexError):
        break
    now = time.monotonic()
    if cpu != last:
        out.write("cpu %.3f %s\n" % (now, cpu))
        last = cpu
    if (state in ("T", "t")) != stopped:
        stopped = not stopped
        out.write("stopped %.3f %d\n" % (now, stopped))
    time.sleep(0.005)
"""

LEAST_STALL_MS = 8.0


def steal_ms():
    """The time the host has run something else while the processors had work
    (the kernel's "steal" of all processors in /proc/stat), in ms; None where
    the kernel does not count it."""
    try:
        with open("/proc/stat") as f:
            fields = f.readline().split()
        return int(fields[8]) * 1000.0 / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return None


class MachineProbe:
    """The probes' processes, and their record as far as it has been read."""

    def __init__(self, path, seconds, pid=None):
        self.path = path
        self.offset = 0
        self.record = MachineRecord(sorted(os.sched_getaffinity(0)))
        self.processes = []
        self.steal_at_start = steal_ms()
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
        self.record.add(whole.decode(errors="replace").splitlines())

    def summary(self):
        text = "machine: %d stalls of %.0f ms or more on the processors, longest %.1f ms" % (
            self.record.count, LEAST_STALL_MS, self.record.longest)
        now = steal_ms()
        if now is not None and self.steal_at_start is not None:
            # Stalls with no steal beside them are this machine's own load.
            text += "; the host ran other work on them for %.1f s (steal, all processors)" % (
                (now - self.steal_at_start) / 1000.0)
        return text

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
