#!/usr/bin/env python3
"""Runs chart_probe's frames scenario and checks the frame loop's promises, then one PNG frame.

Frames scenario, live layer only (strips off): 10 s of frames over 100 Hz samples with 1 ms timing
jitter, acquisition stopped at 8 s.
- The display end never decreases.
- While playing it lags the newest sample by at least 0.25 s, less at most one sample interval: the
  playback delay is max(0.25 s, period) and the newest sample lands anywhere between two frames.
- The live layer repaints only on frames where the display end or the data changed.
- Slices are built on the first painted frame, when a slice became final, or when the path context
  grew (a few times while the period estimate settles), never otherwise.
- At the stop the display end moves on by no more than one frame, then drains to the newest sample and stays there.

Strips scenario: the same samples with retained strips, no stop: the display end never decreases, the
strips take over the window once it is full and hold at most 64 MiB.

Stop scenario, with strips and without, at pixel ratio 1.5: 1 kHz samples stopped at 8 s, the newest
sample between two tenths of a second. The display end comes to rest on the newest sample, and the data
source holds no more raw points than the store's trim keeps.

PNG: one frame at pixel ratio 2 has twice the chart's size in pixels.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile

JITTER_SECS = 0.001
STOP_SECS = 8
FRAME_SECS = 0.016667


def run(probe, *args):
    out = subprocess.run([*probe, *args], check=True, capture_output=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines() if line.strip()]


def check_frames(probe):
    lines = run(probe, "--frames", "600", "--jitter-ms", str(JITTER_SECS * 1000), "--stop-at", str(STOP_SECS),
                "--strips", "off")
    summary = lines[-1]
    frames = lines[:-1]
    failures = []
    if not summary.get("summary") or summary["errors"] != 0 or len(frames) != 600:
        failures.append(f"bad summary {summary}")

    previous = None
    context_changes = 0
    painted_before = False
    for f in frames:
        n = f["frame"]
        if previous and f["displayEndT"] < previous["displayEndT"]:
            failures.append(f"frame {n}: display end went back {previous['displayEndT']} -> {f['displayEndT']}")
        # One sample interval: the period estimate, and each sample time moves by up to the jitter.
        interval = f["samplePeriod"] + 2 * JITTER_SECS
        if f["phase"] == "playing" and f["newestT"] - f["displayEndT"] < 0.25 - interval - 1e-9:
            failures.append(f"frame {n}: lag {f['newestT'] - f['displayEndT']:.6f} s while playing")
        if f["repainted"] and not (f["dataChanged"] or f["displayEndChanged"]):
            failures.append(f"frame {n}: repainted with nothing changed")
        if previous and f["contextSecs"] != previous["contextSecs"] and painted_before:
            context_changes += 1
        if f["sliceBuilds"] > 0 and painted_before:
            crossed = previous and f["finalSlices"] != previous["finalSlices"]
            grew = previous and f["contextSecs"] > previous["contextSecs"]
            if not (crossed or grew):
                failures.append(f"frame {n}: {f['sliceBuilds']} slice builds without a tile crossing")
        if previous and previous["clockT"] < STOP_SECS <= f["clockT"]:
            step = f["displayEndT"] - previous["displayEndT"]
            if step > FRAME_SECS + 1e-6:
                failures.append(f"frame {n}: the display end jumped {step:.6f} s at the stop")
        painted_before = painted_before or f["repainted"]
        previous = f
    if context_changes > 6:
        failures.append(f"the path context changed {context_changes} times")
    playing = sum(1 for f in frames if f["phase"] == "playing")
    if playing < 400:
        failures.append(f"only {playing} frames playing")
    last = frames[-1]
    if last["displayEndT"] != last["newestT"] or last["phase"] != "idle":
        failures.append(f"not drained after the stop: {last}")
    if any(f["repainted"] for f in frames[-60:]):
        failures.append("repaints after the display end came to rest")
    return failures, summary


def check_strips(probe):
    lines = run(probe, "--frames", "900", "--jitter-ms", str(JITTER_SECS * 1000))
    summary, frames = lines[-1], lines[:-1]
    failures = [] if summary["errors"] == 0 else [f"bad summary {summary}"]
    for previous, f in zip(frames, frames[1:]):
        if f["displayEndT"] < previous["displayEndT"]:
            failures.append(f"frame {f['frame']}: display end went back with strips")
    if max(f["stripBytes"] for f in frames) > 64 * 1024 * 1024:
        failures.append("strips held more than 64 MiB")
    covered = sum(1 for f in frames[-300:] if f["stripAuthority"])
    if covered < 250:
        failures.append(f"strips covered the window on only {covered} of the last 300 frames")
    return failures


STORE_KEEP_POINTS = 6000


def check_stop(probe):
    failures = []
    for strips in ("on", "off"):
        lines = run(probe, "--frames", "600", "--rate", "1000", "--stop-at", str(STOP_SECS), "--strips", strips,
                    "--dpr", "1.5")
        summary, frames = lines[-1], lines[:-1]
        if summary["errors"] != 0:
            failures.append(f"strips {strips}: bad summary {summary}")
        last = frames[-1]
        if round(last["newestT"] * 10) == last["newestT"] * 10:
            failures.append(f"strips {strips}: the newest sample {last['newestT']} is on a tenth of a second")
        if last["displayEndT"] != last["newestT"]:
            failures.append(f"strips {strips}: at rest on {last['displayEndT']}, newest sample {last['newestT']}")
        most = max(f["rawPoints"] for f in frames)
        if most > STORE_KEEP_POINTS:
            failures.append(f"strips {strips}: {most} raw points held, the store keeps {STORE_KEEP_POINTS}")
    return failures


def check_png(probe):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "frame.png")
        run(probe, "--frames", "120", "--dpr", "2", "--png", path, "--png-frame", "100")
        with open(path, "rb") as f:
            data = f.read(32)
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return ["not a PNG"]
    width, height = struct.unpack(">II", data[16:24])
    return [] if (width, height) == (2800, 1740) else [f"PNG is {width} x {height}"]


def main():
    probe = sys.argv[1:]  # the program, behind the cross build's emulator
    failures, summary = check_frames(probe)
    failures += check_strips(probe)
    failures += check_stop(probe)
    failures += check_png(probe)
    for f in failures[:20]:
        print(f)
    print(json.dumps(summary))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
