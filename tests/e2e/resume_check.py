#!/usr/bin/python3
"""Checks a capture of one steady tone paused and played again: the level
glides down to silence and back up, with no click (no step between samples
steeper than the tone itself makes) and no gap once it has come back.

usage: resume_check.py FILE --freq HZ --amp PEAK
Exit 0 when so; otherwise prints the 10 ms envelope and exits 1.
"""
import argparse
import sys

import numpy as np

from capture import read_mono


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("file")
    ap.add_argument("--freq", type=float, required=True)
    ap.add_argument("--amp", type=float, required=True)
    a = ap.parse_args()
    rate, x = read_mono(a.file)
    x = x.astype(float)
    win = rate // 100
    env = np.array([np.abs(x[i:i + win]).max() for i in range(0, len(x) - win + 1, win)])
    shown = " ".join(f"{v:.0f}" for v in env)
    # A sine of peak A moves at most A * 2 pi f / rate between samples.
    steepest = a.amp * 2 * np.pi * a.freq / rate
    step = np.abs(np.diff(x)).max() if len(x) > 1 else 0
    if step > 1.3 * steepest:
        return fail(f"a click: a step of {step:.0f} where the tone makes at most {steepest:.0f}", shown)
    full = env > 0.9 * a.amp
    silent = env < 0.01 * a.amp
    if not full[:10].all() or not full[-10:].all():
        return fail("the tone is not there before the pause and after the play", shown)
    if silent.sum() < 10:
        return fail("no silence in between", shown)
    first_silent, last_silent = np.argmax(silent), len(silent) - 1 - np.argmax(silent[::-1])
    down, up = env[:first_silent + 1], env[last_silent:]
    if np.any(np.diff(down) > 0.02 * a.amp) or np.any(np.diff(up) < -0.02 * a.amp):
        return fail("the glide is not smooth: the level turns back, or a gap", shown)
    if (~silent[first_silent:last_silent + 1]).any():
        return fail("sound while paused", shown)
    return 0


def fail(why, envelope):
    print(f"{why}; peak per 10 ms: {envelope}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
