#!/usr/bin/env python3
"""The packing step: a folder becomes a plain ZIP archive with every file deflated, general-purpose flags
0, no folder entries, names with "/" in sorted order, and the same bytes when packed again. An empty
folder is refused.

Usage: pack_payload_test.py PACK_SCRIPT"""
import os
import subprocess
import sys
import tempfile
import zipfile


def main():
    pack = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        bundle = os.path.join(work, "bundle")
        for name, data in [("Corvantis.exe", b"MZ" * 1000), ("data/app.so", b"\x7fELF" * 500),
                           ("data/quenlow_assets/fonts/MaterialIcons-Regular.otf", b"OTTO" * 300),
                           ("data/icudtl.dat", b"")]:
            path = os.path.join(bundle, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "wb").write(data)
        os.makedirs(os.path.join(bundle, "data", "empty"))
        first, second = os.path.join(work, "a.zip"), os.path.join(work, "b.zip")
        subprocess.run([sys.executable, pack, bundle, first], check=True)
        os.utime(os.path.join(bundle, "data", "app.so"), (0, 1_000_000_000))
        subprocess.run([sys.executable, pack, bundle, second], check=True)
        failures = []
        with zipfile.ZipFile(first) as archive:
            infos = archive.infolist()
            names = [info.filename for info in infos]
            if names != ["Corvantis.exe", "data/app.so", "data/icudtl.dat",
                         "data/quenlow_assets/fonts/MaterialIcons-Regular.otf"]:
                failures.append(f"entries {names}")
            for info in infos:
                if info.compress_type != zipfile.ZIP_DEFLATED or info.flag_bits != 0:
                    failures.append(f"{info.filename}: method {info.compress_type}, flags {info.flag_bits}")
            if archive.read("data/app.so") != b"\x7fELF" * 500:
                failures.append("data/app.so does not read back")
        if open(first, "rb").read() != open(second, "rb").read():
            failures.append("packing the same files again gave other bytes")
        empty = os.path.join(work, "nothing")
        os.makedirs(empty)
        if subprocess.run([sys.executable, pack, empty, os.path.join(work, "c.zip")],
                          capture_output=True).returncode == 0:
            failures.append("an empty folder was packed")
    for failure in failures:
        print("FAILED:", failure)
    print("packing step:", "failed" if failures else "passed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
