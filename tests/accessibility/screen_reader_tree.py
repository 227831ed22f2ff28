#!/usr/bin/env python3
"""The status window and the QR window as a screen reader meets them: the program itself on a
virtual display of its own (Xvfb), read through the AT-SPI accessibility bus with pyatspi (the
library screen readers are written with). Run under dbus-run-session; exits 77 (skipped) where
Xvfb, the accessibility bus or pyatspi is missing.

Shows: every picker and field is heard by its label, and each picker with its item, whichever
way the tree offers them; the port fields describe
what they take; the buttons keep their shown text as their name; started by a screen reader's
own action, the server runs, and the QR window is a window (not a filler) whose code is named."""
import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

import importlib.util

if importlib.util.find_spec("pyatspi") is None:
    print("pyatspi is not installed (scripts/deps.sh --tests)")
    sys.exit(SKIP)
# Imported once the program is on the accessibility bus (see main()).
pyatspi = None
if not os.path.exists(BUS_LAUNCHER):
    print("at-spi2-core is not installed (scripts/deps.sh --tests)")
    sys.exit(SKIP)
if not shutil.which("Xvfb"):
    print("Xvfb is not installed (scripts/deps.sh --tests)")
    sys.exit(SKIP)

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def wait_for(condition, seconds):
    factor = float(os.environ.get("VELKORA_TEST_TIMEOUT_FACTOR", "1") or 1)
    deadline = time.monotonic() + seconds * max(1.0, factor)
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


def reserve_port(held):
    """A port below the kernel's ephemeral range that no other test process holds: its name as an
    abstract Unix socket, held in both spellings that the C++ and node tests use."""
    first = 32768
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            first = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        pass
    low, high = 20000, first - 1
    if high - low < 1000:
        low, high = 61000, 65535
    start = low + (os.getpid() * 7919) % (high - low)
    for offset in range(high - low):
        port = low + (start - low + offset) % (high - low)
        name = ("velkora-test-port-%d" % port).encode()
        claimed = []
        try:
            for padded in (False, True):
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                address = b"\0" + name + (b"\0" * (107 - len(name)) if padded else b"")
                s.bind(address)
                claimed.append(s)
            probe = socket.socket()
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            probe.bind(("0.0.0.0", port))
            probe.close()
        except OSError:
            for s in claimed:
                s.close()
            continue
        held.extend(claimed)
        return port
    raise RuntimeError("no port to reserve")


def named(root, role, name=None):
    """The descendants of `root` with the role (and the name, when given)."""
    found = []

    def visit(node, depth):
        if node is None or depth > 20:
            return
        try:
            if node.getRoleName() == role and (name is None or node.name == name):
                found.append(node)
            children = [node.getChildAtIndex(i) for i in range(node.childCount)]
        except Exception:
            return
        for child in children:
            visit(child, depth + 1)

    visit(root, 0)
    return found


def heard_label(node):
    """What a screen reader reads as a control's label: the label it is labelled by, else its own
    name."""
    try:
        for relation in node.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                for i in range(relation.getNTargets()):
                    target = relation.getTarget(i)
                    if target is not None and target.name:
                        return target.name
    except Exception:
        pass
    return node.name


def heard_value(node):
    """What a screen reader reads as a picker's item: its selected child (or its list's), else
    its text, else its name when that is not its label."""
    for holder in [node] + [node.getChildAtIndex(i) for i in range(min(node.childCount, 1))]:
        try:
            selection = holder.querySelection()
            if selection.nSelectedChildren == 1:
                return selection.getSelectedChild(0).name
        except Exception:
            pass
    try:
        text = node.queryText()
        shown = text.getText(0, text.characterCount)
        if shown:
            return shown
    except Exception:
        pass
    return node.name if node.name != heard_label(node) else ""


