"""The checks of one engineering note against the code (see
code_names_test.py for what each holds the notes to). Every check takes the
note's name and text and returns its findings, each naming the note's line and
why, so that a test can run it on the notes as they are and on a note made
false on purpose."""

import os
import re

import code_outline
from code_outline import IDENTIFIER, ROOT

DOCS = os.path.join(ROOT, "docs")
ARCHITECTURE = "architecture.md"
# Notes that may name the tests' own code.
ABOUT_TESTS = {"testing.md"}

# Names that are not ours to keep: other programs, system facilities and
# files outside the tree that the notes mention by name.
NOT_OURS = {name.lower() for name in (
    "dh_strip", "LCK.MMM.mmm", "flock", "inotify", "pidfd_open", "socat", "lrzsz", "sshd", "ssh", "minicom", "picocom",
    "known_hosts", "ccache", "ninja", "ctest", "cmake", "npm", "node", "gdb", "perf", "strace", "rcc", "nobody",
    "net.core.rmem_max", "schedstat",
)}
# Owners whose members are someone else's to keep.
FOREIGN_OWNER = re.compile(r"^(Q[A-Z]\w*|Qt|std|QtConcurrent)$")
# The program itself, whose threads and connections the notes list; the
# benchmarks start threads and connect signals of their own.
PROGRAM = ("app/", "core/", "mcp/", "platform/", "ui/")
PATH_SUFFIXES = (".cpp", ".h", ".cmake", ".txt", ".py", ".sh", ".mjs", ".js", ".json", ".md", ".qrc",
                 ".supp", ".svg", ".png", ".in", ".desktop", ".xml", ".qss", ".css", ".ts")
THREAD_START = re.compile(r"QThreadPool::globalInstance\s*\(\s*\)\s*->\s*start\s*\(|QtConcurrent::run\s*\("
                          r"|std::j?thread\s*[({]|\bmoveToThread\s*\(|QThread::create\s*\(|\bnew\s+QThread\b")


class Tree:
    """The program's code, the tests' code, and every path."""

    def __init__(self):
        self.code = code_outline.Code(code_outline.CODE)
        self.tests = code_outline.Code(code_outline.TESTS)
        self.paths = set()
        self.basenames = set()
        for path in code_outline.tree_files(code_outline.CODE + code_outline.TESTS + code_outline.OTHER + ["docs"]):
            relative = os.path.relpath(path, ROOT)
            self.paths.add(relative)
            self.basenames.add(os.path.basename(path))
            parts = relative.split(os.sep)
            for depth in range(1, len(parts)):
                self.paths.add("/".join(parts[:depth]) + "/")
        # The names the tests' build files make (a test's, a fuzz target's):
        # what the notes call a test by.
        self.test_names = set()
        for path, words in self.tests.words_in.items():
            if path.endswith(("CMakeLists.txt", ".cmake")):
                self.test_names |= words
        self.signals = {}  # signal -> the classes that declare it
        for owner, signal in self.code.signals():
            self.signals.setdefault(signal, set()).add(owner)
        self.connects = self._connects()

    def codes(self, note):
        return [self.code, self.tests] if note in ABOUT_TESTS else [self.code]

    def known(self, word, note):
        """A word of the code, a test's name, or a name the code writes as a
        whole string (an object name, a key, a tool's name)."""
        codes = self.codes(note)
        if any(code.has_word(word) for code in codes) or word in self.test_names:
            return True
        return any(word in code.whole_strings for code in codes)

    def where_else(self, word):
        """Where a word that is not in the code is written, for the message."""
        pattern = re.compile(r"\b" + re.escape(word) + r"\b")
        found = []
        for path in code_outline.tree_files(code_outline.CODE + code_outline.TESTS):
            relative = os.path.relpath(path, ROOT)
            if relative.endswith(".md") or os.path.getsize(path) > code_outline.MAX_FILE:
                continue
            with open(path, "rb") as handle:
                if pattern.search(handle.read().decode("utf-8", "ignore")):
                    found.append(relative)
            if len(found) == 3:
                break
        if not found:
            return "nowhere in the tree"
        tests = all(each.startswith("tests/") for each in found)
        return ("only in the tests: " if tests else "only in comments or strings: ") + ", ".join(found)

    def path_known(self, text):
        folder = text.rstrip("/") + "/"
        return text in self.paths or folder in self.paths or any(each.startswith(text + ".") for each in self.paths)

    @staticmethod
    def files_under(text, code):
        """The files of `code` that a path names: the file, a class's pair of
        files (`tests/app/ProgramRun`), or everything under a folder."""
        folder = text.rstrip("/") + "/"
        return [each for each in code.files if each == text or each.startswith(folder) or each.startswith(text + ".")]

    def _connects(self):
        """(file, signal's class, signal, the call's text) of every connect(
        call in the program that names a signal of ours."""
        found = []
        for path, text in self.code.files.items():
            if not path.endswith(code_outline.CPP_SUFFIXES) or not path.startswith(PROGRAM):
                continue
            for match in re.finditer(r"\bconnect\s*\(", text):
                depth, at = 0, match.end() - 1
                while at < len(text):
                    if text[at] == "(":
                        depth += 1
                    elif text[at] == ")":
                        depth -= 1
                        if depth == 0:
                            break
                    at += 1
                call = text[match.end():at]
                for owner, signal in re.findall(r"&\s*(?:" + IDENTIFIER + r"::)*(" + IDENTIFIER + r")::("
                                                + IDENTIFIER + r")", call):
                    if owner in self.signals.get(signal, ()):
                        found.append((path, owner, signal, call))
                        break
        return found


