"""The program soak's verdict on the event loop's long turns, from the three
records the soak keeps (not part of CI; its tests are).

- The program's tick log: a line a minute with the loop's longest turn of the
  minute and every turn of 45 ms or more, each with when it ended, and when
  the line was written (CLOCK_MONOTONIC seconds, as everything here).
- The page-closing plugin's log of the same long turns, one line each: what
  held the loop, how much the window thread ran and waited for a processor
  meanwhile, how often it went to sleep other than in the loop's wait for
  events, and how long the loop idled before its probe was due
  (" ran <ms> ms waited <ms> ms slept <n> idle <ms> ms mono <end>").
- The reference probe of the machine (machine_probe.py): "stall <processor>
  <end> <ms>" for each processor held back, "cpu <t> <processor>" for where
  the window thread is, "stopped <t> 1|0" when it is seen stopped and again
  not.

Each long turn a tick line lists is judged by its own record alone. A machine
whose host pauses its processors stops whatever runs on them, so a turn
counts against the program except for the part the probes on the window
thread's processors were stalled while the thread was running, waiting for a
processor, or waiting in the loop for a wake-up that was already due (the
loop's probe is due 10 ms after it last fired; a wait past that is the
processor's debt, one before it the loop's own idling, which the plugin
measures). It is never excused while the thread was stopped, or asleep
of its own accord (on a lock, a file): a turn in which the thread slept so is
excused at most for what its run and wait time leave no room for sleep in.
A listed turn without the plugin's record of it is not excused at all.

A minute fails when one of its turns is the program's for more than the
limit, when its longest turn is not in its list, or when the plugin logged a
turn over the limit that ended in the minute and the list does not have it.
"""

import bisect
import re

LIMIT_MS = 50.0      # the longest turn of the event loop allowed, whatever runs in it
PAIR_MS = 5.0        # the tick log's turn and the plugin's record of it end this close, and are as long
DUE_MS = 12.0        # the loop probe's period and the kernel's rounding of the wait
TICK_MS = 4.0        # the kernel's count of a thread's run time lags by up to a scheduler tick
TRACKER_MS = 5.0     # the window thread's place and state are looked at this often
KEEP_SECONDS = 600.0  # records are needed a minute or two after their turn


# The tail of a plugin line: the window thread's figures over the turn.
THREAD_FIGURES = re.compile(r" ran (-?[0-9.]+) ms waited (-?[0-9.]+) ms(?: slept ([0-9]+))?(?: idle ([0-9.]+) ms)?$")


def fields_of(line):
    return dict(part.split("=", 1) for part in line.split() if "=" in part)


class TickLine:
    """One line of the tick log."""

    def __init__(self, ticks, median_ms, longest_ms, loop_longest_ms, turns=None, unlisted=0,
                 unlisted_longest_ms=0.0, written=None):
        self.ticks, self.median_ms, self.longest_ms = ticks, median_ms, longest_ms
        self.loop_longest_ms = loop_longest_ms
        self.turns = turns            # [(ms, end)]; None from a program that does not list them
        self.unlisted = unlisted      # long turns the list's bound left out, and the longest
        self.unlisted_longest_ms = unlisted_longest_ms
        self.written = written        # when the line was written; None from an older program

    @classmethod
    def parse(cls, line):
        """The line's figures, or None for a line that is not one."""
        try:
            fields = fields_of(line)
            turns = None
            if "loop_long" in fields:
                turns = [tuple(float(x) for x in turn.split("@")) for turn in fields["loop_long"].split(",")]
            return cls(int(fields["ticks"]), float(fields["median_ms"]), float(fields["longest_ms"]),
                       # A program that does not probe its loop gives its longest tick.
                       float(fields.get("loop_longest_ms", fields["longest_ms"])), turns,
                       int(fields.get("loop_unlisted", 0)), float(fields.get("loop_unlisted_longest_ms", 0.0)),
                       float(fields["mono"]) if "mono" in fields else None)
        except (KeyError, ValueError):
            return None

    def figures(self):
        """(ticks, tick median ms, longest tick ms, longest turn of the loop ms)"""
        return self.ticks, self.median_ms, self.longest_ms, self.loop_longest_ms


