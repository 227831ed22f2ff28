#!/usr/bin/env python3
"""What a blind user hears: Orca, the screen reader itself, on the accessibility bus of this
run's own D-Bus session, against the program on a virtual display of its own, walked by the
keyboard alone. What Orca would say is read from its debug output (its "SPEECH OUTPUT" lines;
no speech server is needed). Run under dbus-run-session; exits 77 (skipped) where Orca, Xvfb,
xdotool, the accessibility bus or pyatspi is missing.

Shows, in Dutch and then (changed by the keyboard on the language picker) in English: each
picker is heard with its label and its item, each port field with its label and number, each
button by its name; Down on a closed picker is heard as the new item, Return on a picker starts
nothing; Return on "Start server" starts the server, and the new state is heard without the focus
moving to it."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
# Its checks at import skip the run where Xvfb, pyatspi or the accessibility bus is missing.
import screen_reader_tree as tree  # noqa: E402

ORCA = shutil.which("orca") or "/usr/bin/orca"
if not os.path.exists(ORCA):
    print("orca is not installed (scripts/deps.sh --tests)")
    sys.exit(SKIP)
for tool in ("xdotool", "xdpyinfo"):
    if not shutil.which(tool):
        print("%s is not installed (scripts/deps.sh --tests)" % tool)
        sys.exit(SKIP)

check = tree.check
wait_for = tree.wait_for

# Orca writes its debug output through a buffer; this runs it with that file line-buffered, so
# each line can be read as soon as it is said. Orca also refuses to start while any other Orca of
# this user runs, on any bus (it asks pgrep): another test's Orca, on a bus of its own, is no
# other screen reader of this session, so this one does not ask.
ORCA_LINE_BUFFERED = r"""
import builtins, runpy, subprocess, sys
path = sys.argv[1]
plain_open = builtins.open
def line_buffered(file, mode="r", *args, **kwargs):
    if file == path and "w" in mode:
        return plain_open(file, mode, 1, encoding="utf-8")
    return plain_open(file, mode, *args, **kwargs)
builtins.open = line_buffered
plain_popen = subprocess.Popen
def no_other_orcas(command, *args, **kwargs):
    if isinstance(command, str) and command.startswith("pgrep ") and "-x orca" in command:
        command = "true"
    return plain_popen(command, *args, **kwargs)
subprocess.Popen = no_other_orcas
sys.argv = [sys.argv[2]] + sys.argv[3:]
runpy.run_path(sys.argv[0], run_name="__main__")
"""

SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*)'\s*[\[{]")
# Orca's echo of a key, not what it says of the window.
KEY_ECHO = re.compile(r"^(tab|left shift|shift|return|down|up|escape) $", re.IGNORECASE)


class Orca:
    def __init__(self, log_path):
        self.log_path = log_path
        self.read_upto = 0

    def said(self):
        """Everything Orca said so far, one entry per utterance, key echoes left out."""
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
        except OSError:
            return []
        spoken = []
        for line in lines:
            match = SPOKEN.search(line)
            if match and not KEY_ECHO.match(match.group(1)):
                spoken.append(match.group(1))
        return spoken

    def mark(self):
        self.read_upto = len(self.said())

    def since_mark(self, settle=0.6, seconds=10):
        """What Orca said since mark(), once it has said something and then nothing for `settle`
        seconds (or the deadline passed)."""
        last = [None, 0.0]

        def settled():
            now = self.said()[self.read_upto:]
            if now != last[0]:
                last[0], last[1] = now, time.monotonic()
                return None
            return now if now and time.monotonic() - last[1] >= settle else None

        return wait_for(settled, seconds) or self.said()[self.read_upto:]

    def until(self, pattern, seconds=20):
        """Waits until Orca says something matching `pattern` since mark(); returns it."""
        expression = re.compile(pattern)

        def heard():
            for said in self.said()[self.read_upto:]:
                if expression.search(said):
                    return said
            return None

        return wait_for(heard, seconds)


def key(*names):
    subprocess.run(["xdotool", "key", "--clearmodifiers"] + list(names), timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def walk(orca, labels_of_first, limit=16):
    """Presses Tab until the focus is back on the first control; returns what Orca said at each
    focus, in order."""
    heard = []
    for _ in range(limit):
        orca.mark()
        key("Tab")
        said = " | ".join(orca.since_mark())
        heard.append(said)
        if labels_of_first in said:
            break
    return heard


def heard_at(heard, *parts):
    """Whether one focus's speech holds every part."""
    return any(all(part in said for part in parts) for said in heard)