def segments(text):
    """The note as a stream of (line, is_code, text): back-quoted spans and
    the text between them, fenced blocks left out, lines joined."""
    out = []
    fenced = False
    for number, line in enumerate(text.splitlines(keepends=True), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            continue
        for index, piece in enumerate(line.split("`")):
            if index % 2 == 1:
                if piece:
                    out.append((number, True, piece))
            elif out and not out[-1][1]:
                out[-1] = (out[-1][0], False, out[-1][2] + piece)
            else:
                out.append((number, False, piece))
    return out


def section(items, title):
    """The items of one "## " section."""
    out, inside = [], False
    for index, (line, is_code, text) in enumerate(items):
        if not is_code:
            for piece in re.split(r"(?=\n## )", "\n" + text if index == 0 else text):
                if piece.startswith("\n## "):
                    inside = piece.startswith("\n## " + title)
                    piece = piece.split("\n", 2)[-1] if piece.count("\n") > 1 else ""
                if inside:
                    out.append((line, False, piece))
            continue
        if inside:
            out.append((line, is_code, text))
    return out


def paragraph(items, start):
    """The items of the paragraph that begins with the text `start`."""
    out, inside = [], False
    for line, is_code, text in items:
        if is_code:
            if inside:
                out.append((line, is_code, text))
            continue
        for piece in re.split(r"(\n\s*\n)", text):
            if re.fullmatch(r"\n\s*\n", piece):
                if inside:
                    return out
                continue
            if not inside and start in piece:
                inside = True
                piece = piece[piece.index(start):]
            if inside:
                out.append((line, False, piece))
    return out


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


def code_name(text):
    """The identifier or qualified name a span names (`Channel::open`,
    `tickSoon()`, `kNearTrim*`), without a call's arguments, or None."""
    text = text.strip()
    if re.match(IDENTIFIER + r"(::~?" + IDENTIFIER + r")*\(", text):
        text = without_arguments(text)
    if re.fullmatch(IDENTIFIER + r"(::~?" + IDENTIFIER + r")*\*?", text):
        return text
    return None


def foreign(name):
    return FOREIGN_OWNER.match(name.split("::")[0]) is not None


def member_problem(tree, names, note):
    """Why `A::B::m` is no chain of declarations in the code, or None."""
    codes = tree.codes(note)
    if not any(code.scopes_named(names[0]) for code in codes):
        return "%s is no class, enum or namespace of the code" % names[0]
    for owner, member in zip(names, names[1:]):
        if FOREIGN_OWNER.match(owner):
            return None
        members = set()
        for code in codes:
            members |= code.members(owner)
        if member.endswith("*"):
            found = any(each.startswith(member[:-1]) for each in members)
        else:
            found = member.lstrip("~") in members
        if not found:
            elsewhere = sorted({name for code in codes for name, scopes in code.scopes.items()
                                for scope in scopes if member.rstrip("*") in scope.names} - {owner})
            hint = "; it is declared in " + ", ".join(elsewhere[:4]) if elsewhere else ""
            return "%s declares no %s%s" % (owner, member, hint)
    return None


def problem(tree, text, note):
    """Why a span names nothing in the code, or None (also for what is not looked up)."""
    text = text.strip()
    if not text or not text.isascii():
        return None
    if re.match(IDENTIFIER + r"(::" + IDENTIFIER + r")*\(", text):
        text = without_arguments(text)  # a call written with its arguments
    # Our own environment variables, set alone or before a command.
    for variable in re.findall(r"(?:^|\s)((?:VN|VARNELLE)_[A-Z0-9_]+)", text):
        if not tree.known(variable, note) and not any(variable in code.strings for code in tree.codes(note)):
            return "no %s in the code (%s)" % (variable, tree.where_else(variable))
    if re.search(r"\s", text):
        # A command: its program (ours by its name) or script.
        first = next((each for each in text.split() if "=" not in each), "")
        if re.match(r"(scripts|tests|bench|app|core|mcp|ui|platform|cmake)/", first) and "<" not in first:
            return None if first in tree.paths else "no such path"
        if re.fullmatch(r"(bench|tst|vn)_" + IDENTIFIER, first) and not tree.known(first, note):
            return "no %s in the code" % first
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
            if tree.path_known(text):
                return None
            if text.split("/")[0] in code_outline.CODE + code_outline.TESTS + ["docs", "assets"]:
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
        if FOREIGN_OWNER.match(names[0]):
            break  # what follows is Qt's or the library's
        for name in names:
            if not tree.known(name, note):
                return "no %s in the code (%s)" % (name, tree.where_else(name.rstrip("*")))
        if len(names) > 1:
            why = member_problem(tree, names, note)
            if why:
                return why
    return None


def name_problems(tree, note, text):
    """Back-quoted names the code does not have."""
    found = []
    for line, is_code, span in segments(text):
        if is_code:
            why = problem(tree, span, note)
            if why:
                found.append("docs/%s:%d: `%s`: %s" % (note, line, span, why))
    return found


def written_name(function):
    """A function's name with its class (`SshProcess::start` for an inline
    `start` in the body of SshProcess)."""
    if "::" not in function.name and function.outer is not None and function.outer.kind != "namespace":
        return function.outer.name + "::" + function.name
    return function.name


def defines(name, files, code):
    """Whether `files` of `code` define `name` (`A::m` or `X`): a function's
    body, a class or namespace declared or its members defined, a name its
    class or namespace declares, a build target."""
    parts = name.rstrip("*").split("::")
    last = parts[-1]
    wanted = set(files)
    for function in code.functions:
        if function.path not in wanted:
            continue
        written = written_name(function).split("::")
        if written[-len(parts):] == parts:
            return True
        if len(parts) == 1 and len(written) > 1 and written[-2] == last:
            return True  # a class whose members the file defines
    for scopes in code.scopes.values():
        for scope in scopes:
            if scope.path not in wanted:
                continue
            if len(parts) == 1:
                if scope.name == last or (scope.kind == "namespace" and last in scope.declared):
                    return True
            elif scope.name == parts[-2] and last in scope.names:
                return True
    return len(parts) == 1 and any(path.endswith(("CMakeLists.txt", ".cmake")) and last in code.words_in.get(path, ())
                                   for path in files)


def beside_problems(tree, note, text):
    """Names written just before a path in parentheses that the path does not define."""
    items = segments(text)
    found = []
    for index in range(len(items) - 2):
        line, is_code, span = items[index]
        between, after = items[index + 1], items[index + 2]
        if not is_code or between[1] or not after[1] or between[2].strip() != "(":
            continue
        path = after[2].strip()
        name = code_name(span)
        if name is None or not looks_like_path(path) or "::" in path or not tree.path_known(path):
            continue
        if foreign(name) or name.lower() in NOT_OURS:
            continue
        if os.path.basename(path.rstrip("/")).split(".")[0] == name:
            continue  # a pair of files named by their stem (`KitLooks`)
        codes = tree.codes(note) if not path.startswith("tests/") else [tree.tests]
        if any(defines(name, tree.files_under(path, code), code) for code in codes):
            continue
        elsewhere = sorted({function.path for code in codes for function in code.functions
                            if written_name(function) == name or written_name(function).endswith("::" + name)})
        if not elsewhere:
            elsewhere = sorted({scope.path for code in codes for scope in code.scopes_named(name.split("::")[-1])})
        hint = "; it is defined in " + ", ".join(elsewhere[:3]) if elsewhere else ""
        found.append("docs/%s:%d: `%s` is written beside `%s`, which does not define it%s"
                     % (note, line, span, path, hint))
    return found


def table_column(text, first, column):
    """The line of the header of the table whose header row starts with
    `first`, and (line, cell) of each row's cell in `column`."""
    rows, index, header = [], None, 0
    for number, line in enumerate(text.split("\n"), 1):
        if line.startswith("| %s |" % first):
            index = [cell.strip() for cell in line.strip().strip("|").split("|")].index(column)
            header = number
            continue
        if index is None:
            continue
        if not line.startswith("|"):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) > index and not set(cells[index]) <= set("-: "):
            rows.append((number, cells[index]))
    return header, rows


