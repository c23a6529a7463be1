#!/usr/bin/env python3
"""Checks the Windows bundle folder: every DLL that a program or library in it imports (objdump -p) is
either part of Windows or a file of the bundle, looked up the way the loader would (beside the program,
whatever the case). Prints each file with its imports; fails on the first folder that misses one.

Usage: bundle_imports.py OBJDUMP BUNDLE_DIR"""
import os
import re
import subprocess
import sys

# What every Windows 10 and 11 installation has in its system folder (the names the bundle's files
# import from it, and their neighbours); api-ms-win-* and ext-ms-* are the system's API sets.
SYSTEM = {
    "advapi32.dll", "authz.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "d2d1.dll",
    "d3d11.dll", "d3d12.dll", "d3d9.dll", "dcomp.dll", "dwmapi.dll", "dwrite.dll", "dxgi.dll", "gdi32.dll",
    "imm32.dll", "iphlpapi.dll", "kernel32.dll", "mpr.dll", "msimg32.dll", "msvcrt.dll", "netapi32.dll",
    "ntdll.dll", "ole32.dll", "oleacc.dll", "oleaut32.dll", "opengl32.dll", "rpcrt4.dll", "secur32.dll",
    "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "userenv.dll", "uxtheme.dll",
    "version.dll", "winmm.dll", "winspool.drv", "ws2_32.dll", "wtsapi32.dll",
}
BINARY = (".exe", ".dll", ".so")


def imports(objdump, path):
    out = subprocess.run([objdump, "-p", path], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("bundle_imports: objdump cannot read %s: %s" % (path, out.stderr.strip()))
    return re.findall(r"^\s*DLL Name: (\S+)", out.stdout, re.MULTILINE)


def is_system(name):
    name = name.lower()
    return name in SYSTEM or name.startswith("api-ms-win-") or name.startswith("ext-ms-")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    objdump, bundle = sys.argv[1], sys.argv[2]
    missing = []
    for folder, _, files in sorted(os.walk(bundle)):
        # The loader looks beside the program (the bundle's top) and in the library's own folder.
        beside = {f.lower() for f in os.listdir(bundle)} | {f.lower() for f in files}
        for name in sorted(files):
            if not name.lower().endswith(BINARY):
                continue
            path = os.path.join(folder, name)
            names = imports(objdump, path)
            print("%s: %s" % (os.path.relpath(path, bundle), ", ".join(names) or "(none)"))
            missing += ["%s imports %s" % (os.path.relpath(path, bundle), n) for n in names
                        if not is_system(n) and n.lower() not in beside]
    for line in missing:
        print("bundle_imports: %s, which is neither part of Windows nor in the bundle" % line, file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
