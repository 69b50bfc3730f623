#!/usr/bin/python3
"""Checks that a capture of the panel holds a key's tone while the key was held.

usage: gui_keyplay_check.py FILE --freq HZ --amp PEAK [--seconds S]

The arpeggio sounds at the same time (other tones, and this one at its lower
arpeggio level), and the echo adds to every tone, so the check looks for the
longest stretch in which the key's tone is clearly louder than the arpeggio
alone makes it: at least S seconds, with an amplitude near PEAK (the echo may
raise it by up to a half), and the tone the strongest frequency there.
Exit 0 when found; otherwise prints what it saw and exits 1.
"""
import argparse
import sys

import numpy as np

from capture import read_mono, sine_fit, strongest_frequency


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("file")
    ap.add_argument("--freq", type=float, required=True)
    ap.add_argument("--amp", type=float, required=True)
    ap.add_argument("--seconds", type=float, default=1.0)
    a = ap.parse_args()

    rate, x = read_mono(a.file)

    win = rate // 20  # 50 ms
    n = len(x) // win
    if n < 2:
        return fail(f"capture too short: {len(x) / rate:.2f} s")
    amps, _ = sine_fit(x, rate, a.freq, win)

    # Above what the arpeggio gives the tone (level 220, so 1100, plus echo).
    loud = amps > 0.72 * a.amp
    best, start, run_start = 0, 0, None
    for k in range(n + 1):
        if k < n and loud[k]:
            run_start = k if run_start is None else run_start
        elif run_start is not None:
            if k - run_start > best:
                best, start = k - run_start, run_start
            run_start = None
    seconds = best * win / rate
    if seconds < a.seconds:
        return fail(f"{a.freq:g} Hz loud for {seconds:.2f} s at most, expected {a.seconds} s; "
                    f"largest amplitude {amps.max():.0f}, expected about {a.amp:.0f}")

    seg = x[start * win:(start + best) * win]
    level = np.median(amps[start:start + best])
    if not 0.8 * a.amp <= level <= 1.5 * a.amp:
        return fail(f"amplitude {level:.0f} while held, expected about {a.amp:.0f}")
    peak = strongest_frequency(seg, rate)
    if abs(peak - a.freq) > 3:
        return fail(f"strongest frequency while held {peak:.1f} Hz, expected {a.freq:g} Hz")
    print(f"ok: {peak:.1f} Hz at amplitude {level:.0f} for {seconds:.2f} s "
          f"(from {start * win / rate:.2f} s of {len(x) / rate:.2f} s)")
    return 0


def fail(msg):
    print("gui_keyplay_check: " + msg)
    return 1


if __name__ == "__main__":
    sys.exit(main())
