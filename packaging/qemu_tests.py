#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Runs the Qt-free tests of a cross-built arm64 build folder, each test program
under qemu-aarch64-static, started directly (the toolchain file makes ctest
prefix it; no binfmt). Tests that start a built program as a child are left
out and counted: without binfmt the host cannot start an arm64 child.

    packaging/qemu_tests.py BUILD_DIR     (KELVARO_JOBS: parallel tests, 2)

Exits non-zero when a test fails or times out, or when no test ran."""
import concurrent.futures
import json
import os
import re
import subprocess
import sys

EMULATOR = "qemu-aarch64-static"
# Tests whose program starts kelvaro or kelvaro-cli itself.
STARTS_A_PROGRAM = re.compile(r"^(Executable|CliExecutable)\.")


def needs_qt(program, cache={}):
    if program not in cache:
        dynamic = subprocess.run(["readelf", "-d", program], capture_output=True, text=True, check=True).stdout
        cache[program] = re.search(r"NEEDED.*\[libQt", dynamic) is not None
    return cache[program]


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def run(test, env):
    props = properties(test)
    test_env = dict(env)
    for assignment in props.get("ENVIRONMENT", []):
        name, _, value = assignment.partition("=")
        test_env[name] = value
    try:
        done = subprocess.run(test["command"], cwd=props.get("WORKING_DIRECTORY"), env=test_env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace",
                              timeout=float(props.get("TIMEOUT", 1500)) * 4)  # qemu is slower
    except subprocess.TimeoutExpired:
        return "failed", "timed out"
    output = done.stdout + done.stderr
    if any(re.search(r, output) for r in props.get("SKIP_REGULAR_EXPRESSION", [])):
        return "skipped", output
    if "SKIP_RETURN_CODE" in props and done.returncode == int(props["SKIP_RETURN_CODE"]):
        return "skipped", output
    passed = done.returncode == 0
    if "PASS_REGULAR_EXPRESSION" in props:
        passed = any(re.search(r, output) for r in props["PASS_REGULAR_EXPRESSION"])
    if any(re.search(r, output) for r in props.get("FAIL_REGULAR_EXPRESSION", [])):
        passed = False
    if props.get("WILL_FAIL"):
        passed = not passed
    return ("passed" if passed else "failed"), output


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = os.path.abspath(sys.argv[1])
    runtime = os.path.join(build, "test-runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime)
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], capture_output=True,
                             text=True, env=env, stdin=subprocess.DEVNULL)
    if listing.returncode != 0:
        sys.exit("qemu-tests: ctest cannot list the tests:\n" + listing.stderr)
    tests = json.loads(listing.stdout)["tests"]

    chosen, left_out = [], {}
    for test in tests:
        command = test.get("command") or []
        if len(command) < 2 or os.path.basename(command[0]) != EMULATOR:
            reason = "not an arm64 test program (a script run on the host)"
        elif needs_qt(command[1]):
            reason = "links Qt"
        elif STARTS_A_PROGRAM.match(test["name"]):
            reason = "starts an arm64 program as a child"
        else:
            chosen.append(test)
            continue
        left_out[reason] = left_out.get(reason, 0) + 1
    if not chosen:
        sys.exit("qemu-tests: no Qt-free arm64 test found in " + build)

    results = {"passed": 0, "skipped": 0, "failed": 0}
    with concurrent.futures.ThreadPoolExecutor(int(os.environ.get("KELVARO_JOBS", "2"))) as pool:
        futures = {pool.submit(run, test, env): test["name"] for test in chosen}
        for future in concurrent.futures.as_completed(futures):
            outcome, output = future.result()
            results[outcome] += 1
            if outcome == "failed":
                print(f"FAILED under qemu: {futures[future]}\n{output[-4000:]}", flush=True)
    print(f"qemu-tests: {len(chosen)} Qt-free tests under {EMULATOR}: {results['passed']} passed, "
          f"{results['skipped']} skipped, {results['failed']} failed")
    for reason, count in sorted(left_out.items()):
        print(f"qemu-tests: left out {count} ({reason})")
    sys.exit(1 if results["failed"] else 0)


if __name__ == "__main__":
    main()
