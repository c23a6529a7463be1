#!/usr/bin/env python3
"""Writes the launcher tests' payload archives into OUT_DIR, around the stand-in host program:

  good.zip       the stand-in as the host program ("Corvantis.exe", "Corvantis" on Linux), a folder
                 entry, a text file and a 100 KiB file
  climbing.zip   good.zip's entries, then "data/../../escaped.txt", which climbs out of the version folder
  bad_crc.zip    good.zip with the text file's CRC-32 in the central directory changed
  stored.zip     good.zip with the text file stored, not deflated
  truncated.zip  good.zip cut in the middle
  no_host.zip    the text file alone
  race.zip       good.zip's entries and 16 MiB of incompressible files: an install that takes long enough
                 for two starts to meet in it

  bench.zip      with --bench MIB only: good.zip's entries and MIB MiB of incompressible files, for the
                 launcher's benchmark

Usage: make_test_payloads.py OUT_DIR STAND_IN_HOST [--bench MIB]"""
import os
import random
import struct
import sys
import zipfile

TIME = (1980, 1, 1, 0, 0, 0)
TEXT_NAME = "data/readme.txt"
TEXT = "伺服 payload text\n".encode() * 40


def entries(host, host_name):
    rng = random.Random(34)
    return [
        (host_name, host),
        ("data/empty/", None),
        (TEXT_NAME, TEXT),
        ("data/quenlow_assets/big.bin", bytes(rng.getrandbits(8) for _ in range(100 * 1024))),
    ]


def write(path, items, stored=()):
    with zipfile.ZipFile(path, "w") as out:
        for name, data in items:
            info = zipfile.ZipInfo(name, TIME)
            if data is None:
                out.writestr(info, b"")
                continue
            info.compress_type = zipfile.ZIP_STORED if name in stored else zipfile.ZIP_DEFLATED
            out.writestr(info, data)


def patch_central_crc(path, name):
    data = bytearray(open(path, "rb").read())
    at = struct.unpack_from("<I", data, len(data) - 22 + 16)[0]  # the central directory, from the end record
    while True:
        at = data.find(b"PK\x01\x02", at)
        if at < 0:
            sys.exit(f"make_test_payloads: {name} not in the central directory")
        name_length = struct.unpack_from("<H", data, at + 28)[0]
        if data[at + 46:at + 46 + name_length] == name.encode():
            crc = struct.unpack_from("<I", data, at + 16)[0]
            struct.pack_into("<I", data, at + 16, crc ^ 0x1)
            open(path, "wb").write(data)
            return
        at += 4


def main():
    if len(sys.argv) not in (3, 5) or (len(sys.argv) == 5 and sys.argv[3] != "--bench"):
        sys.exit(__doc__)
    out_dir, host_path = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    host = open(host_path, "rb").read()
    good = entries(host, "Corvantis.exe" if host_path.endswith(".exe") else "Corvantis")
    path = lambda name: os.path.join(out_dir, name)
    incompressible = lambda mib: [(f"data/bench/{i:02}.bin", random.Random(36 + i).randbytes(1024 * 1024))
                                  for i in range(mib)]
    if len(sys.argv) == 5:
        write(path("bench.zip"), good + incompressible(int(sys.argv[4])))
        return
    write(path("race.zip"), good + incompressible(16))
    write(path("good.zip"), good)
    write(path("climbing.zip"), good + [("data/../../escaped.txt", b"outside")])
    write(path("bad_crc.zip"), good)
    patch_central_crc(path("bad_crc.zip"), TEXT_NAME)
    write(path("stored.zip"), good, stored={TEXT_NAME})
    whole = open(path("good.zip"), "rb").read()
    open(path("truncated.zip"), "wb").write(whole[: len(whole) // 2])
    write(path("no_host.zip"), [(TEXT_NAME, TEXT)])


if __name__ == "__main__":
    main()
