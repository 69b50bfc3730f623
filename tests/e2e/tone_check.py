#!/usr/bin/python3
"""Checks that a captured WAV holds a steady sine: its frequency, its amplitude,
and no dropout or click, window by window.

usage: tone_check.py FILE --freq HZ --amp PEAK [--min-seconds S] [--freq-tol HZ] [--amp-tol FRACTION]
                     [--max-off N] [--channel N]
Exit 0 when the tone is there; otherwise prints what is wrong and exits 1.
"""
import argparse
import sys

import numpy as np

from capture import read_mono, sine_fit, strongest_frequency


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("file")
    ap.add_argument("--freq", type=float, required=True)
    ap.add_argument("--amp", type=float, required=True, help="expected peak, in 16-bit sample units")
    ap.add_argument("--min-seconds", type=float, default=1.0)
    ap.add_argument("--freq-tol", type=float, default=2.0)
    ap.add_argument("--amp-tol", type=float, default=0.1)
    ap.add_argument("--max-off", type=int, default=0, help="windows that may be off, each shown")
    ap.add_argument("--channel", type=int, default=0, help="the channel to judge, 0 the first")
    a = ap.parse_args()

    rate, x = read_mono(a.file, a.channel)

    win = rate // 20  # 50 ms
    n = len(x) // win
    if n == 0:
        return fail("capture is empty")
    rms = np.sqrt(np.mean(x[: n * win].reshape(n, win) ** 2, axis=1))
    on = np.nonzero(rms > a.amp / np.sqrt(2) / 4)[0]
    if len(on) == 0:
        return fail(f"no sound: loudest 50 ms window has RMS {rms.max():.1f}")
    # The steady part: from the first to the last loud window, less the ramps.
    first, last = on[0] + 2, on[-1] - 2
    seconds = (last - first + 1) * win / rate
    if seconds < a.min_seconds:
        return fail(f"tone lasts {seconds:.2f} s, expected at least {a.min_seconds} s")
    seg = x[first * win:(last + 1) * win]

    peak = strongest_frequency(seg, rate)
    if abs(peak - a.freq) > a.freq_tol:
        return fail(f"strongest frequency {peak:.1f} Hz, expected {a.freq} Hz")

    # Least-squares fit of the expected sine in every window: a gap, a click or
    # a level change shows as a window whose amplitude is off.
    amps, resids = sine_fit(x, rate, a.freq, win, first, last)
    bad = [((first + i) * win / rate, amp, resid) for i, (amp, resid) in enumerate(zip(amps, resids))
           if abs(amp - a.amp) > a.amp_tol * a.amp or resid > 0.2 * a.amp]
    if bad:
        shown = ", ".join(f"{s:.2f}s: amp {p:.0f} resid {r:.0f}" for s, p, r in bad[:5])
        if len(bad) > a.max_off:
            return fail(f"{len(bad)} of {last - first + 1} windows off ({shown})")
        print(f"tone_check: {len(bad)} of {last - first + 1} windows off, at most {a.max_off} allowed ({shown})")
    print(f"ok: {peak:.1f} Hz, {seconds:.2f} s steady at about {a.amp:.0f}")
    return 0


def fail(msg):
    print("tone_check: " + msg)
    return 1


if __name__ == "__main__":
    sys.exit(main())
