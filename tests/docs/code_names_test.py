#!/usr/bin/env python3
"""The engineering notes name code in back quotes; each name must still be in
the tree, so a renamed class, a moved file or a constant gone shows here
instead of misleading the next reader.

What is looked up, and how:
- a path (`core/Channel.cpp`, `ui/pages/`, `tests/node/mcp.e2e.test.mjs`):
  it exists under the source root; a bare file name (`ReceiveArea.h`) exists
  somewhere in the tree;
- a qualified name (`Channel::receive`, `LogReader::kShownNanos`,
  `Channel::waveform(1)`): written so somewhere, or its member is a word of a
  file named for its class or declaring it (`class Channel`, `struct PageTick`,
  `namespace platform`);
- a name (`Peers`, `tickSoon()`, `kNearTrim*`, `mcp_protocols`): a word of the
  tree, code or text (JSON keys and tools' names live in strings);
- a call chain (`QThreadPool::globalInstance()->start`): each of its names.
Not looked up: commands and anything else with spaces (but a command's own
path, `scripts/test --quick`, is), option flags, environment variables,
system paths and manual pages (`/dev/pts`, `poll(2)`), literals (numbers,
quoted strings, JSON), patterns with placeholders (`<name>`, `*.cmake`), and
the few names below that are not code of ours at all.
"""

import os
import re
import sys
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir))
DOCS = os.path.join(ROOT, "docs")
# Where code lives; build trees, installed packages and the notes themselves do not count.
TREE = ["app", "assets", "bench", "cmake", "core", "mcp", "platform", "scripts", "tests", "ui", "CMakeLists.txt"]
SKIPPED_DIRS = {"node_modules", "__pycache__", ".git", "build"}
MAX_FILE = 4 * 1024 * 1024

# Names that are not ours to keep: other programs, system facilities and
# files outside the tree that the notes mention by name.
NOT_OURS = {
    "dh_strip", "LCK.MMM.mmm", "flock", "inotify", "pidfd_open", "socat", "lrzsz", "sshd", "ssh", "minicom", "picocom",
    "known_hosts", "ccache", "ninja", "ctest", "cmake", "npm", "node", "gdb", "perf", "strace",
}

IDENTIFIER = r"[A-Za-z_][A-Za-z0-9_]*"
WORD = re.compile(IDENTIFIER)
PATH_SUFFIXES = (".cpp", ".h", ".cmake", ".txt", ".py", ".sh", ".mjs", ".js", ".json", ".md", ".qrc",
                 ".supp", ".svg", ".png", ".in", ".desktop", ".xml", ".qss", ".css", ".ts")


def tree_files():
    for top in TREE:
        path = os.path.join(ROOT, top)
        if os.path.isfile(path):
            yield path
            continue
        for folder, dirs, files in os.walk(path):
            dirs[:] = [d for d in dirs if d not in SKIPPED_DIRS]
            for name in files:
                yield os.path.join(folder, name)


class Tree:
    def __init__(self):
        self.paths = set()
        self.basenames = set()
        self.words = set()
        self.text = []
        self.words_by_stem = {}
        self.declared_in = {}
        # Programs and tests whose names CMake makes (`bench_core_${name}`,
        # `window_${subject}`): the prefix, and what may follow it there.
        self.made = []
        declaration = re.compile(r"\b(?:class|struct|namespace|enum(?:\s+class)?)\s+(" + IDENTIFIER
                                 + r")\s*(?:final\s*)?[:{]")
        for path in tree_files():
            relative = os.path.relpath(path, ROOT)
            self.paths.add(relative)
            self.basenames.add(os.path.basename(path))
            parts = relative.split(os.sep)
            for depth in range(1, len(parts)):
                self.paths.add("/".join(parts[:depth]) + "/")
            if os.path.getsize(path) > MAX_FILE:
                continue
            with open(path, "rb") as handle:
                raw = handle.read()
            if b"\0" in raw or path.endswith(".md"):
                continue  # binary files, and notes (other notes are no proof of code)
            content = raw.decode("utf-8", "ignore")
            self.text.append(content)
            words = set(WORD.findall(content))
            self.words |= words
            stem = os.path.basename(path).split(".")[0]
            self.words_by_stem.setdefault(stem, set()).update(words)
            for name in declaration.findall(content):
                self.declared_in.setdefault(name, set()).update(words)
            if relative.endswith(("CMakeLists.txt", ".cmake")):
                folder = os.path.dirname(path)
                subjects = {re.sub(r"(Test|Bench)?\..*$", "", name).lower() for name in os.listdir(folder)}
                for prefix in set(re.findall(r"(" + IDENTIFIER + r")_\$\{", content)):
                    self.made.append((prefix + "_", words | subjects))
        for folder, dirs, files in os.walk(DOCS):
            relative = os.path.relpath(folder, ROOT)
            self.paths.add(relative + "/")
            self.paths.update(os.path.join(relative, name) for name in files)
        # Every qualified name written in the tree, and its tails
        # (`vn::platform::DeviceWatch` holds `platform::DeviceWatch`).
        self.qualified = set()
        for content in self.text:
            for name in re.findall(IDENTIFIER + r"(?:::" + IDENTIFIER + r")+", content):
                names = name.split("::")
                for start in range(len(names) - 1):
                    self.qualified.add("::".join(names[start:]))

    def has_word(self, word):
        if word.endswith("*"):
            prefix = word[:-1]
            return any(each.startswith(prefix) for each in self.words)
        if word in self.words:
            return True
        return any(word.startswith(prefix) and word[len(prefix):] in rest for prefix, rest in self.made)

    def has_member(self, owner, member):
        if re.match(r"Q[A-Z]", owner):
            return True  # Qt's own classes: the owner's name is looked up, not Qt's members
        if member.endswith("*"):
            prefix = member[:-1]
            found = lambda words: any(each.startswith(prefix) for each in words)
        else:
            found = lambda words: member in words
        return found(self.words_by_stem.get(owner, ())) or found(self.declared_in.get(owner, ()))


