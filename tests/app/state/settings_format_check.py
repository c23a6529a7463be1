"""The settings writer against python's own json.dumps(obj, indent=2, ensure_ascii=False), byte for byte."""
import json
import random
import struct
import subprocess
import sys
import tempfile

encoder = sys.argv[1:]
rng = random.Random(21)


def random_double():
    while True:
        value = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
        if value == value and abs(value) != float("inf"):
            return value


data = {
    "selected_port": "/dev/ttyUSB0",
    "selected_baudrate": 1000000,
    "locale": "zh-CN",
    "line_width": 1.5,
    "smoothing": True,
    "smoothing_factor": 0.85,
    "auto_scan_start": 2048.0,
    "auto_step_start": -30719.0,
    "series_draw_order": ["position", "temperature", "load", "voltage", "current", "speed"],
    "unknown text": "端口 \"quoted\" \\ \n\t\r\b\f \x00\x1f\x7f \u2028 😀",
    "nested": {"empty": {}, "list": [], "deep": [[1, [2, {"x": None}]], False]},
    "integers": [0, -1, 2**53 + 1, -(2**63), 2**64 - 1],
    "fixed reals": [0.0, -0.0, 1e-4, 1e-5, 1e15, 1e16, 123456789012345678.0, 0.1, 1 / 3, 5e-324, 1.7976931348623157e308],
    "random reals": [random_double() for _ in range(3000)],
    "scaled reals": [rng.uniform(-1, 1) * 10.0 ** rng.randint(-8, 20) for _ in range(3000)],
}

with tempfile.NamedTemporaryFile("w", encoding="utf-8", suffix=".json", delete=False) as source:
    json.dump(data, source, ensure_ascii=False)
written = subprocess.run(encoder + [source.name], check=True, capture_output=True).stdout
expected = json.dumps(data, indent=2, ensure_ascii=False).encode("utf-8")
if written != expected:
    for number, (ours, theirs) in enumerate(zip(written.split(b"\n"), expected.split(b"\n")), 1):
        if ours != theirs:
            print(f"line {number}: wrote {ours!r}, python writes {theirs!r}")
            break
    print(f"lengths {len(written)} and {len(expected)}")
    sys.exit(1)
print("identical,", len(written), "bytes")
