#!/usr/bin/env python3
"""The real launcher programs end to end, on a private data folder: on Linux $XDG_DATA_HOME in a
folder of this test's own; under Wine the local application data folder of a prefix of the build's own.
The launchers carry payloads made around the stand-in host, which reports its working folder and its
arguments. Leaves nothing running.

Usage: launcher_e2e.py GOOD_LAUNCHER CLIMBING_LAUNCHER GOOD_PAYLOAD STAND_IN [WINE_RUN PREFIX]"""
import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

ARGUMENTS = ["plain", "with space", 'say "hi"', "", "trailing\\", "伺服 ✓"]


def main():
    good, climbing, payload, stand_in = sys.argv[1:5]
    wine = sys.argv[5:7]
    version_id = hashlib.sha256(open(payload, "rb").read()).hexdigest()
    work = tempfile.mkdtemp(prefix="corvantis-launcher-e2e-")
    env = dict(os.environ)
    report = os.path.join(work, "report.bin")
    if wine:
        wine_run, prefix = wine[0], os.path.abspath(wine[1])
        env["WINEPREFIX"] = prefix
        # Windows sees this machine's root as drive Z:.
        env["CORVANTIS_STAND_IN_REPORT"] = "Z:" + report.replace("/", "\\")
        run = lambda program, *args: subprocess.run([wine_run, program, *args], env=env, capture_output=True)
        run("cmd", "/c", "exit")  # makes the prefix on the first run
        data = [p for p in glob.glob(os.path.join(prefix, "drive_c/users/*/AppData/Local")) if "/Public/" not in p][0]
    else:
        data = os.path.join(work, "data")
        env["XDG_DATA_HOME"] = data
        env["CORVANTIS_STAND_IN_REPORT"] = report
        run = lambda program, *args: subprocess.run([program, *args], env=env, capture_output=True)
    root = os.path.join(data, "Velmorak", "Corvantis")
    versions = os.path.join(root, "versions")
    version = os.path.join(versions, version_id)
    shutil.rmtree(root, ignore_errors=True)
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)
            print("FAILED:", what, file=sys.stderr)

    def start(program, expect_code=0):
        if os.path.exists(report):
            os.remove(report)
        result = run(program, *ARGUMENTS)
        check(result.returncode == expect_code,
              f"{os.path.basename(program)} exited {result.returncode}: {result.stderr.decode(errors='replace')}")
        return result

    def reported():
        deadline = time.monotonic() + 60
        while not os.path.exists(report) and time.monotonic() < deadline:
            time.sleep(0.05)
        if not os.path.exists(report):
            return None
        return open(report, "rb").read().decode().split("\0")[:-1]

    def host_started(what):
        words = reported()
        check(words is not None, f"{what}: the host did not start")
        if words:
            folder = words[0].replace("\\", "/")
            check(folder.lower().endswith(f"/velmorak/corvantis/versions/{version_id}"),
                  f"{what}: working folder {words[0]}")
            check(words[1:] == ARGUMENTS, f"{what}: arguments {words[1:]}")

    # First start: unpacks, marks, starts the host with the arguments unchanged.
    start(good)
    host_started("first start")
    marker = os.path.join(version, ".payload_ready")
    check(open(marker, "rb").read() == version_id.encode(), "the marker holds the version id")
    check(os.path.isfile(os.path.join(version, "data", "quenlow_assets", "big.bin")), "the bundle is unpacked")

    # Second start with the marker: not unpacked again.
    sentinel = os.path.join(version, "sentinel.txt")
    open(sentinel, "w").write("left alone")
    start(good)
    host_started("second start")
    check(os.path.exists(sentinel), "a marked version is not unpacked again")

    # Without the marker: removed and unpacked again; other versions swept, the rest left alone.
    os.remove(marker)
    os.makedirs(os.path.join(versions, "older", "data"))
    open(os.path.join(versions, "notes.txt"), "w").write("a file stays")
    not_text = os.path.join(os.fsencode(versions), b"v\xff")
    if not wine:
        os.makedirs(not_text)
    start(good)
    host_started("start without marker")
    check(not os.path.exists(sentinel), "an unmarked version is unpacked afresh")
    check(os.path.exists(marker), "the marker is written again")
    check(not os.path.exists(os.path.join(versions, "older")), "another version's folder is removed")
    check(os.path.exists(os.path.join(versions, "notes.txt")), "a file in versions stays")
    if not wine:
        check(os.path.isdir(not_text), "a folder whose name is not UTF-8 stays")

    # An entry that climbs out: exit code 1, the error box, nothing written outside the version folder.
    if wine:
        # PowerShell is looked for first beside the launcher: the stand-in takes its place there.
        beside = os.path.join(work, "launcher")
        os.makedirs(beside)
        climbing = shutil.copy(climbing, os.path.join(beside, "Corvantis.exe"))
        shutil.copy(stand_in, os.path.join(beside, "powershell.exe"))
    result = start(climbing, expect_code=1)
    text = "启动失败:\ninvalid zip entry path"
    if wine:
        words = reported()
        check(words is not None, "the error box was not started")
        if words:
            script = ("[void][System.Reflection.Assembly]::LoadWithPartialName('System.Windows.Forms'); "
                      f"[System.Windows.Forms.MessageBox]::Show('{text}', 'Corvantis', 'OK', 'Error')")
            check(words[1:] == ["-NoProfile", "-NonInteractive", "-Command", script], f"error box arguments {words[1:]}")
    else:
        check(result.stderr.decode() == text + "\n", f"standard error {result.stderr!r}")
    escaped = [p for p in glob.glob(os.path.join(data, "**", "escaped.txt"), recursive=True)]
    check(not escaped, f"written outside the version folder: {escaped}")

    if wine:
        subprocess.run(["wineserver", "-w"], env=env, timeout=120)
    shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(root, ignore_errors=True)
    print("launcher end to end:", "failed" if failures else "passed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
