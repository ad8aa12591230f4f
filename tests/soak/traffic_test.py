#!/usr/bin/env python3
"""The program soak's traffic line: what the instrument pages' channels
received, and a frame script the program switched off told with its reason,
fed the answers the MCP tools give."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import program_soak  # noqa: E402
from soak_common import counts  # noqa: E402

QUEUE_FULL = "脚本处理队列已满，解析已停用；原始收发数据继续记录"


def results(records, enabled=True, error=""):
    return {"enabled": enabled, "error": error,
            "sources": {"default": {"records": [{"event_seq": n} for n in range(records)]}}}


class Admin:
    """Answers each tool as the program would; None stands for a refused call."""

    def __init__(self, script):
        self.answers = {
            "read_waveform": {"sources": {"default": {"total_samples": 1700}}},
            "read_structured": results(20),
            "read_script_results": script,
            "read_events": {"next_cursor": 190000},
        }

    def call(self, tool, **_):
        return self.answers[tool]


class TrafficTest(unittest.TestCase):
    def setUp(self):
        counts["pty_received"] = 18000

    def test_cases(self):
        cases = [
            ("results, script on", results(20), []),
            # Results kept from before the switch-off stay readable: the state says it.
            ("results, then switched off", results(20, False, QUEUE_FULL),
             ["the frame script on loop:// was switched off: " + QUEUE_FULL]),
            ("none, switched off", results(0, False, QUEUE_FULL),
             ["no frame-script results arrived", "the frame script on loop:// was switched off: " + QUEUE_FULL]),
            ("switched off without a reason", results(0, False),
             ["no frame-script results arrived", "the frame script on loop:// was switched off: no reason given"]),
            ("none, script on", results(0), ["no frame-script results arrived"]),
            ("the read refused", None, ["no frame-script results arrived"]),
        ]
        for name, script, problems in cases:
            with self.subTest(name):
                line, found = program_soak.traffic(Admin(script), 1, 2, 3, 4)
                self.assertEqual(found, problems)
                self.assertIn("%d+ frame-script results on loop://" % program_soak.records_in(script), line)


if __name__ == "__main__":
    unittest.main()
