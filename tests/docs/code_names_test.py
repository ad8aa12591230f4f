#!/usr/bin/env python3
"""The engineering notes name code in back quotes, and say where it is, who
owns what, which threads there are and what wakes a sleeping program. This
holds them to the code, so that a renamed class, a function moved to another
file or a wake source added without a word shows here instead of misleading
the next reader.

What is looked up, and how (the code is the program's: app, core, mcp,
platform, ui, bench, scripts and the build files, without their comments and
strings; testing.md may name the tests' code too):
- a path (`core/Channel.cpp`, `ui/pages/`, `tests/node/mcp.e2e.test.mjs`):
  it exists under the source root; a bare file name (`ReceiveArea.h`) exists
  somewhere in the tree;
- a name (`Peers`, `tickSoon()`, `kNearTrim*`): a word of the code, a test's
  name, or a name the code writes as a whole string (an object name, a key, a
  tool's name: `portTimer`, `mcp_protocols`, `read_events`);
- a qualified name (`Channel::receive`, `LogReader::kShownNanos`,
  `Channel::waveform(1)`, `platform::takePages`): each name is declared in the
  body of the class, enum or namespace before it (or of a base of that class),
  not merely a word of its files: a parameter's name or a member of another
  class does not count;
- a name written just before a path in parentheses
  (`SerialLink::open` (`core/SerialLink.cpp`), `SshConfigWatch` (`core/ssh`)):
  the path defines it: a function's body, a class's declaration or its
  members' definitions, a constant, a build target;
- the Threads table of architecture.md: every function its "Started in" column
  names starts a thread or a job on Qt's pool, and every such start in the
  program is in a function the table names;
- what wakes the window's tick (architecture.md, A5): the signals it names
  are exactly those the program connects to the tick's wake (tickSoon); each
  signal "An idle window" says something sleeps on is connected somewhere; a
  signal a sentence says the window does not listen to is not connected in
  the window;
- the ownership tree: each class it names exists, each "member" is a member
  of the class above it, and every collaborator the window makes as its own
  (`m_… = new X(`) is in it.
Not looked up: commands and anything else with spaces (but a command's own
path, `scripts/test --quick`, is), option flags, environment variables of
other programs, system paths and manual pages (`/dev/pts`, `poll(2)`),
literals (numbers, quoted strings, JSON), patterns with placeholders
(`<name>`, `*.cmake`), Qt's and the standard library's members, and the few
names in note_checks.NOT_OURS that are not code of ours at all.

Each finding names the note's line and why. The second test case holds the
checks themselves to a table of false notes, each of which they must find.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import note_checks  # noqa: E402
from note_checks import ARCHITECTURE  # noqa: E402

TREE = None


def tree():
    global TREE
    if TREE is None:
        TREE = note_checks.Tree()
    return TREE


class CodeNamesTest(unittest.TestCase):
    def findings(self, checks, notes):
        found = []
        for note in notes:
            text = note_checks.read_note(note)
            for check in checks:
                found += check(tree(), note, text)
        return found

    def report(self, found, what):
        self.assertEqual(found, [], what + ":\n" + "\n".join(found))

    def test_every_name_is_in_the_code(self):
        self.report(self.findings([note_checks.name_problems], note_checks.notes()),
                    "names in the notes that the code does not have")

    def test_a_name_beside_a_path_is_defined_there(self):
        self.report(self.findings([note_checks.beside_problems], note_checks.notes()),
                    "names the notes place in a path that does not define them")

    def test_the_threads_table_is_every_thread_the_program_starts(self):
        self.report(self.findings([note_checks.thread_problems], [ARCHITECTURE]),
                    "the Threads table against the threads the program starts")

    def test_the_tick_wakes_on_what_the_notes_say(self):
        self.report(self.findings([note_checks.tick_problems], [ARCHITECTURE]),
                    "what wakes the tick, in the notes and in the code")

    def test_what_the_notes_say_is_heard_is_connected(self):
        self.report(self.findings([note_checks.listening_problems], note_checks.notes()),
                    "signals the notes say are heard, or not, against the program's connect( calls")

    def test_the_ownership_tree_is_the_code(self):
        self.report(self.findings([note_checks.ownership_problems], [ARCHITECTURE]),
                    "the ownership tree against the code")


THREADS = "| Thread | Started in | What it does |\n|---|---|---|\n| one | %s | work |\n"
OWNERSHIP = "## Ownership\n\n    qMain\n    └── runWindow\n        └── Engine     core/Engine.h\n%s\n"

# A note that is false in one way, and what the finding about it says.
FALSE_NOTES = [
    ("a parameter's name as a member", note_checks.name_problems,
     "The channel takes `Channel::moreFollows` from its link.", "Channel declares no moreFollows"),
    ("a member of another class", note_checks.name_problems,
     "`Channel::tickSoon` wakes the tick.", "Channel declares no tickSoon; it is declared in "),
    ("a name the code does not have", note_checks.name_problems,
     "`Channel::reopenLater` opens it again.", "no reopenLater in the code"),
    ("a class that is none", note_checks.name_problems,
     "`ChannelPool::take` hands one out.", "no ChannelPool in the code"),
    ("a function in another file", note_checks.beside_problems,
     "`SerialLink::open` (`core/Channel.cpp`) opens the port.",
     "is written beside `core/Channel.cpp`, which does not define it; it is defined in core/SerialLink.cpp"),
    ("a class in another folder", note_checks.beside_problems,
     "`SshConfigWatch` (`ui/window`) reads the hosts.", "`ui/window`, which does not define it"),
    ("a thread start left out", note_checks.thread_problems,
     THREADS % "`SshProcess::start` (`core/ssh/SshProcess.cpp`)",
     "the Threads table does not list `SerialReaders::runLook` (core/SerialReaders.cpp), which starts a thread"),
    ("a function that starts no thread", note_checks.thread_problems,
     THREADS % "`SerialReaders::scan` (`core/SerialReaders.cpp`)",
     "`SerialReaders::scan` is listed as starting a thread, but starts none"),
    ("a wake source left out", note_checks.tick_problems,
     "**A5. The window's tick.** It wakes on `Engine::eventAdded`.",
     "A5 does not name `McpServer::refusalNoted`, which ui/window/Window.cpp connects to the tick's wake"),
    ("a wake source that wakes nothing", note_checks.tick_problems,
     "**A5. The window's tick.** It wakes on `Channel::closing`.",
     "A5 names `Channel::closing` as waking the tick, but no connect( makes it call tickSoon"),
    ("a sleeper woken by a signal nothing connects", note_checks.listening_problems,
     "## An idle window\n\nThe heap is looked at again on `MemoryReturn::returned`.\n",
     "nothing connects MemoryReturn::returned"),
    ("a signal the window is said not to hear", note_checks.listening_problems,
     "Finally `Engine::eventAdded` is emitted (tests wait on it; the window does not\nlisten: its pages pull).",
     "says the window does not listen to `Engine::eventAdded`, but the window connects Engine::eventAdded"),
    ("a collaborator left out of the tree", note_checks.ownership_problems,
     OWNERSHIP % "", "the ownership tree leaves out SshConfigWatch, which the window makes its own (m_sshConfig"),
    ("a member of another class in the tree", note_checks.ownership_problems,
     OWNERSHIP % "            └── WavePlot   member: the plot", "makes WavePlot a member of Engine, which has none"),
    ("a class in the tree that is none", note_checks.ownership_problems,
     OWNERSHIP % "            └── ChannelPool   member: the pool", "names ChannelPool, which is no class of the code"),
]

# The same kinds of note, true: nothing is found.
TRUE_NOTES = [
    ("a member declared in its class", note_checks.name_problems,
     "`Channel::receive(piece, peer, moreFollows)` takes it, `LogReader::kShownNanos` a while, "
     "`platform::takePages` a region, `ToolDefinition::Access` a line."),
    ("a member of a base class", note_checks.name_problems, "`SessionPage::kindTraits` says what it is."),
    ("a key, an object name, a tool", note_checks.name_problems, "`mcp_protocols`, `portTimer`, `read_events`."),
    ("functions and classes where they are", note_checks.beside_problems,
     "`SerialLink::open` (`core/SerialLink.cpp`), `SshConfigWatch` (`core/ssh`), `Window` (`ui/window/Window.h`), "
     "`returnFreeMemoryToSystem` (`platform/MemoryTrim.cpp`), `LogReader` (`ui/views/LogReader.cpp`)."),
    ("a signal the window does not hear", note_checks.listening_problems,
     "`MemoryReturn::returned` is emitted; the window does not listen."),
]


class FalseNotesTest(unittest.TestCase):
    def test_each_false_note_is_found(self):
        for what, check, text, expected in FALSE_NOTES:
            with self.subTest(what):
                found = check(tree(), "false.md", text)
                self.assertTrue(any(expected in each for each in found),
                                "expected a finding with %r, got:\n%s" % (expected, "\n".join(found)))

    def test_each_true_note_passes(self):
        for what, check, text in TRUE_NOTES:
            with self.subTest(what):
                self.assertEqual(check(tree(), "true.md", text), [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:])
