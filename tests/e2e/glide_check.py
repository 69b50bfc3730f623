#!/usr/bin/python3
"""Checks that a capture holds one tone gliding from a pitch and level to others.

usage: glide_check.py FILE --from HZ PEAK --to HZ PEAK [--min-between N]

In quarter-second windows: the strongest frequency, and the peak of its
loudest 50 ms (a player may drop a few milliseconds now and then). The capture starts at the first pitch and peak and ends at the
second; in between both move one way only, and at least N windows lie
between the two in both (a glide, not a jump); no window is silent. Exit 0
when so; otherwise prints the windows and exits 1.
"""
import argparse
import sys

import numpy as np

from capture import read_mono, strongest_frequency


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("file")
    ap.add_argument("--from", dest="start", type=float, nargs=2, required=True, metavar=("HZ", "PEAK"))
    ap.add_argument("--to", dest="end", type=float, nargs=2, required=True, metavar=("HZ", "PEAK"))
    ap.add_argument("--min-between", type=int, default=6)
    a = ap.parse_args()

    rate, x = read_mono(a.file)
    win = rate // 4
    n = len(x) // win
    # The first and last windows may hold the capture's own start and end.
    windows = [x[k * win:(k + 1) * win] for k in range(1, n - 1)]
    if len(windows) < 8:
        return fail(f"capture too short: {len(x) / rate:.1f} s", [])
    part = rate // 20
    peak = lambda w: max(np.sqrt(2 * np.mean(w[k:k + part] ** 2)) for k in range(0, len(w) - part + 1, part))
    seen = [(strongest_frequency(w, rate), peak(w)) for w in windows]

    (f0, p0), (f1, p1) = a.start, a.end
    near = lambda got, want: abs(got[0] - want[0]) <= 5 and abs(got[1] - want[1]) <= 0.12 * want[1]
    if not all(near(s, a.start) for s in seen[:2]):
        return fail(f"not at {f0:g} Hz and {p0:g} at the start", seen)
    if not all(near(s, a.end) for s in seen[-2:]):
        return fail(f"not at {f1:g} Hz and {p1:g} at the end", seen)
    low = 0.5 * min(p0, p1)
    if any(p < low for _, p in seen):
        return fail("a window is silent or nearly", seen)
    way = np.sign([f1 - f0, p1 - p0])
    steps = np.diff(np.array(seen), axis=0) * way
    if np.any(steps[:, 0] < -5) or np.any(steps[:, 1] < -0.06 * max(p0, p1)):
        return fail("the glide turned back", seen)
    between = [s for s in seen
               if min(f0, f1) + 10 < s[0] < max(f0, f1) - 10 and min(p0, p1) * 1.1 < s[1] < max(p0, p1) * 0.9]
    if len(between) < a.min_between:
        return fail(f"{len(between)} windows between the two, expected at least {a.min_between}: no glide", seen)
    print(f"ok: {f0:g} Hz at {p0:g} to {f1:g} Hz at {p1:g}, {len(between)} quarter seconds between")
    return 0


def fail(why, seen):
    print("glide_check: " + why)
    if seen:
        print("  per quarter second: " + " ".join(f"{f:.0f}Hz/{p:.0f}" for f, p in seen))
    return 1


if __name__ == "__main__":
    sys.exit(main())
