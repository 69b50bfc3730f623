#!/usr/bin/python3
"""Counts the gaps in a captured steady tone: runs of at least 1 ms of
near-silence between its first and last loud sample (a sine at the levels
used here is that quiet for microseconds only at its zero crossings).

usage: gaps.py FILE   prints: GAPS TOTAL_MS LONGEST_MS SECONDS
"""
import sys

import numpy as np

sys.path.insert(0, __import__("os").path.join(__import__("os").path.dirname(__file__), "..", "tests", "e2e"))
from capture import read_mono  # noqa: E402


def main():
    rate, x = read_mono(sys.argv[1])
    loud = np.nonzero(np.abs(x) > 1000)[0]
    if len(loud) == 0:
        print("0 0 0 0")
        return 0
    seg = np.abs(x[loud[0]:loud[-1] + 1]) < 100
    # Runs of quiet samples: where the mask changes.
    edges = np.diff(np.concatenate(([0], seg.astype(np.int8), [0])))
    starts, ends = np.nonzero(edges == 1)[0], np.nonzero(edges == -1)[0]
    runs = (ends - starts)[(ends - starts) >= rate // 1000]
    print(len(runs), f"{runs.sum() * 1000 / rate:.0f}", f"{(runs.max() if len(runs) else 0) * 1000 / rate:.0f}",
          f"{len(seg) / rate:.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
