#!/usr/bin/env python3
"""The program soak's verdict on the event loop's long turns, fed recorded
logs: the program's tick log, the page-closing plugin's records of long turns
and the machine probe's stalls, each line as the program, the plugin and the
probes write it."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from loop_verdict import TickLine, TurnRecord, judge_logs  # noqa: E402

# A minute that passes, written at 1000 s on the monotonic clock; the second
# line of each case is written at 1060 s. The window thread is on processor 2.
QUIET = "ticks=1500 median_ms=1.20 longest_ms=9.00 loop_longest_ms=12.00 mono=1000.000"
ON_TWO = ["cpu 900.000 2"]
PROCESSORS = [0, 1, 2, 3]


def minute(longest, turns=(), extra=""):
    """A tick line written at 1060 s listing `turns` [(ms, end)]."""
    line = "ticks=1500 median_ms=1.30 longest_ms=8.50 loop_longest_ms=%.2f" % longest
    if turns:
        line += " loop_long=" + ",".join("%.2f@%.3f" % turn for turn in turns)
    return line + extra + " mono=1060.000"


def record(ms, end, ran, waited, slept, idle=None):
    """The plugin's line on a turn."""
    line = "%.1f ms turn, 12 deliveries: [%.1f ms event 43 to vn::Window] at 80.0 s" % (ms, ms - 1)
    if ran is not None:
        line += " ran %.1f ms waited %.1f ms" % (ran, waited)
        if slept is not None:
            line += " slept %d" % slept
        if idle is not None:
            line += " idle %.1f ms" % idle
    return line + " mono %.3f" % end


def stall(cpu, start, end):
    """A probe's line on processor `cpu` held back from `start` to `end`."""
    return "stall %d %.3f %.1f" % (cpu, end, (end - start) * 1000.0)


# name, tick lines, plugin records, probe lines, whether each minute passes,
# and what the failing minute's verdict says.
CASES = [
    ("a program stop with no machine stall",
     [QUIET, minute(200, [(200, 1030.0)])],
     [record(200, 1030.0, 0.4, 0.0, 1)],
     ON_TWO + ["stopped 1029.805 1", "stopped 1030.000 0"],
     [True, False], "was the program's for 200.0 ms"),
    ("a machine stall with the thread running",
     [QUIET, minute(120, [(120, 1030.0)])],
     [record(120, 1030.0, 14.0, 0.5, 0)],
     ON_TWO + [stall(2, 1029.895, 1029.995)],
     [True, True], None),
    ("a turn missing from the list",
     [QUIET, minute(130, [(60, 1020.0)])],
     [record(60, 1020.0, 59.0, 0.0, 0), record(130, 1030.0, 14.0, 0.5, 0)],
     ON_TWO + [stall(2, 1029.885, 1029.995)],
     [True, False], "is not in the tick log's list"),
    ("a turn at a minute's edge",
     [QUIET, minute(80, [(80, 1000.050)])],
     [record(80, 1000.050, 79.0, 0.0, 0)],
     ON_TWO,
     [True, False], "was the program's for 80.0 ms"),
    # A program that cut the turn at the line: each part under the limit,
    # neither listed; the plugin saw it whole.
    ("a turn at a minute's edge, cut in two by the tick log",
     ["ticks=1500 median_ms=1.20 longest_ms=9.00 loop_longest_ms=40.00 mono=1000.000", minute(40)],
     [record(80, 1000.040, 79.0, 0.0, 0)],
     ON_TWO,
     [True, False], "which the tick log does not list"),
    # Stopped in the loop's wait: no sleep of its own is counted, but the
    # probe saw it stopped through the stall.
    ("a machine stall while the thread was stopped",
     [QUIET, minute(200, [(200, 1030.0)])],
     [record(200, 1030.0, 0.5, 0.0, 0)],
     ON_TWO + ["stopped 1029.810 1", "stopped 1030.001 0", stall(2, 1029.850, 1029.990)],
     [True, False], "was the program's for 200.0 ms"),
    ("a machine stall while the thread slept on a lock",
     [QUIET, minute(120, [(120, 1030.0)])],
     [record(120, 1030.0, 10.0, 0.0, 2)],
     ON_TWO + [stall(2, 1029.895, 1029.995)],
     [True, False], "was the program's for 120.0 ms"),
    # The loop slept until its probe was due and the processor could not
    # wake it: the wait past the due time is the machine's.
    ("a machine stall while the loop waited for a wake-up that was due",
     [QUIET, minute(110, [(110, 1030.0)])],
     [record(110, 1030.0, 3.1, 0.0, 0)],
     ON_TWO + [stall(2, 1029.893, 1029.996)],
     [True, True], None),
    # A stall from the turn's first milliseconds: excused there only where
    # the loop was not idling before its probe was due.
    ("a machine stall from the turn's start while the thread ran",
     [QUIET, minute(150, [(150, 1030.0)])],
     [record(150, 1030.0, 40.0, 0.0, 0, 0.0)],
     ON_TWO + [stall(2, 1029.852, 1029.960)],
     [True, True], None),
    ("a machine stall from the turn's start while the loop idled",
     [QUIET, minute(150, [(150, 1030.0)])],
     [record(150, 1030.0, 40.0, 0.0, 0, 10.0)],
     ON_TWO + [stall(2, 1029.852, 1029.960)],
     [True, False], "was the program's for 52.0 ms"),
    ("a machine stall on another processor than the thread's",
     [QUIET, minute(120, [(120, 1030.0)])],
     [record(120, 1030.0, 14.0, 0.5, 0)],
     ON_TWO + [stall(5, 1029.895, 1029.995)],
     [True, False], "was the program's for 120.0 ms"),
    ("a listed turn without the plugin's record of it",
     [QUIET, minute(120, [(120, 1030.0)])],
     [],
     ON_TWO + [stall(2, 1029.895, 1029.995)],
     [True, False], "was the program's for 120.0 ms"),
    # A turn of about the same length a minute earlier, excused by a stall of
    # its own, excuses nothing else.
    ("a record of another turn does not excuse",
     ["ticks=1500 median_ms=1.20 longest_ms=9.00 loop_longest_ms=118.00 loop_long=118.00@990.000 mono=1000.000",
      minute(120, [(120, 1030.0)])],
     [record(118, 990.0, 14.0, 0.5, 0)],
     ON_TWO + [stall(2, 989.895, 989.995)],
     [True, False], "was the program's for 120.0 ms"),
    ("long turns the list's bound left out",
     [QUIET, minute(48, [(48, 1030.0)], " loop_unlisted=2 loop_unlisted_longest_ms=70.00")],
     [record(48, 1030.0, 47.0, 0.0, 0)],
     ON_TWO,
     [True, False], "left out of the tick log's list"),
    ("a turn under the limit needs no excuse",
     [QUIET, minute(48, [(48, 1030.0)])],
     [],
     ON_TWO,
     [True, True], None),
    # Without the thread's place every processor must have stalled.
    ("a stall of one processor when the thread's place is not known",
     [QUIET, minute(120, [(120, 1030.0)])],
     [record(120, 1030.0, 14.0, 0.5, 0)],
     [stall(2, 1029.895, 1029.995)],
     [True, False], "was the program's for 120.0 ms"),
]


