#!/usr/bin/python3
"""Checks the level of a known tone in a capture of the Windows program.

usage: level_check.py FILE tone|silent|glide --freq HZ --amp PEAK

  tone    the tone plays at PEAK: at 440 Hz (or HZ) strongest, and in at least
          four of five 50 ms windows within a tenth of PEAK
  silent  nothing at all is heard
  glide   the tone at PEAK at the start, then a glide through the middle
          levels (not a cut), never rising again, to silence at the end

Wine's sound path on a busy machine drops a few tens of milliseconds now and
then, which is no fault of the program's: the tone allows a fifth of its
windows off, and the glide takes each half second's highest 50 ms window.
Exit 0 when so; otherwise prints what it found and exits 1.
"""
import argparse
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from capture import read_mono, sine_fit, strongest_frequency  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("file")
    ap.add_argument("kind", choices=["tone", "silent", "glide"])
    ap.add_argument("--freq", type=float, required=True)
    ap.add_argument("--amp", type=float, required=True)
    a = ap.parse_args()

    rate, x = read_mono(a.file)
    win = rate // 20
    if len(x) < 10 * win:
        return fail(f"capture too short: {len(x) / rate:.2f} s")
    if a.kind == "silent":
        loudest = np.abs(x).max()
        if loudest >= 50:
            return fail(f"not silent: a sample of {loudest:.0f}")
        print(f"level_check: silent, no sample above {loudest:.0f}")
        return 0

    amps, _ = sine_fit(x, rate, a.freq, win)
    if a.kind == "tone":
        peak = strongest_frequency(x, rate)
        near = np.mean(np.abs(amps - a.amp) <= 0.1 * a.amp)
        if abs(peak - a.freq) > 2 or near < 0.8:
            return fail(f"strongest at {peak:.1f} Hz; {near:.0%} of the 50 ms windows near {a.amp:.0f}, median "
                        f"{np.median(amps):.0f}")
        print(f"level_check: tone at {peak:.1f} Hz, {near:.0%} of the windows near {a.amp:.0f}")
        return 0

    halves = amps[: len(amps) // 10 * 10].reshape(-1, 10).max(axis=1)
    envelope = "amplitude per half second: " + " ".join(f"{v:.0f}" for v in halves)
    if len(halves) < 8:
        return fail("capture too short", envelope)
    if abs(halves[0] - a.amp) > 0.15 * a.amp:
        return fail("the tone is not there at the start", envelope)
    if halves[-2:].max() > 0.01 * a.amp:
        return fail("not silent at the end", envelope)
    if np.count_nonzero((halves > 0.2 * a.amp) & (halves < 0.8 * a.amp)) < 3:
        return fail("no glide: the level fell at once", envelope)
    if np.any(np.diff(halves) > 0.05 * a.amp):
        return fail("the level rose again", envelope)
    print("level_check: glide ok; " + envelope)
    return 0


def fail(msg, detail=""):
    print("level_check: " + msg + ("; " + detail if detail else ""))
    return 1


if __name__ == "__main__":
    sys.exit(main())
