"""What the source tree defines, read the way the notes' tests need it: the
words of its code without its comments and strings, the strings apart, and an
outline of every C++ file (classes with the names declared in their bodies and
their bases, namespaces, function definitions with their bodies, the signals
of each class). Not a C++ parser: braces, parentheses and a few keywords are
enough to tell a class's own declarations from a parameter's name, a function
body or a comment, which is what the notes are checked against."""

import os
import re

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir))
# The program's code; the tests are code too, but the notes about the program
# must not be proven by them.
CODE = ["app", "bench", "cmake", "core", "mcp", "platform", "scripts", "ui", "CMakeLists.txt"]
TESTS = ["tests"]
OTHER = ["assets"]
SKIPPED_DIRS = {"node_modules", "__pycache__", ".git", "build"}
MAX_FILE = 4 * 1024 * 1024

IDENTIFIER = r"[A-Za-z_][A-Za-z0-9_]*"
WORD = re.compile(IDENTIFIER)
CPP_SUFFIXES = (".cpp", ".h", ".mm", ".c")
HASH_COMMENTS = (".cmake", ".txt", ".py", ".sh", ".supp", ".in", ".desktop")
SLASH_COMMENTS = (".js", ".mjs", ".ts")

# A C++ comment, string or character literal; kept apart from the code.
CPP_LITERALS = re.compile(
    r"""(?P<line>//[^\n]*)"""
    r"""|(?P<block>/\*.*?\*/)"""
    r"""|(?P<raw>(?:u8|[uUL])?R"(?P<delim>[^(\s"\\]{0,16})\((?P<rawtext>.*?)\)(?P=delim)")"""
    r"""|(?P<string>(?:u8|[uUL])?"(?P<text>(?:\\.|[^"\\\n])*)")"""
    r"""|(?P<char>'(?:\\[^'\n]{1,10}|[^'\\\n]{1,4})')""",
    re.S)
HASH_LITERALS = re.compile(r"""(?P<line>(?:^|(?<=\s))#[^\n]*)|(?P<string>"(?P<text>(?:\\.|[^"\\\n])*)")""", re.M)
SLASH_LITERALS = re.compile(
    r"""(?P<line>//[^\n]*)|(?P<block>/\*.*?\*/)|(?P<string>(?P<q>["'`])(?P<text>(?:\\.|(?!(?P=q))[^\\\n])*)(?P=q))""",
    re.S)

TOKEN = re.compile(r"(?P<number>\d[\w.']*)|(?P<id>" + IDENTIFIER + r")|(?P<scope>::)|(?P<open>[{(\[])"
                   r"|(?P<close>[})\]])|(?P<semi>;)|(?P<colon>:)|(?P<tilde>~)|(?P<eq>=)|(?P<comma>,)|(?P<lt><)|(?P<gt>>)")
CLASS_KEYS = {"class", "struct", "union", "enum"}
ACCESS = {"public", "private", "protected", "Q_SLOTS", "slots"}
SIGNAL_LABELS = {"Q_SIGNALS", "signals"}
NOT_FUNCTIONS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype", "alignof", "static_assert",
                 "noexcept", "requires", "operator"}


def strip(text, pattern, strings):
    """The text with comments blanked (newlines kept) and strings emptied; each
    string's contents appended to `strings`."""
    def replace(match):
        groups = match.groupdict()
        whole = match.group(0)
        if groups.get("line") is not None or groups.get("block") is not None:
            return re.sub(r"[^\n]", " ", whole)
        if groups.get("raw") is not None:
            strings.append(match.group("rawtext"))
            return '""' + "\n" * whole.count("\n")
        if groups.get("string") is not None:
            strings.append(match.group("text"))
            return '""'
        return "' '"
    return pattern.sub(replace, text)


class Scope:
    """A class, struct or union (`kind` "class"), an enum, or a namespace."""

    def __init__(self, kind, name, path, outer):
        self.kind = kind
        self.name = name
        self.path = path
        self.outer = outer  # the enclosing Scope, or None
        # Every name at the scope's own level: its members, their types, its
        # enumerators; not what parameters, bodies and initializers hold.
        self.names = set()
        # What a namespace's declarations declare at its level: a function, a
        # variable or constant, an alias; not a class named ahead of its body.
        self.declared = set()
        self.bases = []
        self.signals = set()


class Function:
    """A function defined with its body: `name` as written (`Channel::open`),
    the scope it is defined in, and where its body starts and ends in its
    file's stripped text."""

    def __init__(self, name, path, outer, start):
        self.name = name
        self.path = path
        self.outer = outer
        self.start = start
        self.end = None


