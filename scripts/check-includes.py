#!/usr/bin/env python3
"""Fails when a file includes a header of a library its own target does not link.

Every target exports the source root, so the compiler accepts any include; the
layers are the CMake targets and their links. This reads CMake's own model of
the build (targets, their listed sources, their dependencies) and checks each
quoted include of each listed file against the including target's dependency
closure, so a new folder or library is checked without being named here.

Also fails on a header that no target lists (CMake lists sources explicitly), on
Qt in a standard C++ layer (core/, link/, board_writes/, qvio32/, panels/,
image_patch/, recording/, config/, cli/, a page's logic: any library there whose
name does not end in _view), and on an include that runs back up the layers (LAYERS below):
linking a higher layer does not make including it right.

Usage: scripts/check-includes.py [BUILD_DIR]   (default: build; configured if needed)
       scripts/check-includes.py --self-test   (the checks on a made-up build, no CMake)
"""
import json
import os
import re
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
# Folders whose libraries are standard C++ only.
QT_FREE_FOLDERS = ("core/", "link/", "board_writes/", "qvio32/", "pages/", "panels/", "image_patch/", "recording/",
                   "config/", "cli/")

# The layers from the bottom up (docs/ARCHITECTURE.md): a file may include
# headers of its own layer or of one below. A folder not listed here (tests/,
# packaging/, a new one) is held only to its links. kelvaro_app_logic, the
# window's layout table and register access, sits below its folder: the panels
# key their controls by its ids.
LAYERS = (
    ("core/", "qvio32/", "resources/", "history/"),
    ("link/",),
    ("board_writes/",),
    ("controls/", "kelvaro_app_logic"),
    ("pages/",),
    ("panels/", "image_patch/", "recording/"),
    ("config/",),
    ("app/",),
    ("main/", "cli/"),
)


def layer_of(folder, name):
    """The layer index of a target (by name first, then by source folder), None if unranked."""
    for index, members in enumerate(LAYERS):
        if name in members:
            return index
    for index, members in enumerate(LAYERS):
        if any((folder + "/").startswith(m) for m in members if m.endswith("/")):
            return index
    return None


def load_codemodel(build):
    api = os.path.join(build, ".cmake", "api", "v1")
    os.makedirs(os.path.join(api, "query"), exist_ok=True)
    open(os.path.join(api, "query", "codemodel-v2"), "a").close()
    # Configure again (fast when already configured) so the reply is current.
    args = ["cmake", "-S", ROOT, "-B", build]
    if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        args += ["-G", "Ninja", "-DKELVARO_BUILD_TESTS=ON"]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    reply = os.path.join(api, "reply")
    index = sorted(f for f in os.listdir(reply) if f.startswith("index-"))[-1]
    with open(os.path.join(reply, index)) as f:
        model_file = json.load(f)["reply"]["codemodel-v2"]["jsonFile"]
    with open(os.path.join(reply, model_file)) as f:
        config = json.load(f)["configurations"][0]
    targets = {}
    for ref in config["targets"]:
        with open(os.path.join(reply, ref["jsonFile"])) as f:
            targets[ref["id"]] = json.load(f)
    return targets


def closure(targets, tid, seen=None):
    seen = set() if seen is None else seen
    for dep in targets[tid].get("dependencies", []):
        if dep["id"] not in seen:
            seen.add(dep["id"])
            closure(targets, dep["id"], seen)
    return seen


def uses_qt(target):
    for group in target.get("compileGroups", []):
        for define in group.get("defines", []):
            if define.get("define", "").startswith("QT_CORE_LIB"):
                return True
    return False


