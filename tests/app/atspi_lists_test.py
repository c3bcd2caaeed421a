#!/usr/bin/env python3
"""The main window's drop-down lists as Orca reads them over the real AT-SPI
bus: each list's caption (the names of the objects it is labelled by, or its
own name) and its current item (its text). Starts its own X server, D-Bus
session and accessibility bus, and stops them; exits 77 (skipped) with a
message when one of them cannot be had.

Usage: atspi_lists_test.py KELVARO_EXECUTABLE
"""
import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


def wait_for(what, probe, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


def start_x(processes):
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes.append(xvfb)
    os.close(write_end)
    with os.fdopen(read_end) as displays:
        number = displays.readline().strip()
    if not number:
        skip("Xvfb did not start")
    return ":" + number


def start_session_bus(processes):
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    processes.append(bus)
    address = bus.stdout.readline().strip()
    if not address:
        skip("no D-Bus session bus")
    return address


@contextlib.contextmanager
def accessibility_session():
    """An X server, a D-Bus session and an accessibility bus of this run's own, in a
    private runtime folder (skipped, 77, when one cannot be had); yields the list
    of processes (add the program's), the folder and pyatspi, and stops them all."""
    for tool in ("Xvfb", "dbus-daemon"):
        if not shutil.which(tool):
            skip(tool + " is not installed")
    if not os.access(LAUNCHER, os.X_OK):
        skip("at-spi2-core is not installed")
    processes = []
    runtime = tempfile.mkdtemp(prefix="kelvaro-atspi-")
    os.chmod(runtime, 0o700)
    try:
        os.environ["XDG_RUNTIME_DIR"] = runtime
        os.environ["DISPLAY"] = start_x(processes)
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(processes)
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        processes.append(subprocess.Popen([LAUNCHER, "--launch-immediately"], stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL))
        try:
            import pyatspi
        except ImportError:
            skip("python3-pyatspi is not installed")
        yield processes, runtime, pyatspi
    finally:
        for process in reversed(processes):
            process.terminate()
        for process in reversed(processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
        shutil.rmtree(runtime, ignore_errors=True)


def caption(obj, pyatspi):
    labels = []
    for relation in obj.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            labels += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return (" ".join(labels), True) if labels else (obj.name, False)


def text_of(obj):
    try:
        text = obj.queryText()
    except NotImplementedError:
        return None
    return text.getText(0, text.characterCount)


def showing_lists(root, pyatspi):
    found = {}

    def walk(obj, depth):
        if obj is None or depth > 40:
            return
        state = obj.getState()
        if not state.contains(pyatspi.STATE_SHOWING):
            return
        if obj.getRole() == pyatspi.ROLE_COMBO_BOX:
            heard, labelled = caption(obj, pyatspi)
            found[heard] = (labelled, text_of(obj))
            return
        for i in range(obj.childCount):
            walk(obj.getChildAtIndex(i), depth + 1)

    walk(root, 0)
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    with accessibility_session() as (processes, runtime, pyatspi):

        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
        processes.append(subprocess.Popen([sys.argv[1], "--board", "sim:relay-single,quiet"], env=env,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

        def app():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                child = desktop.getChildAtIndex(i)
                if child is not None and child.name == "kelvaro" and child.childCount > 0:
                    return child
            return None

        kelvaro = wait_for("kelvaro on the accessibility bus", app, 60)
        expected = {
            # The Configure page, shown at start, and the window's panels.
            "Discharge Over Current Threshold": (False, "0.10V"),
            "Discharge Over Current Time_out": (False, "160ms"),
            "Discharge Short Circuit Threshold": (False, "0.20V"),
            "Discharge Short Circuit Time_out": (False, "190us"),
            "Charge Over Current Threshold": (False, "0.10V"),
            "Charge Over Current Time_out": (False, "80ms"),
            "Device": (True, "7731"),
            "Address": (True, "00H"),
            "MAX #": (True, "2"),
            "Rate": (True, "1s"),
        }
        heard = wait_for("the Configure page's lists", lambda: (lambda f: f if len(f) >= len(expected) else None)(
            showing_lists(kelvaro, pyatspi)), 30)
        failures = []
        if heard != expected:
            failures.append("Configure: heard %s, expected %s" % (sorted(heard.items()), sorted(expected.items())))

        # The Monitor page's list has the label beside it as its label.
        def monitor_tab():
            tabs = pyatspi.findAllDescendants(
                kelvaro, lambda o: o.getRole() == pyatspi.ROLE_PAGE_TAB and o.name == "Monitor")
            return tabs[0] if tabs else None

        tab = wait_for("the Monitor page tab", monitor_tab, 10)
        action = tab.queryAction()
        action.doAction(0)
        monitor = wait_for("the Monitor page's lists",
                           lambda: (lambda f: f if "Monitor" in f else None)(showing_lists(kelvaro, pyatspi)), 30)
        if monitor.get("Monitor") != (True, "ALL"):
            failures.append("Monitor list: heard %s, expected labelled by \"Monitor\" with \"ALL\"" %
                            (monitor.get("Monitor"),))
        if monitor.get("Over Voltage Detect") != (False, "4.20V"):
            failures.append("Over Voltage Detect: heard %s" % (monitor.get("Over Voltage Detect"),))

        for failure in failures:
            print("FAILED: " + failure)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