class TurnRecord:
    """The plugin's line on one long turn."""

    def __init__(self, ms, what, end, ran=None, waited=None, slept=None, idle=None):
        self.ms, self.what, self.end = ms, what, end
        self.ran, self.waited = ran, waited   # ms the window thread ran and waited for a processor
        self.slept = slept                    # its sleeps other than in the loop's waits; None: not said
        self.idle = idle                      # ms the loop waited before its probe was due; None: not said

    @classmethod
    def parse(cls, line):
        gap, _, what = line.partition(" ms ")
        what, _, end = what.partition(" mono ")
        try:
            ms = float(gap)
            end = float(end) if end else None
        except ValueError:
            return None
        ran = waited = slept = idle = None
        thread = THREAD_FIGURES.search(what)
        if thread:
            ran, waited = float(thread.group(1)), float(thread.group(2))
            slept = int(thread.group(3)) if thread.group(3) is not None else None
            idle = float(thread.group(4)) if thread.group(4) is not None else None
            what = what[:thread.start()]
        return cls(ms, what.strip(), end, ran, waited, slept, idle)

    def thread_text(self):
        if self.ran is None:
            return "no run time of the window thread"
        text = "the window thread ran %.1f ms, waited %.1f ms for a processor" % (self.ran, self.waited)
        if self.slept is not None:
            text += ", slept %d times of its own" % self.slept
        if self.idle is not None:
            text += ", idled %.1f ms before its probe was due" % self.idle
        return text


def intersect(a, b, start, end):
    return max(0.0, min(end, b) - max(start, a))


class MachineRecord:
    """The reference probe's record: when each processor was stalled, where
    the window thread was and when it was seen stopped."""

    def __init__(self, processors=None):
        self.processors = processors  # those the probes run on; None: those that stalled
        self.stalls = {}    # processor: [(start, end)]
        self.places = []    # (since, processor) of the window thread
        self.stops = []     # [start, end or None] the window thread was seen stopped
        self.count = 0
        self.longest = 0.0

    def add(self, lines):
        latest = None
        for line in lines:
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
                elif parts[0] == "stopped" and len(parts) == 3:
                    at = float(parts[1])
                    if parts[2] == "1":
                        self.stops.append([at, None])
                    elif self.stops and self.stops[-1][1] is None:
                        self.stops[-1][1] = at
                    latest = max(latest or 0.0, at)
            except (IndexError, ValueError):
                continue
        for stalls in self.stalls.values():
            stalls.sort()
        self.places.sort()
        if latest is not None:
            self.forget(latest - KEEP_SECONDS)

    def forget(self, before):
        for cpu, stalls in self.stalls.items():
            self.stalls[cpu] = [s for s in stalls if s[1] >= before]
        keep = bisect.bisect_left(self.places, (before,))
        # The place at the cut still says where the thread was from there on.
        self.places = self.places[max(0, keep - 1):]
        self.stops = [s for s in self.stops if s[1] is None or s[1] >= before]

    def _stalled(self, cpu, start, end):
        """The parts of [start, end] processor `cpu` was stalled."""
        return [(max(start, a), min(end, b)) for a, b in self.stalls.get(cpu, []) if min(end, b) > max(start, a)]

    def stalled_spans(self, start, end):
        """The parts of [start, end] the processors the window thread was on
        were stalled. Without the thread's places, the processor that stalled
        least stands for it."""
        at = bisect.bisect_right(self.places, (start, float("inf"))) - 1
        if at < 0:
            cpus = self.processors if self.processors is not None else sorted(self.stalls)
            spans = [self._stalled(cpu, start, end) for cpu in cpus]
            return min(spans, key=lambda s: sum(b - a for a, b in s), default=[])
        spans = []
        while at < len(self.places) and self.places[at][0] < end:
            since, cpu = self.places[at]
            until = self.places[at + 1][0] if at + 1 < len(self.places) else end
            spans += self._stalled(cpu, max(start, since), min(end, until))
            at += 1
        return spans

    def stalled_ms(self, start, end):
        return 1000.0 * sum(b - a for a, b in self.stalled_spans(start, end))

    def stalled_while_going_ms(self, start, end):
        """Of the stalls in [start, end] on the window thread's processors, the
        part in which the thread was not seen stopped (a look every few
        milliseconds: a stop counts from the look before it to the one after)."""
        total = 0.0
        for a, b in self.stalled_spans(start, end):
            total += b - a
            for stop_start, stop_end in self.stops:
                stop_end = float("inf") if stop_end is None else stop_end
                total -= intersect(stop_start - TRACKER_MS / 1000.0, stop_end + TRACKER_MS / 1000.0, a, b)
        return 1000.0 * max(0.0, total)

    def summary(self):
        return "machine: %d stalls of the processors, longest %.1f ms" % (self.count, self.longest)


class TurnVerdict:
    def __init__(self, ms, end, record, stalled_ms, excused_ms, why):
        self.ms, self.end, self.record = ms, end, record
        self.stalled_ms = stalled_ms    # what the probes on the thread's processors saw stalled
        self.excused_ms = excused_ms    # of that, what the thread's record lets count as the machine's
        self.why = why

    @property
    def own_ms(self):
        return self.ms - self.excused_ms

    def text(self):
        line = "turn %.1f ms ended at %.3f s: its processor stalled %.1f ms meanwhile" % (
            self.ms, self.end, self.stalled_ms)
        if self.record is not None:
            line += "; " + self.record.thread_text()
        line += "; %.1f ms the program's (%s)" % (self.own_ms, self.why)
        if self.record is not None:
            line += " -- held by " + self.record.what
        return line