def check(targets, read):
    """The faults of a build model; `read(path)` gives a listed file's text."""
    owners = {}  # source path (relative to the root) -> target ids listing it
    for tid, t in targets.items():
        for s in t.get("sources", []):
            path = s["path"]
            if not os.path.isabs(path) and not s.get("isGenerated"):
                owners.setdefault(os.path.normpath(path), set()).add(tid)

    faults = []
    for tid, t in sorted(targets.items(), key=lambda kv: kv[1]["name"]):
        name = t["name"]
        allowed = closure(targets, tid) | {tid}
        files = {os.path.normpath(s["path"]) for s in t.get("sources", [])
                 if not os.path.isabs(s["path"]) and not s.get("isGenerated")}
        folder = t.get("paths", {}).get("source", "")
        layer = layer_of(folder, name)
        if (folder + "/").startswith(QT_FREE_FOLDERS) and not name.endswith("_view") and uses_qt(t):
            faults.append(f"{name}: a standard C++ library in {folder}/ links Qt")
        for path in sorted(files):
            if not path.endswith((".h", ".cpp")):
                continue
            text = read(path)
            for included in INCLUDE.findall(text):
                candidates = [os.path.normpath(included),
                              os.path.normpath(os.path.join(os.path.dirname(path), included))]
                found = [c for c in candidates if c in owners or os.path.isfile(os.path.join(ROOT, c))]
                if not found:
                    continue  # generated (ui_*.h, moc) or from outside the tree
                header = found[0]
                if header not in owners:
                    faults.append(f"{path}: includes {header}, which no target lists")
                elif not owners[header] & allowed:
                    libs = ", ".join(sorted(targets[o]["name"] for o in owners[header]))
                    faults.append(f"{path} ({name}): includes {header} of {libs} without linking it")
                elif layer is not None:
                    for o in sorted(owners[header] & allowed):
                        above = layer_of(targets[o].get("paths", {}).get("source", ""), targets[o]["name"])
                        if above is not None and above > layer:
                            faults.append(f"{path} ({name}): includes {header} of {targets[o]['name']},"
                                          " a higher layer")
    return sorted(set(faults))


def self_test():
    """A made-up build: a link/ file including a panels/ header fails even when linked."""
    def target(tid, folder, sources, deps=()):
        return {"name": tid, "paths": {"source": folder}, "sources": [{"path": s} for s in sources],
                "dependencies": [{"id": d} for d in deps]}
    files = {"core/a.h": "", "panels/p.h": '#include "core/a.h"\n', "app/main_window_layout.h": "",
             "link/l.h": '#include "core/a.h"\n', "link/up.h": '#include "panels/p.h"\n',
             "panels/q.h": '#include "app/main_window_layout.h"\n#include "link/l.h"\n'}
    base = {"kelvaro_core": target("kelvaro_core", "core", ["core/a.h"]),
            "kelvaro_app_logic": target("kelvaro_app_logic", "app", ["app/main_window_layout.h"], ["kelvaro_core"]),
            "kelvaro_app_panels": target("kelvaro_app_panels", "panels", ["panels/p.h", "panels/q.h"],
                                         ["kelvaro_core", "kelvaro_app_logic", "kelvaro_link"])}
    down = dict(base, kelvaro_link=target("kelvaro_link", "link", ["link/l.h"], ["kelvaro_core"]))
    up = dict(base, kelvaro_link=target("kelvaro_link", "link", ["link/l.h", "link/up.h"],
                                        ["kelvaro_core", "kelvaro_app_panels"]))
    unlinked = dict(base, kelvaro_link=target("kelvaro_link", "link", ["link/l.h", "link/up.h"], ["kelvaro_core"]))
    read = files.__getitem__
    cases = [("downward includes", check(down, read), []),
             ("a lower layer including a higher one it links", check(up, read),
              ["link/up.h (kelvaro_link): includes panels/p.h of kelvaro_app_panels, a higher layer"]),
             ("an include outside the links", check(unlinked, read),
              ["link/up.h (kelvaro_link): includes panels/p.h of kelvaro_app_panels without linking it"])]
    failed = 0
    for what, got, expected in cases:
        if got != expected:
            failed += 1
            print(f"check-includes self-test: {what}: expected {expected}, got {got}", file=sys.stderr)
    print(f"check-includes self-test: {len(cases) - failed} of {len(cases)} cases as expected")
    return 1 if failed else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    targets = load_codemodel(build)

    def read(path):
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            return f.read()

    faults = check(targets, read)

    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"check-includes: {len(faults)} include(s) climb out of their target's dependencies or layer",
              file=sys.stderr)
        return 1
    print(f"check-includes: {len(targets)} targets, every include within its target's dependencies")
    return 0


if __name__ == "__main__":
    sys.exit(main())
