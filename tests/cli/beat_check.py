#!/usr/bin/python3
"""What a listener gets from the beats, rendered by tonarium-cli: a binaural
beat is a stereo file with each ear's tone half the rate either side of it,
in every format; an isochronic one stays mono and pulses at its rate with no
sharper step than the steady tone; no beat is the mono render of before; a
mix file's beat renders as the options do.

usage: beat_check.py TONARIUM-CLI WORKDIR
"""
import ctypes
import ctypes.util
import os
import subprocess
import sys
import wave

import numpy as np

RATE = 44100
SECONDS = 10
# One tone alone: no arpeggio boosting it, no echo.
TONE = ["--tone", "5=600", "--freq", "5=440", "--arp-level", "0", "--echo-level", "0"]


def render(cli, work, name, *options):
    path = os.path.join(work, name)
    subprocess.run([cli, "render", path, "--seconds", str(SECONDS), *TONE, *options], check=True)
    return path


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def read_wav(path):
    """Channels and samples (frames by channels) as Python's wave module reads them."""
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2 or w.getframerate() != RATE:
            raise ValueError(f"{path}: {w.getsampwidth()} bytes a sample at {w.getframerate()} Hz")
        channels = w.getnchannels()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return channels, data.reshape(-1, channels).astype(np.float64)


def frequency(x):
    """The frequency of a steady tone from its rising zero crossings, each
    placed between its two samples, over the whole render."""
    below, above = x[:-1], x[1:]
    rising = np.nonzero((below < 0) & (above >= 0))[0]
    at = rising + below[rising] / (below[rising] - above[rising])
    return (len(at) - 1) * RATE / (at[-1] - at[0])


def sndfile():
    """libsndfile, which the program writes FLAC and Ogg with, to read them back."""
    name = ctypes.util.find_library("sndfile")
    if not name:
        return None
    lib = ctypes.CDLL(name)
    lib.sf_open.restype = ctypes.c_void_p
    lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p]
    lib.sf_readf_short.restype = ctypes.c_int64
    lib.sf_readf_short.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
    lib.sf_close.argtypes = [ctypes.c_void_p]
    return lib


class SfInfo(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


def read_sndfile(lib, path):
    info = SfInfo()
    f = lib.sf_open(path.encode(), 0x10, ctypes.byref(info))  # SFM_READ
    if not f:
        raise ValueError(f"{path}: libsndfile cannot read it")
    data = np.zeros(info.frames * info.channels, dtype=np.int16)
    got = lib.sf_readf_short(f, data.ctypes.data, info.frames)
    lib.sf_close(f)
    return info.channels, info.samplerate, data[:got * info.channels]


def main():
    cli, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    failures = []

    def check(ok, message):
        if not ok:
            failures.append(message)

    # Binaural: stereo, the left ear 5 Hz below the tone, the right 5 Hz above.
    binaural = ["--beat", "10", "--beat-kind", "binaural"]
    wav = render(cli, work, "binaural.wav", *binaural)
    channels, x = read_wav(wav)
    check(channels == 2, f"a binaural WAV has {channels} channels")
    if channels == 2:
        for ear, want in (("left", 435), ("right", 445)):
            got = frequency(x[:, 0 if ear == "left" else 1])
            print(f"binaural: the {ear} ear at {got:.4f} Hz")
            check(abs(got - want) <= 0.05, f"binaural: the {ear} ear is at {got:.4f} Hz, not {want}")
    pcm = read_bytes(wav)[44:]
    raw = read_bytes(render(cli, work, "binaural.raw", *binaural))
    check(len(raw) == 4 * RATE * SECONDS, f"a binaural raw file has {len(raw)} bytes, not 4 a frame")
    check(raw == pcm, "the binaural raw file is not the WAV's frames, interleaved left first")
    # Standard output takes the header written first and the frames after it.
    for fmt, want in (("wav", read_bytes(wav)), ("raw", raw)):
        piped = subprocess.run([cli, "render", "-", "--format", fmt, "--seconds", str(SECONDS), *TONE, *binaural],
                               check=True, capture_output=True).stdout
        check(piped == want, f"a binaural {fmt} on standard output differs from the file")

    lib = sndfile()
    if lib is None:
        print("beat_check: no libsndfile to read FLAC and Ogg with; not checked")
    else:
        for fmt in ("flac", "ogg"):
            got_channels, rate, data = read_sndfile(lib, render(cli, work, f"binaural.{fmt}", *binaural))
            check(got_channels == 2 and rate == RATE, f"a binaural {fmt} has {got_channels} channels at {rate} Hz")
            check(len(data) == 2 * RATE * SECONDS, f"a binaural {fmt} holds {len(data)} samples")
            if fmt == "flac":
                check(data.astype("<i2").tobytes() == raw, "the binaural FLAC decodes to other samples than the WAV")

    # Isochronic: mono, pulsing at the rate, no sharper step than the steady tone.
    channels, gated = read_wav(render(cli, work, "isochronic.wav", "--beat", "10", "--beat-kind", "isochronic"))
    _, steady = read_wav(render(cli, work, "steady.wav"))
    check(channels == 1, f"an isochronic WAV has {channels} channels")
    gated, steady = gated[:, 0], steady[:, 0]
    window = RATE // 1000
    envelope = np.sqrt(np.convolve(gated ** 2, np.ones(window) / window, mode="valid"))
    envelope = envelope[RATE // 2:]  # past the tone's rise from silence
    spectrum = np.abs(np.fft.rfft((envelope - envelope.mean()) * np.hanning(len(envelope))))
    freqs = np.fft.rfftfreq(len(envelope), 1 / RATE)
    band = (freqs > 0.3) & (freqs < 200)
    strongest = freqs[band][np.argmax(spectrum[band])]
    print(f"isochronic: the envelope's strongest modulation at {strongest:.2f} Hz")
    check(abs(strongest - 10) <= 0.1, f"isochronic: the envelope is modulated most at {strongest:.2f} Hz, not 10")
    step, steady_step = np.abs(np.diff(gated)).max(), np.abs(np.diff(steady)).max()
    print(f"isochronic: largest step {step:.0f}, the steady tone's {steady_step:.0f}")
    check(step <= steady_step, f"isochronic: a step of {step:.0f}, sharper than the steady tone's {steady_step:.0f}")

    # No beat: the mono render without the options, byte for byte.
    plain = read_bytes(render(cli, work, "plain.wav"))
    for options in (["--beat", "0"], ["--beat", "0", "--beat-kind", "isochronic"], ["--beat-kind", "binaural"]):
        check(read_bytes(render(cli, work, "none.wav", *options)) == plain,
              f"{' '.join(options)} renders other than without a beat")

    # A mix file's beat renders as the options.
    for beat, kind in (("10.5", "binaural"), ("7", "isochronic")):
        mix = os.path.join(work, "beat.tonmix")
        with open(mix, "w") as f:
            f.write(f'beat = {beat}\nbeat-kind = "{kind}"\n')
        from_mix = read_bytes(render(cli, work, "mix.wav", "--mix", mix))
        from_options = read_bytes(render(cli, work, "options.wav", "--beat", beat, "--beat-kind", kind))
        check(from_mix == from_options, f"the mix file's beat = {beat}, {kind} renders other than the options")

    for f in failures:
        print("beat_check: FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