class LoopVerdictTest(unittest.TestCase):
    def test_cases(self):
        for name, ticks, records, probes, passes, says in CASES:
            with self.subTest(name):
                verdicts = judge_logs(ticks, records, probes, PROCESSORS)
                self.assertEqual([v.passed for v in verdicts], passes,
                                 [v.failures for v in verdicts])
                if says is not None:
                    failing = [v for v in verdicts if not v.passed][0]
                    self.assertTrue(any(says in failure for failure in failing.failures), failing.failures)
                    self.assertTrue(failing.text().startswith("FAILED: "))
                for verdict in verdicts:
                    if verdict.passed:
                        self.assertTrue(verdict.text().startswith("passed: "), verdict.text())

    # What a turn's verdict says: its stall, the thread's figures, the
    # program's part and what held the loop.
    def test_turn_text(self):
        verdict = judge_logs([QUIET, minute(120, [(120, 1030.0)])], [record(120, 1030.0, 14.0, 0.5, 0)],
                             ON_TWO + [stall(2, 1029.895, 1029.995)], PROCESSORS)[1]
        self.assertEqual(len(verdict.turns), 1)
        turn = verdict.turns[0]
        self.assertAlmostEqual(turn.stalled_ms, 100.0, places=3)
        self.assertAlmostEqual(turn.own_ms, 20.0, places=3)
        self.assertIn("ran 14.0 ms, waited 0.5 ms for a processor, slept 0 times of its own", turn.text())
        self.assertIn("held by turn, 12 deliveries: [119.0 ms event 43 to vn::Window] at 80.0 s", turn.text())

    # Lines as the program and the plugin write them, older ones included.
    def test_parsing(self):
        line = TickLine.parse("ticks=10 median_ms=1.00 longest_ms=2.00 loop_longest_ms=88.47 "
                              "loop_long=88.47@49294.214,52.00@49300.500 loop_unlisted=3 "
                              "loop_unlisted_longest_ms=46.50 mono=49310.250")
        self.assertEqual(line.turns, [(88.47, 49294.214), (52.0, 49300.5)])
        self.assertEqual((line.unlisted, line.unlisted_longest_ms, line.written), (3, 46.5, 49310.25))
        older = TickLine.parse("ticks=10 median_ms=1.00 longest_ms=2.00")
        self.assertEqual((older.loop_longest_ms, older.turns, older.written), (2.0, None, None))
        self.assertIsNone(TickLine.parse("not a tick line"))
        said = TurnRecord.parse("61.0 ms turn, 3 deliveries: [60.0 ms event 1 to X (ran)] at 3.0 s "
                                "ran 3.0 ms waited 1.0 ms slept 4 idle 2.5 ms mono 12.500")
        self.assertEqual((said.ms, said.end, said.ran, said.waited, said.slept, said.idle),
                         (61.0, 12.5, 3.0, 1.0, 4, 2.5))
        self.assertEqual(said.what, "turn, 3 deliveries: [60.0 ms event 1 to X (ran)] at 3.0 s")
        unsaid = TurnRecord.parse("61.0 ms turn, 3 deliveries: [60.0 ms x] at 3.0 s ran 3.0 ms waited 1.0 ms "
                                  "mono 12.500")
        self.assertEqual((unsaid.ran, unsaid.slept, unsaid.idle), (3.0, None, None))
        self.assertIsNone(TurnRecord.parse("garbage"))


if __name__ == "__main__":
    unittest.main()
