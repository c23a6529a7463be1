#!/usr/bin/env python3
"""Reference for the level-of-detail buckets, computed from scratch, compared with the C++ store.

Generates a point stream (steady and bursty rates, gaps, equal times, NaN values, a jump back in time and
more than ten minutes of data so that history trimming runs), feeds it to the C++ dump program and
checks that every level's closed points are exactly the reference's.

usage: lod_reference.py [emulator ...] lod_dump
"""
import math
import random
import subprocess
import sys

BUCKETS = (10_000, 100_000, 1_000_000)
HISTORY = 600_000_000
SERIES = 6


def generate():
    rnd = random.Random(13)
    points = []
    t = 0.0
    # A short session that ends with a jump back in time: everything before it is forgotten.
    for _ in range(3000):
        t += 0.001
        points.append((t, [rnd.uniform(-5, 5) for _ in range(SERIES)]))
    t = 0.5
    # About 660 s: 1 kHz, 100 Hz and bursts with equal times, gaps and NaN values.
    while t < 660.0:
        phase = int(t) % 40
        if phase < 10:
            t += 0.001
        elif phase < 30:
            t += rnd.choice((0.01, 0.013, 0.0))
        elif phase < 35:
            t += rnd.uniform(0.0, 0.2)
        else:
            t += 1.7  # gaps longer than a bucket of every level
        values = [rnd.choice((rnd.uniform(-100, 100), round(rnd.uniform(-3, 3)))) for _ in range(SERIES)]
        if rnd.random() < 0.01:
            values[rnd.randrange(SERIES)] = math.nan
        points.append((t, values))
    return points


def bucket_points(bucket_points_list, k):
    """Closed points of one bucket for series k: first, the earlier of min/max, the other, last."""
    first_t, first_v = bucket_points_list[0][0], bucket_points_list[0][1][k]
    mn_t = mx_t = first_t
    mn = mx = first_v
    for t, vals in bucket_points_list[1:]:
        v = vals[k]
        if v < mn:
            mn, mn_t = v, t
        if v > mx:
            mx, mx_t = v, t
    last_t, last_v = bucket_points_list[-1][0], bucket_points_list[-1][1][k]
    if mn_t <= mx_t and not math.isnan(mn) and not math.isnan(mx):
        middle = [(mn_t, mn), (mx_t, mx)]
    else:
        middle = [(mx_t, mx), (mn_t, mn)]
    return [(first_t, first_v)] + middle + [(last_t, last_v)]


def reference(points):
    # Only the points after the last jump back in time count.
    start = 0
    for i in range(1, len(points)):
        if points[i][0] < points[i - 1][0]:
            start = i
    points = points[start:]
    out = []
    for level, length in enumerate(BUCKETS):
        buckets = []
        for t, vals in points:
            b = math.floor(t * 1_000_000) // length
            if buckets and buckets[-1][0] == b:
                buckets[-1][1].append((t, vals))
            else:
                buckets.append((b, [(t, vals)]))
        closed = buckets[:-1]  # the newest bucket is still open
        last_closed = closed[-1][0] if closed else -1
        cut = length * (last_closed - HISTORY // length + 1) / 1_000_000
        for k in range(SERIES):
            series = []
            for _, members in closed:
                for t, v in bucket_points(members, k):
                    if series and series[-1][0] == t:
                        continue  # equal times: the earlier point stays
                    series.append((t, v))
            out.extend((level, k, t, v) for t, v in series if t >= cut)
    return out


def same(a, b):
    return a == b or (math.isnan(a) and math.isnan(b))


def main():
    command = sys.argv[1:]
    if not command:
        sys.exit(__doc__)
    points = generate()
    text = "".join(f"{t!r} " + " ".join(repr(v) for v in vals) + "\n" for t, vals in points)
    result = subprocess.run(command, input=text, capture_output=True, text=True, check=True)
    got = []
    for line in result.stdout.splitlines():
        level, k, t, v = line.split()
        got.append((int(level), int(k), float(t), float(v)))
    want = reference(points)
    if len(got) != len(want):
        sys.exit(f"closed point count differs: C++ {len(got)}, reference {len(want)}")
    for i, (g, w) in enumerate(zip(got, want)):
        if g[:2] != w[:2] or g[2] != w[2] or not same(g[3], w[3]):
            sys.exit(f"closed point {i} differs: C++ {g}, reference {w}")
    per_level = [sum(1 for p in want if p[0] == level) for level in range(3)]
    print(f"{len(points)} points, closed points per level {per_level}: C++ matches the reference")


if __name__ == "__main__":
    main()