def velkora():
    """The program's application object on the accessibility bus, if it is there."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        application = desktop.getChildAtIndex(i)
        if application is not None and application.name == "Velkora":
            return application
    return None


def press(button):
    action = button.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click"):
            return action.doAction(i)
    return action.doAction(0)


def probe():
    """Run in a process of its own: whether the status window is on the accessibility bus. A
    reader that asked before the bus's registry was up may keep an empty desktop, so each look
    is a new reader."""
    global pyatspi
    import pyatspi as module
    pyatspi = module
    application = velkora()
    sys.exit(0 if application is not None and named(application, "frame", "Velkora Server")
             else 1)


def seen_on_the_bus():
    try:
        return subprocess.run([sys.executable, os.path.abspath(__file__), "--probe"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=30).returncode == 0
    except subprocess.TimeoutExpired:
        return False




def accessibility_bus_answers():
    """Whether the session's accessibility bus tells its address."""
    try:
        return subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
             "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30).returncode == 0
    except subprocess.TimeoutExpired:
        return False

def clean_up(children, held, home):
    """Ends the processes a run started (the last first), frees its ports, removes its home."""
    for child in reversed(children):
        if child and child.poll() is None:
            child.send_signal(signal.SIGTERM)
            try:
                child.wait(30)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
    for s in held:
        s.close()
    shutil.rmtree(home, ignore_errors=True)

