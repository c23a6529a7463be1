#!/usr/bin/env python3
"""Packs a folder into the launcher's payload: a plain ZIP archive, every file deflated, general-purpose
flags 0, no folder entries, names with "/" in sorted order. Entries carry a fixed time stamp, so the same
folder always gives the same archive (and the same version folder once unpacked).

Usage: pack_payload.py FOLDER ARCHIVE"""
import os
import sys
import zipfile

FIXED_TIME = (1980, 1, 1, 0, 0, 0)


def files_under(folder):
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(root, name)
            yield path, os.path.relpath(path, folder).replace(os.sep, "/")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    folder, archive = sys.argv[1], sys.argv[2]
    entries = sorted(files_under(folder), key=lambda entry: entry[1])
    if not entries:
        sys.exit(f"pack_payload: no files under {folder}")
    temporary = archive + ".part"
    with zipfile.ZipFile(temporary, "w") as out:
        for path, name in entries:
            info = zipfile.ZipInfo(name, FIXED_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            with open(path, "rb") as source:
                out.writestr(info, source.read())
    # An unchanged archive keeps its time stamp: what embeds it is not rebuilt.
    if os.path.exists(archive) and open(archive, "rb").read() == open(temporary, "rb").read():
        os.remove(temporary)
    else:
        os.replace(temporary, archive)


if __name__ == "__main__":
    main()
