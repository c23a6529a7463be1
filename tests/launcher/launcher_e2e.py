#!/usr/bin/env python3
"""The real launcher programs end to end, on a private data folder: on Linux $XDG_DATA_HOME in a
folder of this test's own; under Wine the local application data folder of a prefix of the build's own.
The launchers carry payloads made around the stand-in host, which reports its working folder and its
arguments. Leaves nothing running. Under Wine the prefix's own PowerShell is replaced by the stand-in for
the run and put back after.

Usage: launcher_e2e.py GOOD_LAUNCHER CLIMBING_LAUNCHER RACE_LAUNCHER PAYLOADS STAND_IN [WINE_RUN PREFIX]"""
import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

ARGUMENTS = ["plain", "with space", 'say "hi"', "", "trailing\\", "伺服 ✓"]
RACE_TRIALS = 20


def main():
    good, climbing, race, payloads, stand_in = sys.argv[1:6]
    wine = sys.argv[6:8]
    version_of = lambda payload: hashlib.sha256(open(payload, "rb").read()).hexdigest()
    payload = os.path.join(payloads, "good.zip")
    version_id = version_of(payload)
    work = tempfile.mkdtemp(prefix="corvantis-launcher-e2e-")
    env = dict(os.environ)
    report = os.path.join(work, "report.bin")
    if wine:
        wine_run, prefix = wine[0], os.path.abspath(wine[1])
        env["WINEPREFIX"] = prefix
        command = lambda program, *args: [wine_run, program, *args]
        # Windows sees this machine's root as drive Z:.
        windows_path = lambda path: "Z:" + path.replace("/", "\\")
        subprocess.run(command("cmd", "/c", "exit"), env=env, capture_output=True)  # makes the prefix on the first run
        data = [p for p in glob.glob(os.path.join(prefix, "drive_c/users/*/AppData/Local")) if "/Public/" not in p][0]
    else:
        data = os.path.join(work, "data")
        env["XDG_DATA_HOME"] = data
        command = lambda program, *args: [program, *args]
        windows_path = lambda path: path

    def begin(program, report_file, *args):
        if os.path.exists(report_file):
            os.remove(report_file)
        return subprocess.Popen(command(program, *args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=dict(env, CORVANTIS_STAND_IN_REPORT=windows_path(report_file)))

    root = os.path.join(data, "Velmorak", "Corvantis")
    versions = os.path.join(root, "versions")
    version = os.path.join(versions, version_id)
    shutil.rmtree(root, ignore_errors=True)
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)
            print("FAILED:", what, file=sys.stderr)

    def finish(process, what, expect_code=0):
        stderr = process.communicate()[1]
        check(process.returncode == expect_code, f"{what}: exited {process.returncode}: {stderr.decode(errors='replace')}")
        return stderr

    def start(program, expect_code=0):
        return finish(begin(program, report, *ARGUMENTS), os.path.basename(program), expect_code)

    def reported(report_file=report):
        deadline = time.monotonic() + 60
        while not os.path.exists(report_file) and time.monotonic() < deadline:
            time.sleep(0.05)
        if not os.path.exists(report_file):
            return None
        return open(report_file, "rb").read().decode().split("\0")[:-1]

    def host_started(what, report_file=report, version_id=version_id):
        words = reported(report_file)
        check(words is not None, f"{what}: the host did not start")
        if words:
            folder = words[0].replace("\\", "/")
            check(folder.lower().endswith(f"/velmorak/corvantis/versions/{version_id}"),
                  f"{what}: working folder {words[0]}")
            check(words[1:] == ARGUMENTS, f"{what}: arguments {words[1:]}")

    marker = os.path.join(version, ".payload_ready")

    def whole_install(what, payload=payload):
        folder = os.path.join(versions, version_of(payload))
        with zipfile.ZipFile(payload) as archive:
            for entry in archive.infolist():
                path = os.path.join(folder, entry.filename)
                if entry.is_dir():
                    check(os.path.isdir(path), f"{what}: folder {entry.filename}")
                else:
                    check(os.path.isfile(path) and open(path, "rb").read() == archive.read(entry),
                          f"{what}: {entry.filename} is not the payload's")
        marked = os.path.join(folder, ".payload_ready")
        check(os.path.isfile(marked) and open(marked, "rb").read() == version_of(payload).encode(), f"{what}: the marker")

    # Two starts together on a fresh machine (a double-click): one whole install, both hosts started.
    race_payload = os.path.join(payloads, "race.zip")
    for trial in range(RACE_TRIALS):
        shutil.rmtree(root, ignore_errors=True)
        reports = [os.path.join(work, f"race-{i}.bin") for i in range(2)]
        both = [begin(race, report_file, *ARGUMENTS) for report_file in reports]
        for i, process in enumerate(both):
            finish(process, f"race trial {trial}, start {i}")
        for report_file in reports:
            host_started(f"race trial {trial}", report_file, version_of(race_payload))
        whole_install(f"race trial {trial}", race_payload)
        if failures:
            break

    # First start: unpacks, marks, starts the host with the arguments unchanged.
    shutil.rmtree(root, ignore_errors=True)
    start(good)
    host_started("first start")
    whole_install("first start")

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
    text = "启动失败:\ninvalid zip entry path"
    if wine:
        # The error box runs only the system folder's PowerShell, which the stand-in replaces for this run;
        # a powershell.exe beside the launcher (here one that cannot run) is never tried.
        system_powershell = os.path.join(prefix, "drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe")
        wine_powershell = os.path.join(work, "wine-powershell.exe")
        shutil.copy(system_powershell, wine_powershell)
        try:
            shutil.copy(stand_in, system_powershell)
            beside = os.path.join(work, "launcher")
            os.makedirs(beside)
            climbing = shutil.copy(climbing, os.path.join(beside, "Corvantis.exe"))
            open(os.path.join(beside, "powershell.exe"), "w").write("planted, not a program")
            start(climbing, expect_code=1)
            words = reported()
            check(words is not None, "the system folder's PowerShell was not started")
            if words:
                script = ("[void][System.Reflection.Assembly]::LoadWithPartialName('System.Windows.Forms'); "
                          f"[System.Windows.Forms.MessageBox]::Show('{text}', 'Corvantis', 'OK', 'Error')")
                check(words[1:] == ["-NoProfile", "-NonInteractive", "-Command", script],
                      f"error box arguments {words[1:]}")
        finally:
            subprocess.run(["wineserver", "-w"], env=env, timeout=120)
            shutil.copy(wine_powershell, system_powershell)
    else:
        stderr = start(climbing, expect_code=1)
        check(stderr.decode() == text + "\n", f"standard error {stderr!r}")
    escaped = [p for p in glob.glob(os.path.join(data, "**", "escaped.txt"), recursive=True)]
    check(not escaped, f"written outside the version folder: {escaped}")

    shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(root, ignore_errors=True)
    print("launcher end to end:", "failed" if failures else "passed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