def spans(path):
    """(line, text) of every back-quoted span outside fenced blocks."""
    fenced = False
    with open(path, encoding="utf-8") as handle:
        for number, line in enumerate(handle, 1):
            if line.lstrip().startswith("```"):
                fenced = not fenced
                continue
            if fenced:
                continue
            for match in re.finditer(r"`([^`]+)`", line):
                yield number, match.group(1)


def without_arguments(text):
    """`Channel::waveform(1)` → `Channel::waveform`; `f()->g()` → `f->g`."""
    out, depth = [], 0
    for char in text:
        if char == "(":
            depth += 1
        elif char == ")":
            depth = max(0, depth - 1)
        elif depth == 0:
            out.append(char)
    return "".join(out)


def looks_like_path(text):
    return "/" in text or text.endswith(PATH_SUFFIXES)


def problem(tree, text):
    """Why the span names nothing in the tree, or None (also for what is not looked up)."""
    text = text.strip()
    if not text or not text.isascii():
        return None
    if re.match(IDENTIFIER + r"(::" + IDENTIFIER + r")*\(", text):
        text = without_arguments(text)  # a call written with its arguments
    # Our own environment variables, set alone or before a command.
    for variable in re.findall(r"(?:^|\s)((?:VN|VARNELLE)_[A-Z0-9_]+)", text):
        if not tree.has_word(variable):
            return "no " + variable
    if re.search(r"\s", text):
        # A command: its program (ours by its name) or script.
        first = next((each for each in text.split() if "=" not in each), "")
        if re.match(r"(scripts|tests|bench|app|core|mcp|ui|platform|cmake)/", first) and "<" not in first:
            return None if first in tree.paths else "no such path"
        if re.fullmatch(r"(bench|tst|vn)_" + IDENTIFIER, first) and not tree.has_word(first):
            return "no " + first
        return None
    if text[0] in "-\"'{[<~/$.#=+0123456789" or "<" in text or "=" in text or "://" in text:
        return None
    if re.fullmatch(r"[0-9a-f]{7,40}", text) and re.search(r"[0-9]", text):
        return None  # a commit
    if re.fullmatch(r"[A-Z][A-Z0-9_]+", text) or re.fullmatch(IDENTIFIER + r"\(\d\)", text):
        return None  # environment variables, constants of other programs, manual pages
    if "*" in text and not text.endswith("*"):
        return None  # a pattern (`*.cmake`, `tst_*`)
    if looks_like_path(text) and "::" not in text:
        if text.startswith(("build/", "build-")) or "*" in text:
            return None
        if "/" in text:
            folder = text.rstrip("/") + "/"
            known = text in tree.paths or folder in tree.paths
            # A class's pair of files named together (`tests/app/ProgramRun`).
            known = known or any(each.startswith(text + ".") for each in tree.paths)
            if known:
                return None
            if text.split("/")[0] in TREE + ["docs"]:
                return "no such path"
            # Not from the source root: a path under a folder the text named
            # just before (`guides/`), or none of the tree's at all (where a
            # package installs, an RPC method such as `tools/list`).
            return None

        return None if text in tree.basenames else "no such file"
    bare = without_arguments(text)
    if not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_:]*\*?(?:(?:->|\.)[A-Za-z_][A-Za-z0-9_:]*\*?)*", bare):
        return None
    if bare.lower() in NOT_OURS:
        return None
    for part in re.split(r"->|\.", bare):
        names = [each for each in part.split("::") if each]
        if not names:
            continue
        for name in names:
            if not tree.has_word(name):
                return "no " + name
        if len(names) > 1 and "::".join(names) not in tree.qualified:
            owner, member = names[-2], names[-1]
            if not tree.has_member(owner, member):
                return "no %s in %s" % (member, owner)
    return None


class CodeNamesTest(unittest.TestCase):
    def test_every_back_quoted_name_is_in_the_tree(self):
        tree = Tree()
        stale = []
        for name in sorted(os.listdir(DOCS)):
            if not name.endswith(".md"):
                continue
            path = os.path.join(DOCS, name)
            for number, text in spans(path):
                why = problem(tree, text)
                if why:
                    stale.append("docs/%s:%d: `%s` (%s)" % (name, number, text, why))
        self.assertEqual(stale, [], "names in the notes that the tree no longer has:\n" + "\n".join(stale))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:])
