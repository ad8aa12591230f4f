#!/usr/bin/env python3
"""Records what a program writes to an 80x24 pseudo-terminal, for the
terminal's comparison with libvterm. Each capture is a list of steps: wait
until the program has been quiet a while, mark that point (the comparison
looks at the screen there), type keys. Writes NAME.bytes (everything the
program wrote) and NAME.marks (the byte offsets of the marks, one a line).

    record.py NAME [NAME...]     record the named captures (see CAPTURES)
    record.py --list

The program runs with TERM=xterm-256color in C.UTF-8, as an SSH host would
see the terminal. Nothing answers what the program asks the terminal (a
cursor position report, device attributes): the programs recorded do not
wait for answers.
"""
import fcntl
import os
import pty
import select
import signal
import struct
import sys
import termios
import time

COLS, ROWS = 80, 24
HERE = os.path.dirname(os.path.abspath(__file__))


def numbered(path, count, prefix="line"):
    with open(path, "w") as f:
        for i in range(1, count + 1):
            f.write(f"{prefix} {i}: the quick brown fox jumps over the lazy dog\n")


def setup_files(work):
    numbered(os.path.join(work, "page.txt"), 300)
    numbered(os.path.join(work, "code.txt"), 400, "code")


Q = 0.6  # quiet seconds that count as "drawn"

CAPTURES = {
    "dialog-menu": {
        "cmd": "dialog --title '设置' --menu 'Pick one 选择:' 15 50 6 1 'first item' 2 '第二项' 3 third 4 fourth",
        "steps": [("mark",), ("send", b"\x1b[B"), ("mark",), ("send", b"\x1b[B"), ("mark",), ("send", b"\r")],
    },
    "dialog-gauge": {
        "cmd": "(for i in 10 40 70 100; do echo $i; sleep 0.3; done) | dialog --gauge 'Installing' 8 60 0",
        "steps": [("mark",)],
    },
    "dialog-yesno": {
        "cmd": "dialog --colors --yesno '\\Z1Reboot\\Zn the board now?' 7 40",
        "steps": [("mark",), ("send", b"\t"), ("mark",), ("send", b"\r")],
    },
    "whiptail-menu": {
        "cmd": "whiptail --title 'Board setup' --menu 'Choose an interface' 16 60 5 eth0 wired wlan0 wireless usb0 gadget",
        "steps": [("mark",), ("send", b"\x1b[B"), ("mark",), ("send", b"\t"), ("mark",), ("send", b"\x1b")],
    },
    "whiptail-checklist": {
        "cmd": "whiptail --checklist 'Services' 15 50 4 ssh '' ON ntp '' OFF cron '' ON",
        "steps": [("mark",), ("send", b" "), ("mark",), ("send", b"\x1b")],
    },
    "apt-progress": {
        "cmd": "apt-get install -y --reinstall -o Dpkg::Progress-Fancy=1 -o APT::Color=1 "
               "/var/cache/apt/archives/vttest_2.7+20221229-1_amd64.deb",
        "steps": [("mark",)],
        "quiet": 3.0,
        # Too quick for a person to look at a settled screen: the marks are
        # after each time the progress line was drawn.
        "mark_after": b"] \x1b8",
        # Notes about this machine's sources that follow are left out.
        "end_after": b"\x1b[1A\x1b[J",
    },
    "vim-split": {
        "cmd": "vim -u NONE -i NONE -N -c 'set nocompatible' -c 'syntax off' -c 'split' -c 'wincmd j' page.txt",
        "steps": [("mark",), ("send", b"40j"), ("mark",), ("send", b"\x06"), ("mark",), ("send", b"\x06"),
                  ("mark",), ("send", b"\x17k"), ("send", b"\x05\x05\x05"), ("mark",), ("send", b":qa!\r")],
    },
    "tmux": {
        "cmd": "tmux -f /dev/null -L vnrecord new-session "
               "'for i in $(seq 1 60); do echo \"output $i\"; sleep 0.02; done; sleep 1.5'",
        "steps": [("mark",)],
        "quiet": 1.0,
    },
    "mc": {
        "cmd": "HOME=$PWD mc -u --nosubshell .",
        "steps": [("mark",), ("send", b"\x1b[B\x1b[B"), ("mark",), ("send", b"\t"), ("mark",), ("send", b"\x1b[21~"),
                  ("mark",), ("send", b"\r")],
    },
    "htop": {
        "cmd": "HOME=$PWD htop -d 100 -p $$",
        "steps": [("mark",), ("send", b"q")],
        "quiet": 1.5,
    },
    "less": {
        "cmd": "less page.txt",
        "steps": [("mark",), ("send", b" "), ("mark",), ("send", b"jjj"), ("mark",), ("send", b"/fox 120\r"),
                  ("mark",), ("send", b"q")],
    },
    "tput-csr": {
        "cmd": "tput clear; tput cup 0 0; echo header; tput cup 23 0; printf 'status line'; tput csr 2 20;"
               " tput cup 20 0; for i in $(seq 1 40); do echo scrolled $i; done; tput cup 5 0; tput ri;"
               " tput ri; tput cup 2 0; tput ri; echo top; tput csr 0 23; tput cup 22 0; echo done",
        "steps": [("mark",)],
    },
    "vttest-1": {
        "cmd": "vttest",
        "steps": [("send", b"\r"), ("send", b"1\r")] + [("mark",), ("send", b"\r")] * 6 + [("mark",), ("send", b"0\r")],
    },
    "vttest-2": {
        "cmd": "vttest",
        "steps": [("send", b"\r"), ("send", b"2\r")] + [("mark",), ("send", b"\r")] * 14 + [("mark",), ("send", b"0\r")],
    },
    "vttest-3": {
        "cmd": "vttest",
        "steps": [("send", b"\r"), ("send", b"3\r"), ("mark",), ("send", b"\r"), ("mark",), ("send", b"0\r")],
    },
    "vttest-8": {
        "cmd": "vttest",
        "steps": [("send", b"\r"), ("send", b"8\r")] + [("mark",), ("send", b"\r")] * 14 + [("mark",), ("send", b"0\r")],
    },
}


