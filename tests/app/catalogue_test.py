#!/usr/bin/env python3
"""The translation catalogue: lupdate, run as the build's "translations"
target runs it, finds the texts of every layer under the contexts the program
asks Qt for, and leaves every translation empty.
    catalogue_test.py SOURCE_DIR LUPDATE_COMMAND..."""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

# (context, text): a window's own text, the layout table's, a page's, a
# control's, the compare window's, the prompts' and the standard C++ layers'.
EXPECTED = [
    ("CUtilityDlg", "Record Readings..."),
    ("CUtilityDlg", "&About Kelvaro..."),
    ("kelvaro::layout", "Register Access"),
    ("kelvaro::layout", "WRITE TO FLASH"),
    ("kelvaro::layout", "QV7731 Battery Pack Application Utility "),
    ("CConfigureTab", "Save Default"),
    ("CMonitorTab", "(Based on Sum of Cells)"),
    ("kelvaro::CLedButton", "fault"),
    ("kelvaro::CColorButton", "on"),
    ("CConfigurationDlg", "&Patch Firmware Image..."),
    ("QtPrompts", "%1\nThis file does not exist.\nCreate the file?"),
    ("kelvaro", "Please plug-in the Devasys USB board !!"),
    ("kelvaro", "Register value read failed!"),
]


def main():
    source, command = sys.argv[1], sys.argv[2:]
    with tempfile.TemporaryDirectory() as tmp:
        ts = os.path.join(tmp, "kelvaro.ts")
        run = subprocess.run(command + ["-ts", ts], cwd=source, capture_output=True, text=True)
        if run.returncode != 0:
            print("lupdate failed:", run.stdout, run.stderr, file=sys.stderr)
            return 1
        root = ET.parse(ts).getroot()
    found = {}
    for context in root.iter("context"):
        name = context.findtext("name")
        for message in context.iter("message"):
            found[(name, message.findtext("source"))] = message
    failures = [f"missing {c!r}: {t!r}" for c, t in EXPECTED if (c, t) not in found]
    for (context, text), message in found.items():
        translation = message.find("translation")
        if translation is None or translation.get("type") != "unfinished" or (translation.text or ""):
            failures.append(f"not empty: {context!r}: {text!r}")
        for location in message.iter("location"):
            if location.get("filename", "").startswith(("../../tests/", "../../cli/")):
                failures.append(f"from outside the program's windows: {location.get('filename')}")
    for f in failures:
        print(f, file=sys.stderr)
    print(f"{len(found)} texts in {len({c for c, _ in found})} contexts")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