def thread_problems(tree, note, text):
    """The Threads table against every thread and pool job the program starts."""
    header, rows = table_column(text, "Thread", "Started in")
    if not rows:
        return ["docs/%s: no Threads table with a \"Started in\" column" % note]
    listed = {}
    for line, cell in rows:
        for span in re.findall(r"`([^`]+)`", cell):
            name = code_name(span)
            if name and "::" in name and not foreign(name):
                listed.setdefault(name, line)
    starts = {}  # function -> (file, what it starts)
    for path, code in tree.code.files.items():
        if not path.endswith(code_outline.CPP_SUFFIXES) or not path.startswith(PROGRAM):
            continue
        for match in THREAD_START.finditer(code):
            function = tree.code.function_at(path, match.start())
            name = written_name(function) if function else "(outside any function)"
            starts.setdefault(name, (path, re.sub(r"[\s({]+$", "", match.group(0))))
    found = []
    for name, line in sorted(listed.items(), key=lambda each: each[1]):
        if not any(started == name or started.endswith("::" + name) for started in starts):
            found.append("docs/%s:%d: `%s` is listed as starting a thread, but starts none (no pool job, "
                         "std::thread or QThread in its body)" % (note, line, name))
    for name, (path, how) in sorted(starts.items()):
        if not any(name == each or name.endswith("::" + each) for each in listed):
            found.append("docs/%s:%d: the Threads table does not list `%s` (%s), which starts a thread (%s)"
                         % (note, header, name, path, how))
    return found


