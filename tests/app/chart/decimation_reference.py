#!/usr/bin/env python3
"""Reference for the chart's per-column decimation, computed from scratch, compared with the C++ code.

Twenty seeded random cases (pixel ratios 1, 1.5 and 2, dense and sparse points, equal times, NaN values,
ranges that start or end between, on or beyond the samples, origins away from the range start) go to the
C++ dump program; every output point must equal the reference's exactly.

usage: decimation_reference.py [emulator ...] decimation_dump
"""
import math
import random
import subprocess
import sys

EPS = 0.000000001


def round_half_away(x):
    r = math.floor(x)
    d = x - r
    return r + 1 if d > 0.5 or (d == 0.5 and x > 0) else r


def snap(x, ratio):
    if not math.isfinite(x):
        return 0.0
    if math.isfinite(ratio) and ratio > 0:
        return round_half_away(x * ratio) / ratio
    return x


def columns_for(width):
    if not math.isfinite(width) or width < 1:
        return 0
    return int(min(math.floor(width), 1e9))


def bucket(columns, ratio, pps, offset, start, t, origin, span):
    if columns < 1:
        return 0
    if pps > 0:
        x = snap((t - origin) * pps, ratio) - offset
    else:
        f = (t - start) / span
        x = min(max(f, 0.0), 1.0) * columns
    b = math.floor(x) if math.isfinite(x) else (columns if x == math.inf else 0)
    return int(min(max(b, 0), columns))


def first_at_or_after(times, x):
    lo, hi = 0, len(times)
    while lo < hi:
        mid = (lo + hi) // 2
        if times[mid] < x:
            lo = mid + 1
        else:
            hi = mid
    return lo


def first_after(times, x):
    lo, hi = 0, len(times)
    while lo < hi:
        mid = (lo + hi) // 2
        if times[mid] <= x:
            lo = mid + 1
        else:
            hi = mid
    return lo


def value_at(times, values, x):
    i = first_at_or_after(times, x)
    if i >= len(times):
        return values[-1]
    if i == 0:
        return values[0]
    ta, va, tb, vb = times[i - 1], values[i - 1], times[i], values[i]
    if abs(ta - x) <= EPS:
        return va
    if abs(tb - x) <= EPS:
        return vb
    f = 1.0 if abs(tb - ta) <= EPS else min(max((x - ta) / (tb - ta), 0.0), 1.0)
    return va + (vb - va) * f


def push_unique(out, t, v):
    if out and abs(out[-1][0] - t) <= EPS:
        return
    out.append((t, v))


def decimate(case):
    ratio, pps, width, offset, start, origin, end, times, arrays = case
    span = end - start
    if not arrays:
        return []
    if len(times) < 2 or not span > 0:
        return [[] for _ in arrays]
    lo = first_at_or_after(times, start)
    hi = max(lo, first_after(times, end))
    columns = columns_for(width)
    decimating = columns > 0 and width > 0 and 2 * columns < (hi - lo) + 2
    # Per series: the (bucket, t, v) stream, then the per-column reduction.
    streams = [[] for _ in arrays]
    b = bucket(columns, ratio, pps, offset, start, start, origin, span)
    for k, values in enumerate(arrays):
        streams[k].append((b, start, value_at(times, values, start)))
    for i in range(lo, hi):
        t = times[i]
        if not (start <= t <= end):
            continue
        b = bucket(columns, ratio, pps, offset, start, t, origin, span)
        for k, values in enumerate(arrays):
            streams[k].append((b, t, values[i]))
    b = bucket(columns, ratio, pps, offset, start, end, origin, span)
    for k, values in enumerate(arrays):
        streams[k].append((b, end, value_at(times, values, end)))

    result = []
    for stream in streams:
        out = []
        if not decimating:
            for _, t, v in stream:
                push_unique(out, t, v)
            result.append(out)
            continue
        # Group consecutive points of the same bucket.
        groups = []
        for b, t, v in stream:
            if groups and groups[-1][0] == b:
                groups[-1][1].append((t, v))
            else:
                groups.append((b, [(t, v)]))
        for _, pts in groups:
            first, last = pts[0], pts[-1]
            # Strict comparisons keep the earlier point on ties; a NaN never replaces or is replaced.
            mn = mx = pts[0]
            for p in pts[1:]:
                if p[1] < mn[1]:
                    mn = p
                if p[1] > mx[1]:
                    mx = p
            push_unique(out, *first)
            if mn[0] == mx[0] and mn[1] == mx[1]:
                push_unique(out, *mn)
            elif mn[0] <= mx[0]:
                push_unique(out, *mn)
                push_unique(out, *mx)
            else:
                push_unique(out, *mx)
                push_unique(out, *mn)
            push_unique(out, *last)
        result.append(out)
    return result


