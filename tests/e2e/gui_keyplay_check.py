#!/usr/bin/python3
"""Checks that a capture of the panel holds a key's tone while the key was held.

usage: gui_keyplay_check.py FILE --freq HZ --amp PEAK [--then-amp PEAK2] [--seconds S]
                            [--quiet-tail T]

The arpeggio sounds at the same time (other tones, and this one at its lower
arpeggio level), and the echo adds to every tone, so the check looks for the
longest stretch in which the key's tone is clearly louder than the arpeggio
alone makes it: at least S seconds, with an amplitude near PEAK (the echo may
raise it by up to a half), and the tone the strongest frequency there.
With --then-amp, the key's volume was changed while it was held: after the
stretch at PEAK there must follow one of S seconds at PEAK2.
With --quiet-tail, the tone must have ended: in the last T seconds it is
nowhere louder than the arpeggio alone makes it.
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
    ap.add_argument("--then-amp", type=float)
    ap.add_argument("--seconds", type=float, default=1.0)
    ap.add_argument("--quiet-tail", type=float)
    a = ap.parse_args()

    rate, x = read_mono(a.file)

    win = rate // 20  # 50 ms
    n = len(x) // win
    if n < 2:
        return fail(f"capture too short: {len(x) / rate:.2f} s")
    amps, _ = sine_fit(x, rate, a.freq, win)

    if a.quiet_tail is not None:
        tail = amps[max(0, n - int(round(a.quiet_tail * rate / win))):]
        if tail.max() > 0.72 * a.amp:
            return fail(f"{a.freq:g} Hz still sounds at amplitude {tail.max():.0f} in the last {a.quiet_tail:g} s")

    # The louder stretch first: the quieter one must come before it.
    end = n
    if a.then_amp is not None:
        found = held_stretch(x, rate, win, amps, a.freq, a.then_amp, a.seconds, "after the change")
        if found is None:
            return 1
        end = found
    return 0 if held_stretch(x, rate, win, amps[:end], a.freq, a.amp, a.seconds, "") is not None else 1


def held_stretch(x, rate, win, amps, freq, amp, seconds_wanted, what):
    """The first window of the longest stretch where the tone sounds at about
    amp, or None after printing what was seen."""
    n = len(amps)
    label = f" {what}" if what else ""
    if n == 0:
        fail("no capture left before the louder stretch")
        return None
    # Above what the arpeggio gives the tone (level 220, so 1100, plus echo).
    loud = amps > 0.72 * amp
    best, start, run_start = 0, 0, None
    for k in range(n + 1):
        if k < n and loud[k]:
            run_start = k if run_start is None else run_start
        elif run_start is not None:
            if k - run_start > best:
                best, start = k - run_start, run_start
            run_start = None
    seconds = best * win / rate
    if seconds < seconds_wanted:
        fail(f"{freq:g} Hz loud{label} for {seconds:.2f} s at most, expected {seconds_wanted} s; "
             f"largest amplitude {amps.max():.0f}, expected about {amp:.0f}")
        return None

    seg = x[start * win:(start + best) * win]
    level = np.median(amps[start:start + best])
    if not 0.8 * amp <= level <= 1.5 * amp:
        fail(f"amplitude {level:.0f} while held{label}, expected about {amp:.0f}")
        return None
    peak = strongest_frequency(seg, rate)
    if abs(peak - freq) > 3:
        fail(f"strongest frequency while held{label} {peak:.1f} Hz, expected {freq:g} Hz")
        return None
    print(f"ok: {peak:.1f} Hz at amplitude {level:.0f} for {seconds:.2f} s "
          f"(from {start * win / rate:.2f} s of {len(x) / rate:.2f} s){label}")
    return start


def fail(msg):
    print("gui_keyplay_check: " + msg)
    return 1


if __name__ == "__main__":
    sys.exit(main())
