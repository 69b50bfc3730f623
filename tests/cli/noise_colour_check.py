#!/usr/bin/python3
"""What a listener gets from the noise colours, rendered by tonarium-cli:
pink falls 3 dB an octave from 20 Hz to 16 kHz, brown 6 dB an octave from
40 Hz to 10 kHz, each as loud as white at the same level, and brown does not
drift.

usage: noise_colour_check.py TONARIUM-CLI WORKDIR
"""
import os
import subprocess
import sys

import numpy as np

RATE = 44100


def render(cli, work, colour, level, seconds):
    path = os.path.join(work, f"{colour}-{level}.raw")
    # Noise alone: no arpeggio boosting a tone, no echo.
    subprocess.run([cli, "render", path, "--seconds", str(seconds), "--noise", str(level),
                    "--noise-colour", colour, "--echo-level", "0", "--arp-level", "0"], check=True)
    return np.fromfile(path, dtype="<i2").astype(np.float64)


def octave_bands(x, lo, hi, seg=1 << 15):
    """Mean power in octave bands centred from lo up to hi, from averaged
    Hann-windowed periodograms."""
    n = len(x) // seg
    win = np.hanning(seg)
    power = np.zeros(seg // 2 + 1)
    for k in range(n):
        chunk = x[k * seg:(k + 1) * seg]
        power += np.abs(np.fft.rfft((chunk - chunk.mean()) * win)) ** 2
    freqs = np.fft.rfftfreq(seg, 1 / RATE)
    centres, levels = [], []
    centre = lo
    while centre <= hi * 1.001:
        band = (freqs >= centre / 2 ** 0.5) & (freqs < centre * 2 ** 0.5)
        centres.append(centre)
        levels.append(10 * np.log10(power[band].mean()))
        centre *= 2
    return np.log2(centres), np.array(levels)


def main():
    cli, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    failures = []

    # The slope over the band, and each octave's distance from that line.
    for colour, slope_want, lo, hi, tol in [("pink", -3.0, 20, 16000, 0.5), ("brown", -6.0, 40, 10000, 1.0)]:
        x = render(cli, work, colour, 600, 60)
        octaves, levels = octave_bands(x, lo, hi)
        slope, offset = np.polyfit(octaves, levels, 1)
        worst = np.abs(levels - (slope * octaves + offset)).max()
        print(f"{colour}: {slope:.2f} dB per octave from {lo} Hz to {hi} Hz, octaves within {worst:.2f} dB of it")
        if abs(slope - slope_want) > tol:
            failures.append(f"{colour} falls {slope:.2f} dB per octave, not {slope_want}")
        if worst > tol:
            failures.append(f"{colour}: an octave lies {worst:.2f} dB off its line")
        if colour == "brown":
            # A leaky integrator: the mean of every minute stays near 0.
            drift = abs(x.mean()) / 32768 * 100
            print(f"brown: mean {x.mean():.1f}, {drift:.2f} % of full scale")
            if drift > 1:
                failures.append(f"brown drifts: its mean is {drift:.2f} % of full scale")

    # Equally loud: RMS around the mean, against white at the same level.
    for level in (50, 300, 1000):
        white = render(cli, work, "white", level, 20).std()
        for colour in ("pink", "brown"):
            rms = render(cli, work, colour, level, 20).std()
            db = 20 * np.log10(rms / white)
            print(f"level {level}: {colour} {db:+.2f} dB against white")
            if abs(db) > 0.5:
                failures.append(f"level {level}: {colour} is {db:+.2f} dB against white")

    for f in failures:
        print("noise_colour_check: FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