def focus(orca, wanted, limit=16):
    """Presses Tab until Orca says `wanted` at the focus; returns whether it did."""
    for _ in range(limit):
        orca.mark()
        key("Tab")
        if wanted in " | ".join(orca.since_mark()):
            return True
    return False


def check_window(heard, texts, participants, administration):
    language = texts["language"]
    check(heard_at(heard, texts["Taal"] + " combo box", language),
          "%s: the language picker is heard with its label and item" % language)
    check(heard_at(heard, texts["Netwerk"] + " combo box", texts["Alle lokale netwerken"]),
          "%s: the network picker is heard with its label and item" % language)
    check(heard_at(heard, texts["Deelnemerspoort"] + " text", str(participants)),
          "%s: the participant port is heard with its label and number" % language)
    check(heard_at(heard, texts["Beheerpoort"] + " text", str(administration)),
          "%s: the admin port is heard with its label and number" % language)
    for button in (texts["Start server"], texts["Open serverlog"]):
        check(heard_at(heard, button + " push button"),
              "%s: the button is heard by its name: %s" % (language, button))


DUTCH = {
    "language": "Nederlands", "Taal": "Taal", "Netwerk": "Netwerk",
    "Alle lokale netwerken": "Alle lokale netwerken",
    "Alleen deze computer": "Alleen deze computer", "Deelnemerspoort": "Deelnemerspoort",
    "Beheerpoort": "Beheerpoort", "Start server": "Start server",
    "Open serverlog": "Open serverlog", "running": "● Server actief",
    "stopped": "● Server gestopt", "Stop server": "Stop server",
}
ENGLISH = {
    "language": "English", "Taal": "Language", "Netwerk": "Network",
    "Alle lokale netwerken": "All local networks",
    "Alleen deze computer": "This computer only", "Deelnemerspoort": "Participant port",
    "Beheerpoort": "Admin port", "Start server": "Start server",
    "Open serverlog": "Open server log", "running": "● Server running",
    "stopped": "● Server stopped", "Stop server": "Stop server",
}