def function_name(tokens):
    """The (qualified) name before a declaration's first top-level
    parenthesis, or None when it declares no function."""
    depth = 0
    for index, (kind, text) in enumerate(tokens):
        if kind == "lt":
            depth += 1
        elif kind == "gt":
            depth = max(0, depth - 1)
        elif kind == "eq" and depth == 0:
            return None
        elif kind == "open" and text == "(" and depth == 0:
            parts, at = [], index - 1
            while at >= 0 and tokens[at][0] == "id":
                parts.append(tokens[at][1])
                at -= 1
                if at >= 0 and tokens[at][0] == "tilde":
                    parts[-1] = "~" + parts[-1]
                    at -= 1
                if at >= 0 and tokens[at][0] == "scope":
                    at -= 1
                    continue
                break
            if not parts or parts[0].lstrip("~") in NOT_FUNCTIONS:
                return None
            if at >= 0 and tokens[at] == ("id", "operator"):
                return None
            return "::".join(reversed(parts))
    return None


def declared_name(tokens):
    """What a namespace-level declaration ending in ";" or a brace declares,
    or None for a class named ahead of its body, a friend or a using of
    another's name."""
    ids = [text for kind, text in tokens if kind == "id"]
    if not ids or ids[0] in ("friend", "class", "struct", "union", "enum", "namespace", "template"):
        return None
    if ids[0] == "using":
        before = []
        for kind, text in tokens:
            if kind == "eq":
                return before[-1] if before else None
            if kind == "id":
                before.append(text)
        return None
    name = function_name(tokens)
    if name:
        return name.split("::")[-1]
    last = None
    for kind, text in tokens:
        if kind in ("eq", "colon") or (kind == "open" and text in "[{("):
            break
        if kind == "id":
            last = text
    return last


def class_head(tokens):
    """(key, name parts, bases) when the tokens open a class or enum body."""
    depth = 0
    for index, (kind, text) in enumerate(tokens):
        if kind == "lt":
            depth += 1
            continue
        if kind == "gt":
            depth = max(0, depth - 1)
            continue
        if kind != "id" or text not in CLASS_KEYS or depth:
            continue
        rest = tokens[index + 1:]
        if any(each == ("open", "(") for each in rest):
            return None
        at = 0
        while at < len(rest) and rest[at][0] == "id" and rest[at][1] in ("class", "struct"):
            at += 1
        names = []
        while at < len(rest) and rest[at][0] == "id" and rest[at][1] != "final":
            names.append(rest[at][1])
            at += 1
            if at < len(rest) and rest[at][0] == "scope":
                at += 1
                continue
            break
        if at < len(rest) and rest[at] == ("id", "final"):
            at += 1
        bases = []
        if at < len(rest) and rest[at][0] == "colon":
            angle, current = 0, []
            for kind_b, text_b in rest[at + 1:]:
                if kind_b == "lt":
                    angle += 1
                elif kind_b == "gt":
                    angle -= 1
                elif kind_b == "comma" and angle == 0:
                    bases.extend(current[-1:])
                    current = []
                elif kind_b == "id" and angle == 0 and text_b not in ("public", "private", "protected", "virtual"):
                    current.append(text_b)
            bases.extend(current[-1:])
        return text, names, bases
    return None


def namespace_head(tokens):
    """The names of a namespace the tokens open ([""] for an anonymous one), or None."""
    ids = [text for kind, text in tokens if kind == "id"]
    if "namespace" not in ids:
        return None
    return [each for each in ids[ids.index("namespace") + 1:] if each != "inline"] or [""]


def outline(path, code):
    """The scopes and function definitions of one stripped C++ file."""
    scopes, functions = [], []
    # ("scope", Scope) for a class, enum or namespace body; ("block",
    # Function or None) for any other brace; ("paren", None) for ( and [.
    stack = []
    head = []  # the tokens of the declaration being read at the current level
    in_signals = {}  # Scope -> whether its current section declares signals

    def declaration_level():
        return None if stack and stack[-1][0] != "scope" else (stack[-1][1] if stack else False)

    for match in TOKEN.finditer(code):
        kind = match.lastgroup
        text = match.group(0)
        if kind == "number":
            continue
        level = declaration_level()
        owner = level or None
        if kind == "open" and text == "{":
            if level is None:
                stack.append(("block", None))
                continue
            names = namespace_head(head)
            klass = None if names is not None else class_head(head)
            if names is not None:
                scope = owner
                for name in names:
                    scope = Scope("namespace", name, path, scope)
                    scopes.append(scope)
                stack.append(("scope", scope))
            elif klass is not None:
                key, parts, bases = klass
                outer = owner
                for qualifier in parts[:-1]:
                    outer = Scope("class", qualifier, path, outer)
                scope = Scope("enum" if key == "enum" else "class", parts[-1] if parts else "", path, outer)
                scope.bases = bases
                scopes.append(scope)
                stack.append(("scope", scope))
            else:
                name = function_name(head)
                function = Function(name, path, owner, match.end()) if name else None
                if function:
                    functions.append(function)
                if owner is not None and owner.kind == "namespace":
                    declared = declared_name(head)
                    if declared:
                        owner.declared.add(declared)
                stack.append(("block", function))
            head = []
            continue
        if kind == "open":
            if level is not None:
                head.append((kind, text))
            stack.append(("paren", None))
            continue
        if kind == "close":
            if not stack:
                continue
            popped, value = stack.pop()
            if isinstance(value, Function):
                value.end = match.start()
            if text == "}":
                head = []
            elif declaration_level() is not None:
                head.append((kind, text))
            continue
        if level is None:
            continue
        if kind == "semi":
            if owner is not None and owner.kind == "namespace":
                declared = declared_name(head)
                if declared:
                    owner.declared.add(declared)
            if owner is not None and in_signals.get(owner):
                name = function_name(head)
                if name:
                    owner.signals.add(name.split("::")[-1])
            head = []
            continue
        if kind == "colon" and owner is not None and owner.kind == "class" and head:
            label = [t for k, t in head if k == "id"]
            if label and (label[-1] in ACCESS or label[-1] in SIGNAL_LABELS):
                in_signals[owner] = label[-1] in SIGNAL_LABELS
                head = []
                continue
        if kind == "id" and owner is not None:
            owner.names.add(text)
        head.append((kind, text))
    return scopes, functions