def read_quiet(fd, quiet, out, limit=30.0):
    start = time.monotonic()
    last = time.monotonic()
    while time.monotonic() - start < limit:
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                data = os.read(fd, 65536)
            except OSError:
                return False
            if not data:
                return False
            out.extend(data)
            last = time.monotonic()
        elif time.monotonic() - last >= quiet:
            return True
    return True


def record(name, how, work):
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(work)
        os.environ.update({"TERM": "xterm-256color", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8",
                           "COLUMNS": str(COLS), "LINES": str(ROWS)})
        os.environ.pop("TMUX", None)
        os.execv("/bin/sh", ["sh", "-c", how["cmd"]])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
    os.kill(pid, signal.SIGWINCH)
    out = bytearray()
    marks = []
    quiet = how.get("quiet", Q)
    for step in how["steps"]:
        read_quiet(fd, quiet, out)
        if step[0] == "mark":
            marks.append(len(out))
        elif step[0] == "send":
            os.write(fd, step[1])
    # Whatever it writes on its way out.
    read_quiet(fd, quiet, out, 10.0)
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    os.waitpid(pid, 0)
    end = how.get("end_after")
    if end and out.find(end) >= 0:
        del out[out.find(end) + len(end):]
        marks = [m for m in marks if m < len(out)]
    marks.append(len(out))
    pattern = how.get("mark_after")
    if pattern:
        at = out.find(pattern)
        while at >= 0:
            marks.append(at + len(pattern))
            at = out.find(pattern, at + 1)
        marks = sorted(set(marks))
    with open(os.path.join(HERE, name + ".bytes"), "wb") as f:
        f.write(out)
    with open(os.path.join(HERE, name + ".marks"), "w") as f:
        f.write("".join(f"{m}\n" for m in marks))
    print(f"{name}: {len(out)} bytes, marks {marks}")


def main():
    names = sys.argv[1:]
    if names == ["--list"]:
        print("\n".join(CAPTURES))
        return
    import tempfile
    with tempfile.TemporaryDirectory() as work:
        setup_files(work)
        for name in names or list(CAPTURES):
            record(name, CAPTURES[name], work)


if __name__ == "__main__":
    main()