def signal_of(tree, span):
    """(class, signal) when a span names one of our signals, else None."""
    name = code_name(span)
    if name is None:
        return None
    parts = name.split("::")
    owners = tree.signals.get(parts[-1], set())
    if len(parts) > 1:
        return (parts[-2], parts[-1]) if parts[-2] in owners else None
    return (sorted(owners)[0], parts[-1]) if len(owners) == 1 else None


def tick_problems(tree, note, text):
    """The signals A5 says wake the window's tick against those the code
    connects to its wake (tickSoon)."""
    items = paragraph(segments(text), "A5. The window's tick.")
    if not items:
        return ["docs/%s: no paragraph \"A5. The window's tick.\"" % note]
    start = items[0][0]
    named = {}
    for line, is_code, span in items:
        signal = signal_of(tree, span) if is_code else None
        if signal:
            named.setdefault(signal, line)
    woken = {}
    for path, owner, signal, call in tree.connects:
        if re.search(r"\btickSoon\b", call):
            woken.setdefault((owner, signal), path)
    found = []
    for (owner, signal), line in sorted(named.items(), key=lambda each: each[1]):
        if (owner, signal) not in woken:
            found.append("docs/%s:%d: A5 names `%s::%s` as waking the tick, but no connect( makes it call tickSoon"
                         % (note, line, owner, signal))
    for (owner, signal), path in sorted(woken.items()):
        if (owner, signal) not in named:
            found.append("docs/%s:%d: A5 does not name `%s::%s`, which %s connects to the tick's wake (tickSoon)"
                         % (note, start, owner, signal, path))
    return found