def main(program):
    home = tempfile.mkdtemp(prefix="velkora-orca-")
    os.chmod(home, 0o700)
    held = []
    children = []
    try:
        read_end, write_end = os.pipe()
        display = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0",
             "1366x900x24"], pass_fds=(write_end,),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        children.append(display)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not check(bool(number), "Xvfb gave a display"):
            return
        os.environ["DISPLAY"] = ":" + number
        if not check(bool(wait_for(lambda: subprocess.run(
                ["xdpyinfo"], stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL).returncode == 0, 30)),
                "the display :%s answers" % number):
            return
        os.environ.update({
            "HOME": home, "XDG_RUNTIME_DIR": home,
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "GSETTINGS_BACKEND": "memory",
            "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "LANGUAGE": "nl",
        })
        # A window manager gives the window the keyboard as a desktop does.
        if shutil.which("openbox"):
            children.append(subprocess.Popen(["openbox", "--sm-disable"],
                                             stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL))
        children.append(subprocess.Popen([tree.BUS_LAUNCHER, "--launch-immediately"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

        if not check(bool(wait_for(tree.accessibility_bus_answers, 60)), "the accessibility bus answers"):
            return

        data = os.path.join(home, "velkora")
        os.makedirs(data)
        os.makedirs(os.path.join(home, "config", "Velkora"))
        with open(os.path.join(home, "config", "Velkora", "Velkora.conf"), "w") as f:
            f.write("[General]\nVelkoraLanguage=nl\n")
        participants, administration = tree.reserve_port(held), tree.reserve_port(held)
        with open(os.path.join(data, "server-config.json"), "w") as f:
            json.dump({"port": participants, "adminPort": administration, "host": "0.0.0.0"}, f)
        environment = dict(os.environ)
        environment.update({"VELKORA_DATA_DIR": data, "QT_QPA_PLATFORM": "xcb",
                            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
        errors = open(os.path.join(home, "velkora.err"), "w+")
        app = None
        for _ in range(5):
            app = subprocess.Popen([program], env=environment, stdout=subprocess.DEVNULL,
                                   stderr=errors)
            try:
                app.wait(3)
            except subprocess.TimeoutExpired:
                break
            # Seen on a loaded machine: the first connection to a new display refused.
            errors.seek(0)
            if "could not connect to display" not in errors.read():
                break
            errors.seek(0)
            errors.truncate()
        children.append(app)
        seen = wait_for(lambda: app.poll() is not None or tree.seen_on_the_bus(), 90)
        if not check(bool(seen) and app.poll() is None, "Velkora is on the accessibility bus"):
            errors.seek(0)
            print(errors.read()[-2000:])
            return

        log = os.path.join(home, "orca.out")
        # No speech server: SPEECHD_CMD cannot start one, and Orca logs what it would say.
        orca_environment = dict(os.environ)
        # Orca itself speaks English: its role names are what the checks look for.
        orca_environment.update({"LANGUAGE": "en", "SPEECHD_CMD": "/bin/false",
                                 "SPEECHD_ADDRESS": "unix_socket:" + os.path.join(home, "no")})
        orca_errors = open(os.path.join(home, "orca.err"), "w+")
        orca_process = subprocess.Popen(
            [sys.executable, "-c", ORCA_LINE_BUFFERED, log, ORCA, "--user-prefs",
             os.path.join(home, "orca"), "--disable", "braille", "--debug-file", log],
            env=orca_environment, stdout=subprocess.DEVNULL, stderr=orca_errors)
        children.append(orca_process)
        orca = Orca(log)
        if not check(bool(orca.until(r"^Screen reader on", 60)), "Orca runs"):
            orca_errors.seek(0)
            print("Orca %s: %s" % ("runs" if orca_process.poll() is None else "ended",
                                   orca_errors.read()[-2000:]))
            return

        def activate():
            subprocess.run(["xdotool", "search", "--name", "^Velkora Server$", "windowactivate",
                            "--sync"], timeout=30, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            return orca.until(r"Velkora Server frame|combo box|push button", 3)

        if not check(bool(wait_for(activate, 30)), "the status window has the keyboard"):
            return

        # What was said as the window got the keyboard: its first focus.
        opened = " | ".join(orca.since_mark())
        check(opened.endswith("Start server push button."),
              "the window opens with the focus on Start (heard: %r)" % opened)
        for texts in (DUTCH, ENGLISH):
            language = texts["language"]
            heard = ([opened] if texts is DUTCH else []) + walk(orca, texts["Taal"] + " combo box")
            print("%s, heard at each Tab:\n  %s" % (language, "\n  ".join(heard)))
            check_window(heard, texts, participants, administration)
            if texts is DUTCH:
                # The walk ends on the language picker; Down chooses the next language.
                orca.mark()
                key("Down")
                check(bool(orca.until(r"^English", 10)), "Down on the language picker is heard")

        # The picker by keyboard: the new item heard; Return opens the list and starts nothing.
        if check(focus(orca, ENGLISH["Netwerk"] + " combo box"), "Tab reaches the network picker"):
            orca.mark()
            key("Down")
            check(bool(orca.until(re.escape(ENGLISH["Alleen deze computer"]), 10)),
                  "Down on the closed picker is heard as its new item")
            orca.mark()
            key("Up")
            check(bool(orca.until(re.escape(ENGLISH["Alle lokale netwerken"]), 10)),
                  "Up is heard as the item before")
            orca.mark()
            key("Return")
            said = orca.since_mark(settle=1.0, seconds=5)
            check(not any("Server" in s and ("running" in s or "Please wait" in s) for s in said),
                  "Return on the picker starts nothing (heard: %r)" % said)
            key("Escape")
        if check(focus(orca, ENGLISH["Start server"] + " push button"), "Tab reaches Start"):
            orca.mark()
            key("Return")
            state = orca.until(re.escape(ENGLISH["running"]), 60)
            check(bool(state), "after Return on Start the new state is heard: %r" % state)
            if state:
                # The share picker is offered while the server runs.
                heard = walk(orca, ENGLISH["Stop server"] + " push button")
                print("running, heard at each Tab:\n  %s" % "\n  ".join(heard))
                check(any(re.search(r"Share local link via combo box\. \| \S", said)
                          for said in heard),
                      "the share picker is heard with its label and item")
                orca.mark()
                key("Return")
                state = orca.until(re.escape(ENGLISH["stopped"]), 60)
                check(bool(state), "after Return on Stop the new state is heard: %r" % state)
        print("Orca said, from the start:\n  " + "\n  ".join(orca.said()))
    finally:
        tree.clean_up(children, held, home)


if __name__ == "__main__":
    program = sys.argv[sys.argv.index("--program") + 1]
    main(program)
    if tree.failures:
        print("%d failed" % len(tree.failures))
        sys.exit(1)
    print("every check passed")