class MinuteVerdict:
    def __init__(self, line, turns, failures, unpaired):
        self.line = line
        self.turns = turns          # [TurnVerdict], the listed turns longest first
        self.failures = failures    # what fails the minute, one text each
        self.unpaired = unpaired    # the plugin's records of the minute no listed turn has, longest first

    @property
    def passed(self):
        return not self.failures

    def own_ms(self):
        """The longest part of a turn of the minute that was the program's."""
        return max((t.own_ms for t in self.turns), default=self.line.loop_longest_ms)

    def text(self, limit=LIMIT_MS):
        if self.failures:
            return "FAILED: " + "; ".join(self.failures)
        return "passed: longest turn %.1f ms, the program's part of any at most %.1f ms (limit %.0f ms)" % (
            self.line.loop_longest_ms, min(self.own_ms(), self.line.loop_longest_ms), limit)


def excused(ms, end, record, machine):
    """How much of a turn of `ms` that ended at `end` was the machine's, and why."""
    start = end - ms / 1000.0
    if record is None or machine is None:
        return 0.0, "no record of the window thread in it" if machine is not None else "no probe of the machine"
    if record.slept == 0:
        # Never asleep of its own accord: it ran, waited for a processor, or
        # idled in the loop's wait; past the probe's due time that wait is
        # for a wake-up its processor owed. Before it, the loop's idling
        # (all of that time, when the record does not say) is its own.
        due = start + DUE_MS / 1000.0
        early = machine.stalled_while_going_ms(start, due)
        idle = DUE_MS if record.idle is None else record.idle
        return min(ms, machine.stalled_while_going_ms(due, end) + max(0.0, early - idle)), \
            "the thread slept only in the loop's wait"
    if record.ran is None:
        return 0.0, "the thread's run time is not known"
    # Asleep somewhere: for all the record says, at the worst time.
    room = ms - record.ran - record.waited + TICK_MS
    return max(0.0, min(ms, machine.stalled_ms(start, end)) - room), \
        "the thread slept of its own accord; only what its run and wait leave no room for sleep in is excused"


def pair(turn, records, taken):
    ms, end = turn
    near = [r for r in records if r.end is not None and id(r) not in taken
            and abs(r.end - end) * 1000.0 <= PAIR_MS and abs(r.ms - ms) <= PAIR_MS]
    return min(near, key=lambda r: abs(r.end - end), default=None)


def judge_line(line, since, records, machine, limit=LIMIT_MS):
    """The verdict on one tick line's minute. `since` is when the line before
    it was written (None for the first), `records` the plugin's records read so
    far (TurnRecord), `machine` the MachineRecord (None: no probe ran)."""
    failures = []
    listed = sorted(line.turns or [], reverse=True)
    if line.loop_longest_ms > limit and not any(ms >= line.loop_longest_ms - 0.01 for ms, _ in listed):
        failures.append("the minute's longest turn, %.1f ms, is not in the tick log's list"
                        % line.loop_longest_ms)
    if line.unlisted and line.unlisted_longest_ms > limit:
        failures.append("%d long turns were left out of the tick log's list, the longest %.1f ms"
                        % (line.unlisted, line.unlisted_longest_ms))
    taken = set()
    turns = []
    for ms, end in listed:
        record = pair((ms, end), records, taken)
        if record is not None:
            taken.add(id(record))
        part, why = excused(ms, end, record, machine)
        verdict = TurnVerdict(ms, end, record, machine.stalled_ms(end - ms / 1000.0, end) if machine else 0.0,
                              part, why)
        turns.append(verdict)
        if ms > limit and verdict.own_ms > limit:
            failures.append("a turn of %.1f ms that ended at %.3f s was the program's for %.1f ms (limit %.0f ms)"
                            % (ms, end, verdict.own_ms, limit))
    unpaired = []
    if line.written is not None:
        for record in sorted(records, key=lambda r: r.ms, reverse=True):
            if id(record) in taken or record.end is None or record.end > line.written \
                    or (since is not None and record.end <= since):
                continue
            unpaired.append(record)
            if record.ms > limit:
                failures.append("the plugin logged a turn of %.1f ms that ended at %.3f s, which the tick log "
                                "does not list" % (record.ms, record.end))
    return MinuteVerdict(line, turns, failures, unpaired)


def judge_logs(tick_lines, record_lines, probe_lines, processors=None, limit=LIMIT_MS):
    """Every tick line's verdict from the three logs as they were written."""
    records = [r for r in (TurnRecord.parse(line) for line in record_lines) if r is not None]
    machine = MachineRecord(processors)
    machine.add(probe_lines)
    verdicts = []
    since = None
    for text in tick_lines:
        line = TickLine.parse(text)
        if line is None:
            continue
        verdicts.append(judge_line(line, since, records, machine, limit))
        since = line.written if line.written is not None else since
    return verdicts
