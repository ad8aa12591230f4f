"""A reference beside the program (not part of CI): a process of its own that
does a millisecond of work every five and notes when it could not.

When the machine itself stops (a host that pauses the virtual machine now and
then, another tenant taking the cores), every process stops with the program,
and a long turn of the program's loop then says nothing about the program.
The soak sets each long turn the program's plugin logs beside what this probe
saw at the same time: only what the machine does not explain is the program's.
"""

import subprocess
import sys

# Run as its own interpreter, so that the soak's threads and their lock
# cannot hold it. Writes "<end, CLOCK_MONOTONIC s> <stall ms>" per stall.
PROBE = r"""
import sys, time
out = open(sys.argv[1], "a", buffering=1)
end = time.monotonic() + float(sys.argv[2])
last = time.monotonic()
while last < end:
    began = time.monotonic()
    while time.monotonic() - began < 0.001:
        pass
    time.sleep(0.004)
    now = time.monotonic()
    stall = (now - last) * 1000.0 - 5.0
    if stall >= %(least)f:
        out.write("%%.3f %%.1f\n" %% (now, stall))
    last = now
"""

LEAST_STALL_MS = 8.0


class MachineProbe:
    def __init__(self, path, seconds):
        self.path = path
        self.offset = 0
        self.stalls = []  # (start, end), CLOCK_MONOTONIC seconds
        self.process = subprocess.Popen([sys.executable, "-c", PROBE % {"least": LEAST_STALL_MS}, path,
                                         str(seconds)],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, start_new_session=True)

    def read(self):
        """Takes in the stalls the probe wrote since the last read."""
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return
        whole = data[:data.rfind(b"\n") + 1]
        self.offset += len(whole)
        for line in whole.decode(errors="replace").splitlines():
            try:
                end, stall = (float(part) for part in line.split())
            except ValueError:
                continue
            self.stalls.append((end - stall / 1000.0, end))

    def overlap_ms(self, start, end):
        """How much of [start, end] the machine was stalled, in ms."""
        return 1000.0 * sum(max(0.0, min(end, b) - max(start, a)) for a, b in self.stalls)

    def summary(self):
        longest = max((b - a for a, b in self.stalls), default=0.0) * 1000.0
        return "machine: %d stalls of %.0f ms or more in the reference probe, longest %.1f ms" % (
            len(self.stalls), LEAST_STALL_MS, longest)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def program_share(machine, turn_ms, turn_end):
    """The part of a turn that ended at `turn_end` (CLOCK_MONOTONIC s) the machine does not explain."""
    if machine is None or turn_end is None:
        return turn_ms
    return turn_ms - machine.overlap_ms(turn_end - turn_ms / 1000.0, turn_end)
