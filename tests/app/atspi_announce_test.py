#!/usr/bin/env python3
"""A lamp that trips is announced over the real AT-SPI bus, as Orca hears it:
the window on a simulated board whose pack shorts after two seconds, polled
by --record; a notification "Short Circuit: fault" shows once (and "DFET off"
with it), and no lamp is announced for its first clear reading. Starts its
own X server, D-Bus session and accessibility bus (exits 77, skipped, when one
cannot be had).

Usage: atspi_announce_test.py KELVARO_EXECUTABLE
"""
import os
import subprocess
import sys
import threading

# Importing the other test leaves no bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_lists_test import accessibility_session  # noqa: E402

# At most this long; two polling ticks past the trip once it is heard, for a
# second announcement to show up if there is one.
LISTEN_SECONDS = 30
AFTER_TRIP_SECONDS = 2.5


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    with accessibility_session() as (processes, runtime, pyatspi):
        shown = []

        def on_showing(event):
            try:
                if event.detail1 == 1 and event.source.getRole() == pyatspi.ROLE_NOTIFICATION:
                    shown.append(event.source.name)
                    if event.source.name == "Short Circuit: fault" and shown.count(event.source.name) == 1:
                        threading.Timer(AFTER_TRIP_SECONDS, pyatspi.Registry.stop).start()
            except Exception:  # an object gone before it could be asked
                pass

        # Listening before the window starts, so its first readings are heard too.
        pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
                   HOME=runtime)
        log = os.path.join(runtime, "run.csv")
        processes.append(subprocess.Popen(
            [sys.argv[1], "--board", "sim:relay-single,quiet,short-after=2", "--record", log], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        deadline = threading.Timer(LISTEN_SECONDS, pyatspi.Registry.stop)
        deadline.start()
        pyatspi.Registry.start()
        deadline.cancel()

        failures = []
        lamps = [name for name in shown if ": " in name]
        if lamps.count("Short Circuit: fault") != 1:
            failures.append("\"Short Circuit: fault\" announced %d times" % lamps.count("Short Circuit: fault"))
        if shown.count("DFET off") != 1:
            failures.append("\"DFET off\" announced %d times" % shown.count("DFET off"))
        cleared = [name for name in lamps if name.endswith(": clear")]
        if cleared:
            failures.append("first readings announced: %s" % cleared)
        if not any(name.startswith("Recording run.csv") for name in shown):
            failures.append("the recording line was not heard either: the bus carried nothing")
        for failure in failures:
            print("FAILED: " + failure)
        print("heard: %s" % shown)
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