def tree_files(tops):
    for top in tops:
        path = os.path.join(ROOT, top)
        if os.path.isfile(path):
            yield path
            continue
        for folder, dirs, files in os.walk(path):
            dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS)
            for name in sorted(files):
                yield os.path.join(folder, name)


class Code:
    """One part of the tree (the program's code, or its tests) as the notes'
    checks read it."""

    def __init__(self, tops):
        self.files = {}  # relative path -> stripped text
        self.words = set()
        self.words_in = {}  # relative path -> its words
        self.strings = set()  # every word of every string
        self.whole_strings = set()
        self.scopes = {}  # name -> [Scope]
        self.functions = []
        self.made = []  # (prefix, words) of names CMake makes (`bench_core_${name}`)
        for path in tree_files(tops):
            relative = os.path.relpath(path, ROOT)
            if os.path.getsize(path) > MAX_FILE or relative.endswith(".md"):
                continue
            with open(path, "rb") as handle:
                raw = handle.read()
            if b"\0" in raw:
                continue
            text = raw.decode("utf-8", "ignore")
            strings = []
            if relative.endswith(CPP_SUFFIXES):
                code = strip(text, CPP_LITERALS, strings)
            elif relative.endswith(HASH_COMMENTS) or os.path.basename(relative) in ("CMakeLists.txt",) \
                    or text.startswith("#!"):
                code = strip(text, HASH_LITERALS, strings)
                # A script's or CMake's strings are commands and names.
                code += "\n" + "\n".join(strings)
            elif relative.endswith(SLASH_COMMENTS):
                code = strip(text, SLASH_LITERALS, strings)
            else:
                code = text
            self.files[relative] = code
            words = set(WORD.findall(code))
            self.words_in[relative] = words
            self.words |= words
            for each in strings:
                self.whole_strings.add(each)
                self.strings.update(WORD.findall(each))
            if relative.endswith(CPP_SUFFIXES):
                scopes, functions = outline(relative, code)
                for scope in scopes:
                    if scope.name:
                        self.scopes.setdefault(scope.name, []).append(scope)
                self.functions.extend(functions)
            if relative.endswith(("CMakeLists.txt", ".cmake")):
                folder = os.path.dirname(path)
                subjects = {re.sub(r"(Test|Bench)?\..*$", "", name).lower() for name in os.listdir(folder)}
                for prefix in set(re.findall(r"(" + IDENTIFIER + r")_\$\{", code)):
                    self.made.append((prefix + "_", words | subjects))

    def has_word(self, word):
        if word.endswith("*"):
            prefix = word[:-1]
            return any(each.startswith(prefix) for each in self.words)
        if word in self.words:
            return True
        return any(word.startswith(prefix) and word[len(prefix):] in rest for prefix, rest in self.made)

    def scopes_named(self, name):
        return self.scopes.get(name, [])

    def members(self, name, seen=None):
        """Every name the classes, enums or namespaces called `name` declare,
        their bases' included."""
        seen = set() if seen is None else seen
        if name in seen:
            return set()
        seen.add(name)
        found = set()
        for scope in self.scopes_named(name):
            found |= scope.names
            for base in scope.bases:
                found |= self.members(base, seen)
        return found

    def signals(self):
        """(class name, signal) of every signal declared."""
        for name, scopes in self.scopes.items():
            for scope in scopes:
                for signal in scope.signals:
                    yield name, signal

    def function_at(self, path, offset):
        """The innermost function defined in `path` whose body holds `offset`."""
        best = None
        for function in self.functions:
            if function.path == path and function.end is not None and function.start <= offset <= function.end:
                if best is None or function.start > best.start:
                    best = function
        return best