def generate(rnd, index):
    ratio = rnd.choice((1.0, 1.5, 2.0))
    n = rnd.choice((0, 1, 2, 5, 40, 300, 2000, 6000))
    t = rnd.uniform(-5, 50)
    times = []
    for _ in range(n):
        t += rnd.choice((0.0, 1e-10, 0.001, 0.001, 0.004, 0.01, rnd.uniform(0, 0.2)))
        times.append(t)
    k = rnd.randint(1, 3)
    arrays = []
    for _ in range(k):
        vals = []
        for _ in range(n):
            x = rnd.random()
            vals.append(math.nan if x < 0.01 else float(rnd.randint(-3, 3)) if x < 0.3 else rnd.uniform(-4000, 4000))
        arrays.append(vals)
    t0 = times[0] if times else 0.0
    t1 = times[-1] if times else 1.0
    start = rnd.choice((t0, t0 - rnd.uniform(0, 1), rnd.uniform(t0, t1), t0 + 1e-10))
    end = rnd.choice((t1, t1 + rnd.uniform(0, 1), rnd.uniform(start, t1 + 0.1), start))
    pps = rnd.choice((rnd.uniform(10, 2000), 0.0, 133.0))
    width = rnd.choice(((end - start) * pps, rnd.uniform(0, 1400), 100.0, 0.5))
    origin = rnd.choice((start, start - rnd.uniform(0, 3), 0.0))
    offset = snap((start - origin) * pps, ratio) if math.isfinite((start - origin) * pps) else 0.0
    if index % 5 == 4:
        offset = 0.0  # the snapshot path: origin at the range start, no offset
        origin = start
    return (ratio, pps, width, offset, start, origin, end, times, arrays)


def main():
    command = sys.argv[1:]
    rnd = random.Random(26)
    cases = [generate(rnd, i) for i in range(20)]
    lines = []
    for ratio, pps, width, offset, start, origin, end, times, arrays in cases:
        lines.append(" ".join(repr(x) for x in (ratio, pps, width, offset, start, origin, end)) +
                     f" {len(times)} {len(arrays)}")
        for i, t in enumerate(times):
            lines.append(" ".join(repr(x) for x in [t] + [a[i] for a in arrays]))
    run = subprocess.run(command, input="\n".join(lines) + "\n", capture_output=True, text=True, check=True)
    got = run.stdout.split("\n")
    pos = 0
    failures = 0
    decimated = 0
    for index, case in enumerate(cases):
        assert got[pos] == f"case {index}", got[pos]
        pos += 1
        expected = decimate(case)
        for j, series in enumerate(expected):
            head = got[pos].split()
            pos += 1
            count = int(head[2])
            points = [tuple(float(x) for x in got[pos + p].split()) for p in range(count)]
            pos += count
            same = len(points) == len(series) and all(
                (a[0] == b[0]) and (a[1] == b[1] or (math.isnan(a[1]) and math.isnan(b[1])))
                for a, b in zip(points, series))
            if not same:
                failures += 1
                print(f"case {index} series {j}: {len(points)} points, reference {len(series)}")
                for a, b in list(zip(points, series))[:5]:
                    print("  ", a, b)
        if len(case[7]) > 2 and expected and len(expected[0]) < len(case[7]):
            decimated += 1
    print(f"{len(cases)} cases, {decimated} reduced, {failures} series differ")
    if decimated < 3:
        print("too few cases decimate: the cases no longer test the columns")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
