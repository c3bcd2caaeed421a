#!/usr/bin/env python3
"""Fails when a file includes a header of a library its own target does not link.

Every target exports the source root, so the compiler accepts any include; the
layers are the CMake targets and their links. This reads CMake's own model of
the build (targets, their listed sources, their dependencies) and checks each
quoted include of each listed file against the including target's dependency
closure, so a new folder or library is checked without being named here.

Also fails on a header that no target lists (CMake lists sources explicitly) and
on Qt in a standard C++ layer (core/, link/, qvio32/, image_patch/, recording/,
config/, cli/, a page's logic: any library there whose name does not end in _view).

Usage: scripts/check-includes.py [BUILD_DIR]   (default: build; configured if needed)
"""
import json
import os
import re
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
# Folders whose libraries are standard C++ only.
QT_FREE_FOLDERS = ("core/", "link/", "qvio32/", "pages/", "image_patch/", "recording/", "config/", "cli/")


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


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    targets = load_codemodel(build)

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
        if (folder + "/").startswith(QT_FREE_FOLDERS) and not name.endswith("_view") and uses_qt(t):
            faults.append(f"{name}: a standard C++ library in {folder}/ links Qt")
        for path in sorted(files):
            if not path.endswith((".h", ".cpp")):
                continue
            with open(os.path.join(ROOT, path), encoding="utf-8") as f:
                text = f.read()
            for included in INCLUDE.findall(text):
                candidates = [os.path.normpath(included),
                              os.path.normpath(os.path.join(os.path.dirname(path), included))]
                found = [c for c in candidates if os.path.isfile(os.path.join(ROOT, c))]
                if not found:
                    continue  # generated (ui_*.h, moc) or from outside the tree
                header = found[0]
                if header not in owners:
                    faults.append(f"{path}: includes {header}, which no target lists")
                elif not owners[header] & allowed:
                    libs = ", ".join(sorted(targets[o]["name"] for o in owners[header]))
                    faults.append(f"{path} ({name}): includes {header} of {libs} without linking it")

    for fault in sorted(set(faults)):
        print(fault, file=sys.stderr)
    if faults:
        print(f"check-includes: {len(set(faults))} include(s) climb out of their target's dependencies",
              file=sys.stderr)
        return 1
    print(f"check-includes: {len(targets)} targets, every include within its target's dependencies")
    return 0


if __name__ == "__main__":
    sys.exit(main())
