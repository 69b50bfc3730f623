#!/usr/bin/env python3
"""A captured play with fades: the sound lasts its length, rises over the
fade-in and falls over the fade-out smoothly, full in between.
usage: fade_check.py CAPTURE.wav --seconds S --fade-in A --fade-out B --amp PEAK"""
import argparse
import sys
import wave

import numpy as np

p = argparse.ArgumentParser()
p.add_argument("wav")
p.add_argument("--seconds", type=float, required=True)
p.add_argument("--fade-in", type=float, required=True)
p.add_argument("--fade-out", type=float, required=True)
p.add_argument("--amp", type=float, required=True)
a = p.parse_args()

w = wave.open(a.wav)
rate = w.getframerate()
x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, w.getnchannels())[:, 0].astype(float)
win = rate // 50  # 20 ms
peaks = np.array([np.abs(x[i:i + win]).max() for i in range(0, len(x) - win, win)])
loud = np.nonzero(peaks > a.amp * 0.02)[0]
if len(loud) == 0:
    sys.exit("fade_check: nothing heard")
first, last = loud[0], loud[-1]
heard = (last - first + 1) * win / rate
print(f"fade_check: heard {heard:.2f} s")
fails = []
if abs(heard - a.seconds) > 0.15:
    fails.append(f"heard {heard:.2f} s, not {a.seconds} s")
body = peaks[first:last + 1]
n_in, n_out = int(a.fade_in * rate / win), int(a.fade_out * rate / win)
mid = body[n_in + 2:len(body) - n_out - 2]
if len(mid) == 0 or mid.min() < a.amp * 0.9:
    fails.append("not at full level between the fades")
rise, fall = body[:n_in], body[len(body) - n_out:]
# Each 20 ms a little louder (quieter), allowing for one window's jitter.
if np.any(np.diff(rise) < -a.amp * 0.05) or rise[0] > a.amp * 0.3:
    fails.append(f"the fade-in does not rise from silence: {rise.astype(int)}")
if np.any(np.diff(fall) > a.amp * 0.05) or fall[-1] > a.amp * 0.3:
    fails.append(f"the fade-out does not fall to silence: {fall.astype(int)}")
if fails:
    sys.exit("fade_check: " + "; ".join(fails))