def listening_problems(tree, note, text):
    """Signals "An idle window" says something sleeps on must be connected;
    one a sentence says the window does not listen to must not be, in the
    window's code."""
    items = segments(text)
    connected = {(owner, signal) for path, owner, signal, call in tree.connects}
    window = {(owner, signal) for path, owner, signal, call in tree.connects if path.startswith("ui/window/")}
    found = []
    for line, is_code, span in section(items, "An idle window"):
        signal = signal_of(tree, span) if is_code else None
        if signal and signal not in connected:
            found.append("docs/%s:%d: \"An idle window\" names `%s` as something a sleeper wakes on, but nothing "
                         "connects %s::%s" % (note, line, span, signal[0], signal[1]))
    sentence = []
    for line, is_code, piece_text in items:
        if is_code:
            sentence.append((line, piece_text))
            continue
        pieces = re.split(r"(?<=\.)\s", piece_text)
        for index, piece in enumerate(pieces):
            piece = re.sub(r"\s+", " ", piece)
            if "does not listen" in piece and "window" in piece:
                for at, name in sentence:
                    signal = signal_of(tree, name)
                    if signal in window:
                        found.append("docs/%s:%d: says the window does not listen to `%s`, but the window connects "
                                     "%s::%s" % (note, at, name, signal[0], signal[1]))
            if index < len(pieces) - 1:
                sentence = []
    return found


def ownership_tree(text):
    """(line, names, description, the parent's first name) of each entry of
    the indented tree under "## Ownership"."""
    entries = []
    inside = False
    stack = []  # (depth, first name)
    for number, line in enumerate(text.split("\n"), 1):
        if line.startswith("## "):
            if inside:
                break
            inside = line.strip() == "## Ownership"
            continue
        if not inside or not line.startswith("    ") or not line.strip():
            continue
        body = line[4:]
        marker = re.search(r"[├└]── ", body)
        if not marker and entries:
            continue  # a description going on from the line before
        depth = marker.end() if marker else 0
        parts = re.split(r"\s{2,}", body[depth:].strip(), maxsplit=1)
        name_part, description = parts[0], (parts[1].strip() if len(parts) > 1 else "")
        names = [word for word in re.findall(IDENTIFIER, re.sub(r"\([^)]*\)", "", name_part))
                 if word[0].isupper() or word in ("qMain", "runWindow")]
        while stack and stack[-1][0] >= depth:
            stack.pop()
        entries.append((number, names, description, stack[-1][1] if stack else None))
        if names:
            stack.append((depth, names[0]))
    return entries


def ownership_problems(tree, note, text):
    """The ownership tree: its classes exist, a "member" is a member of the
    class above it, and every collaborator the window makes (`m_… = new X(`)
    is in it."""
    entries = ownership_tree(text)
    if not entries:
        return ["docs/%s: no ownership tree under \"## Ownership\"" % note]
    code = tree.code
    found = []
    named = set()
    for line, names, description, parent in entries:
        for name in names:
            named.add(name)
            if FOREIGN_OWNER.match(name):
                continue
            if not code.scopes_named(name) and not (name[0].islower() and code.has_word(name)):
                found.append("docs/%s:%d: the ownership tree names %s, which is no class of the code"
                             % (note, line, name))
            elif description.startswith("member") and parent and code.scopes_named(parent) \
                    and name not in code.members(parent):
                found.append("docs/%s:%d: the ownership tree makes %s a member of %s, which has none"
                             % (note, line, name, parent))
    for path, source in sorted(code.files.items()):
        if not re.fullmatch(r"ui/window/Window\w*\.cpp", path):
            continue
        for member, name in re.findall(r"\b(m_\w+)\s*=\s*new\s+(" + IDENTIFIER + r")\s*\(", source):
            if name not in named:
                found.append("docs/%s:%d: the ownership tree leaves out %s, which the window makes its own (%s, "
                             "%s)" % (note, entries[0][0], name, member, path))
    return found


# What each note is held to, beyond its names.
CHECKS = [name_problems, beside_problems]
ARCHITECTURE_CHECKS = [thread_problems, tick_problems, listening_problems, ownership_problems]


def notes():
    return sorted(name for name in os.listdir(DOCS) if name.endswith(".md"))


def read_note(name):
    with open(os.path.join(DOCS, name), encoding="utf-8") as handle:
        return handle.read()