def main():
    global pyatspi
    parser = argparse.ArgumentParser()
    parser.add_argument("--program")
    parser.add_argument("--probe", action="store_true")
    arguments = parser.parse_args()
    if arguments.probe:
        probe()
    program = arguments.program

    home = tempfile.mkdtemp(prefix="velkora-a11y-")
    held = []
    children = []
    try:
        # Xvfb picks a free display itself and writes its number to the pipe.
        read_end, write_end = os.pipe()
        display_log = open(os.path.join(home, "xvfb.err"), "w+")
        display = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0",
             "1366x768x24"], pass_fds=(write_end,),
            stdout=subprocess.DEVNULL, stderr=display_log)
        children.append(display)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not check(bool(number), "Xvfb gave a display"):
            return
        os.environ["DISPLAY"] = ":" + number

        def display_answers():
            return subprocess.run(["xdpyinfo"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0

        if not check(bool(wait_for(display_answers, 30)), "the display :%s answers" % number):
            display_log.flush()
            display_log.seek(0)
            print("Xvfb %s: %s" % ("runs" if display.poll() is None else "ended",
                                   display_log.read()[-2000:]))
            return
        # The accessibility bus puts its socket in the runtime folder: one of this run's own.
        os.environ["XDG_RUNTIME_DIR"] = home
        bus = subprocess.Popen([BUS_LAUNCHER, "--launch-immediately"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        children.append(bus)

        # The program looks for the accessibility bus once, as it starts: the bus is there first.
        if not check(bool(wait_for(accessibility_bus_answers, 60)), "the accessibility bus answers"):
            return
        data = os.path.join(home, "velkora")
        os.makedirs(data)
        participants, administration = reserve_port(held), reserve_port(held)
        with open(os.path.join(data, "server-config.json"), "w") as f:
            # All networks: the QR code is offered only for a link that a phone can open.
            json.dump({"port": participants, "adminPort": administration, "host": "0.0.0.0"}, f)
        environment = dict(os.environ)
        environment.update({
            "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"), "VELKORA_DATA_DIR": data,
            "QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "LANGUAGE": "en",
        })
        errors = open(os.path.join(home, "velkora.err"), "w+")

        def start_program():
            return subprocess.Popen([program], env=environment,
                                    stdout=subprocess.DEVNULL, stderr=errors)

        # Seen only with several of these runs at once on a loaded machine: the program's first
        # connection to a display that xdpyinfo had just reached was refused, and Qt ended it. It
        # is started again then (at most five times), and the run says so.
        app = start_program()
        for attempt in range(5):
            try:
                app.wait(3)
            except subprocess.TimeoutExpired:
                break
            errors.flush()
            errors.seek(0)
            said = errors.read()
            if "could not connect to display" not in said:
                break
            print("note: the program could not reach the display at first; started again")
            errors.seek(0)
            errors.truncate()
            time.sleep(0.5)
            app = start_program()
        children.append(app)

        def tell_program():
            errors.flush()
            errors.seek(0)
            print("the program %s; its last lines:" % (
                "runs" if app.poll() is None else "ended with %s" % app.returncode))
            print("".join(errors.readlines()[-15:]))
            display_log.flush()
            display_log.seek(0)
            print("Xvfb %s: %s" % ("runs" if display.poll() is None else "ended",
                                   display_log.read()[-1500:]))

        seen = wait_for(lambda: app.poll() is not None or seen_on_the_bus(), 90)
        if not check(bool(seen) and app.poll() is None, "Velkora is on the accessibility bus"):
            tell_program()
            return
        import pyatspi as module
        pyatspi = module
        application = wait_for(velkora, 30)
        if not check(application is not None, "this reader sees Velkora too"):
            return
        window = wait_for(lambda: next(iter(named(application, "frame", "Velkora Server")), None), 20)
        if not check(window is not None, "the status window is a frame named 'Velkora Server'"):
            return
        stopped = wait_for(lambda: named(window, "label", "● Server stopped"), 20)
        check(bool(stopped), "the status line is named by its text")
        for label, value in (("Language", "English"), ("Network", "All local networks"),
                             ("Share local link via", None)):
            pickers = [p for p in named(window, "combo box") if heard_label(p) == label]
            if check(len(pickers) == 1, "the picker is heard by its label: %s" % label) and value:
                check(heard_value(pickers[0]) == value,
                      "the picker %s is heard with its item %r: %r"
                      % (label, value, heard_value(pickers[0])))
        for label in ("Participant port", "Admin port"):
            fields = named(window, "text", label)
            check(len(fields) == 1, "the port field is named by its label: %s" % label)
            if fields:
                check(fields[0].description == "A port number from 1024 to 65535",
                      "the port field %s describes what it takes, not a stale value (%r)"
                      % (label, fields[0].description))
        for name in ("Start server", "Stop server", "Open admin ↗", "Open server log"):
            check(len(named(window, "push button", name)) == 1,
                  "the button keeps its shown text as its name: %s" % name)

        start = named(window, "push button", "Start server")
        if not start:
            return
        press(start[0])
        running = wait_for(lambda: named(window, "label", "● Server running"), 60)
        if not check(bool(running), "started through the screen reader's action, the server runs"):
            return
        shared = [p for p in named(window, "combo box")
                  if heard_label(p) == "Share local link via"]
        check(bool(shared) and bool(wait_for(lambda: heard_value(shared[0]), 20)),
              "while the server runs, the share picker is heard with its item: %r"
              % (heard_value(shared[0]) if shared else None))
        show = wait_for(lambda: [b for b in named(window, "push button", "Show QR code")
                                 if b.getState().contains(pyatspi.STATE_ENABLED)], 20)
        if not check(bool(show), "'Show QR code' is offered"):
            return
        press(show[0])

        def qr_window():
            for i in range(application.childCount):
                child = application.getChildAtIndex(i)
                if child is not None and child.name != "Velkora Server" and \
                        named(child, "label", "QR code of the participant link") + \
                        named(child, "image", "QR code of the participant link"):
                    return child
            return None

        shown = wait_for(qr_window, 20)
        if check(shown is not None, "the QR window is on the bus with its code named"):
            check(shown.getRoleName() in ("frame", "window", "dialog"),
                  "the QR window has the role of a window: %s" % shown.getRoleName())

        stop = named(window, "push button", "Stop server")
        if stop:
            press(stop[0])
            check(bool(wait_for(lambda: named(window, "label", "● Server stopped"), 60)),
                  "stopped again through the screen reader's action")
    finally:
        clean_up(children, held, home)


if __name__ == "__main__":
    main()
    if failures:
        print("%d failed" % len(failures))
        sys.exit(1)
    print("every check passed")
