"""Reading captures and fitting a known sine to them, window by window."""
import wave

import numpy as np


def read_mono(path, channel=0):
    """One channel of a 16-bit WAV (the first unless told) as floats, and its rate."""
    with wave.open(path) as w:
        rate = w.getframerate()
        channels = w.getnchannels()
        if channel >= channels:
            raise ValueError(f"{path} has {channels} channel(s), no channel {channel}")
        x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
        x = x.reshape(-1, channels)[:, channel]
    return rate, x


def sine_fit(x, rate, freq, win, first=0, last=None):
    """Least-squares amplitude of a sine at freq, and the residual RMS, in
    each window of win samples from window first to window last."""
    last = len(x) // win - 1 if last is None else last
    t = np.arange(win) / rate
    basis = np.stack([np.sin(2 * np.pi * freq * t), np.cos(2 * np.pi * freq * t)], axis=1)
    amps, resids = [], []
    for k in range(first, last + 1):
        chunk = x[k * win:(k + 1) * win]
        coef, *_ = np.linalg.lstsq(basis, chunk, rcond=None)
        amps.append(np.hypot(*coef))
        resids.append(np.sqrt(np.mean((chunk - basis @ coef) ** 2)))
    return np.array(amps), np.array(resids)


def strongest_frequency(x, rate):
    spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
    return np.fft.rfftfreq(len(x), 1 / rate)[np.argmax(spectrum)]
