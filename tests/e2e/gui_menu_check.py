#!/usr/bin/python3
"""Checks that a capture holds a tone that glides to silence.

usage: gui_menu_check.py FILE --freq HZ --amp PEAK

In half-second windows: the tone near PEAK at the start, then a glide that
passes through the middle levels (not a cut), never rising again, and
silence at the end. Exit 0 when so; otherwise prints the envelope and exits 1.
"""
import argparse
import sys

import numpy as np

from capture import read_mono, sine_fit


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("file")
    ap.add_argument("--freq", type=float, required=True)
    ap.add_argument("--amp", type=float, required=True)
    a = ap.parse_args()

    rate, x = read_mono(a.file)
    win = rate // 2
    amps, _ = sine_fit(x, rate, a.freq, win)
    envelope = " ".join(f"{v:.0f}" for v in amps)
    if len(amps) < 8:
        return fail(f"capture too short: {len(x) / rate:.1f} s", envelope)
    if not abs(amps[0] - a.amp) < 0.15 * a.amp:
        return fail("the tone is not there at the start", envelope)
    if not amps[-2:].max() < 0.01 * a.amp:
        return fail("not silent at the end", envelope)
    middle = [v for v in amps if 0.2 * a.amp < v < 0.8 * a.amp]
    if len(middle) < 3:
        return fail("no glide: the level fell at once", envelope)
    if np.any(np.diff(amps) > 0.05 * a.amp):
        return fail("the level rose again", envelope)
    return 0


def fail(why, envelope):
    print(f"{why}; amplitude per half second: {envelope}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
