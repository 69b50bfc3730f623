"""Judges a recording, on a stereo sink, of a tone whose binaural beat is
switched on and off while it plays. Each switch opens the stream again; the
seam may dip but not fall silent for longer than a 40 ms block, no sample may
step further than the steady tones do, and each ear holds its pitch between
the seams.

usage: beat_switch_check.py CAPTURE.wav LEFT,RIGHT... [--cut-end] [--max-gap-ms MS]
  LEFT,RIGHT  each part's pitches in hertz, in order, a seam between each two
  --cut-end   the recording ends with the sound cut off: not a click
  --max-gap-ms  the longest gap allowed (default 40, a block)
  --no-steps  leave the steps unjudged: a player whose own mixer may drop a
              period at any time, not only at a seam"""
import sys

import numpy as np

from capture import read_mono

WIN_MS = 2.5


def pitch(x, rate):
    """The strongest frequency, between the FFT's bins by a parabola."""
    size = 8 * len(x)
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)), size))
    k = int(np.argmax(spectrum))
    a, b, c = np.log(spectrum[k - 1:k + 2])
    return (k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / size


def runs(mask):
    """(start, length) of each run of True."""
    out, start = [], None
    for i, m in enumerate(list(mask) + [False]):
        if m and start is None:
            start = i
        elif not m and start is not None:
            out.append((start, i - start))
            start = None
    return out


def main():
    argv = sys.argv[1:]
    max_gap = 40.0
    if "--max-gap-ms" in argv:
        at = argv.index("--max-gap-ms")
        max_gap = float(argv[at + 1])
        del argv[at:at + 2]
    args = [a for a in argv if not a.startswith("--")]
    cut_end = "--cut-end" in argv
    judge_steps = "--no-steps" not in argv
    ears = [tuple(float(f) for f in part.split(",")) for part in args[1:]]
    seams = len(ears) - 1
    rate, left = read_mono(args[0], 0)
    _, right = read_mono(args[0], 1)
    win = int(rate * WIN_MS / 1000)
    n = len(left) // win
    rms = lambda x: np.sqrt(np.mean(x[:n * win].reshape(n, win) ** 2, axis=1))
    loud = np.maximum(rms(left), rms(right))
    steady = np.median(loud[loud > 0.5 * loud.max()])
    on = np.nonzero(loud > 0.5 * steady)[0]
    first, last = on[0], on[-1]
    inside = loud[first:last + 1]
    failures = []

    dips = runs(inside < 0.5 * steady)
    gaps = runs(inside < 0.1 * steady)
    longest = max((length for _, length in gaps), default=0) * WIN_MS
    print(f"seams {len(dips)}, gaps {[length * WIN_MS for _, length in gaps]} ms")
    if len(dips) != seams:
        failures.append(f"{len(dips)} dips in the sound; expected one at each of the {seams} switches")
    if longest > max_gap:
        failures.append(f"a gap of {longest:.1f} ms, longer than {max_gap:g} ms")

    # The steepest a steady tone at the highest pitch steps, and some room.
    amplitude = steady * np.sqrt(2)
    limit = 1.1 * amplitude * 2 * np.pi * max(max(e) for e in ears) / rate
    # A player's end may cut the sound off, as closing any stream does: not a seam.
    span = slice(first * win, (last - (8 if cut_end else 0)) * win)
    for name, x in (("left", left), ("right", right)):
        step = np.max(np.abs(np.diff(x[span])))
        print(f"{name}: largest step {step:.0f} (steady tones reach {limit / 1.1:.0f})")
        if judge_steps and step > limit:
            failures.append(f"{name}: a step of {step:.0f}, a click")

    if len(dips) == seams:
        bounds = [0] + [s + length // 2 for s, length in dips] + [len(inside)]
        for i, (want_l, want_r) in enumerate(ears):
            middle = (bounds[i] + bounds[i + 1]) // 2 + first
            half = int(0.3 * rate)
            at = middle * win
            got = (pitch(left[at - half:at + half], rate), pitch(right[at - half:at + half], rate))
            print(f"part {i}: left {got[0]:.2f} Hz, right {got[1]:.2f} Hz")
            for ear, g, w in (("left", got[0], want_l), ("right", got[1], want_r)):
                if abs(g - w) > 0.3:
                    failures.append(f"part {i}: {ear} at {g:.2f} Hz, expected {w}")
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
