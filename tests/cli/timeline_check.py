#!/usr/bin/python3
"""Mix files with a timeline, as tonarium-cli renders them: a level glides in
a straight line and a frequency by equal ratios, the block that starts each
checkpoint at the very value, with no jump in the wave; a step without a
glide starts the level's ramp at its own sample; a loop's second round
repeats the first; without --seconds a render lasts to the end of the last
glide (a round when it loops), fades still on top; the same file renders the
same bytes twice; and `mix` says so when it replaces a file's steps.

usage: timeline_check.py TONARIUM-CLI WORKDIR
"""
import os
import subprocess
import sys
import wave

import numpy as np

RATE = 44100
BLOCK = 1764
GAIN = 5  # a sample's amplitude per level unit
# Tone 5 alone, with nothing that would move it but the timeline.
QUIET = 'arp = []\necho-level = 0\nnoise = 0\n'


def write(work, name, text):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def render(cli, work, mix, name, *options):
    path = os.path.join(work, name)
    subprocess.run([cli, "render", path, "--mix", mix, *options], check=True)
    return path


def read_wav(path):
    """Channels, and the samples as frames by channels."""
    with wave.open(path, "rb") as w:
        channels = w.getnchannels()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return channels, data.reshape(-1, channels).astype(np.float64)


def mono(path):
    channels, x = read_wav(path)
    assert channels == 1, f"{path} has {channels} channels"
    return x[:, 0]


def amplitude(x, freq, start, length=BLOCK):
    """The least-squares amplitude of a sine at freq over x[start:start+length]."""
    n = np.arange(start, start + length)
    basis = np.stack([np.sin(2 * np.pi * freq * n / RATE), np.cos(2 * np.pi * freq * n / RATE)], axis=1)
    coef, *_ = np.linalg.lstsq(basis, x[start:start + length], rcond=None)
    return np.hypot(*coef)


def frequency(x, start, length=BLOCK):
    """A steady tone's frequency over x[start:start+length], from its rising
    zero crossings, each placed between its two samples."""
    seg = x[start:start + length]
    below, above = seg[:-1], seg[1:]
    rising = np.nonzero((below < 0) & (above >= 0))[0]
    at = rising + below[rising] / (below[rising] - above[rising])
    return (len(at) - 1) * RATE / (at[-1] - at[0])


def main():
    cli, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    failures = []

    def check(ok, message):
        if not ok:
            failures.append(message)

    # A level glide, 200 to 1000 over 20 s from 0:02. Each checkpoint is a
    # block's start, so that block plays the level the line gives there; the
    # mixer's truncation takes about 0.6 off a fitted amplitude.
    glide = write(work, "level.tonmix", QUIET + 'frequencies = [0, 0, 0, 0, 440, 0, 0, 0, 0]\n'
                  'levels = [0, 0, 0, 0, 200, 0, 0, 0, 0]\n'
                  '[[step]]\nat = "0:02"\nglide = 20\nlevels = [0, 0, 0, 0, 1000, 0, 0, 0, 0]\n')
    x = mono(render(cli, work, glide, "level.wav", "--seconds", "23"))
    for second, level in ((1, 200), (2, 200), (7, 400), (12, 600), (17, 800), (21.96, 998), (22, 1000)):
        got = amplitude(x, 440, round(second * RATE))
        print(f"level glide: {second:5.2f} s, amplitude {got:7.1f} (level {level}: {level * GAIN})")
        check(abs(got - level * GAIN) < 2.5, f"level glide: {got:.1f} at {second} s, not {level * GAIN}")
    # Without --seconds: to the glide's end, 0:22, the fades still on top.
    faded = mono(render(cli, work, glide, "level-faded.wav", "--fade-out", "1"))
    check(len(faded) == 22 * RATE, f"a render without --seconds has {len(faded)} frames, not the 22 s to the "
          "glide's end")
    check(np.array_equal(faded[:21 * RATE], x[:21 * RATE]), "--fade-out changed the render before its last second")
    check(np.abs(faded[-100:]).max() < 50, "--fade-out: the render does not end in silence")

    # A frequency slide, 440 to 880 Hz over 20 s from 0:02, by equal ratios:
    # the block that starts 25 % of the way in plays 440 * 2^0.25, and the
    # blocks beside it are about 0.7 Hz away.
    slide = write(work, "slide.tonmix", QUIET + 'frequencies = [0, 0, 0, 0, 440, 0, 0, 0, 0]\n'
                  'levels = [0, 0, 0, 0, 600, 0, 0, 0, 0]\n'
                  '[[step]]\nat = 2\nglide = 20\nfrequencies = [0, 0, 0, 0, 880, 0, 0, 0, 0]\n')
    x = mono(render(cli, work, slide, "slide.wav", "--seconds", "23"))
    for second, fraction in ((1, 0), (2, 0), (7, 0.25), (12, 0.5), (17, 0.75), (22, 1)):
        want = 440 * 2 ** fraction
        got = frequency(x, round(second * RATE))
        print(f"frequency slide: {second:2d} s at {got:9.4f} Hz (440 * 2^{fraction} = {want:.4f})")
        check(abs(got - want) < 0.05, f"frequency slide: {got:.4f} Hz at {second} s, not {want:.4f}")
    steady = os.path.join(work, "steady.wav")
    subprocess.run([cli, "render", steady, "--seconds", "1", "--arp", "none", "--echo-level", "0", "--freq", "5=880",
                    "--tone", "5=600"], check=True)
    steady = mono(steady)
    step, steady_step = np.abs(np.diff(x[RATE:])).max(), np.abs(np.diff(steady[RATE // 2:])).max()
    print(f"frequency slide: largest step {step:.0f}, a steady 880 Hz tone's {steady_step:.0f}")
    check(step <= steady_step + 2, f"frequency slide: a step of {step:.0f}, beyond the steady tone's {steady_step:.0f}")

    # Steps without a glide: tone 5 (441 Hz, a period of 100 samples) on at
    # 0:03 and off at 0:05. The level moves one unit a sample from the step's
    # sample on: sample 3 * 44100 + k plays level k + 1. The onset is the shift
    # of that ramp that fits the samples best.
    steps = write(work, "steps.tonmix", QUIET + 'frequencies = [0, 0, 0, 0, 441, 0, 0, 0, 0]\n'
                  'levels = [0, 0, 0, 0, 0, 0, 0, 0, 0]\n'
                  '[[step]]\nat = 3\nlevels = [0, 0, 0, 0, 600, 0, 0, 0, 0]\n'
                  '[[step]]\nat = 5\nlevels = [0, 0, 0, 0, 0, 0, 0, 0, 0]\n')
    x = mono(render(cli, work, steps, "steps.wav", "--seconds", "6"))
    on, off = 3 * RATE, 5 * RATE
    n = np.arange(len(x))
    held = slice(on + 1000, off - 1000)
    basis = np.stack([np.sin(2 * np.pi * 441 * n / RATE), np.cos(2 * np.pi * 441 * n / RATE)], axis=1)
    coef, *_ = np.linalg.lstsq(basis[held], x[held], rcond=None)
    unit = basis @ coef / (600 * GAIN)  # the tone at level 1, phase and all
    check(not x[:on].any(), "steps: sound before the first step's sample")
    check(not x[off + 600:].any(), "steps: sound after the ramp down from the second step")
    for name, at, ramp in (("on", on, lambda k: np.clip(k + 1, 0, 600)),
                           ("off", off, lambda k: np.clip(599 - k, 0, 600))):
        span = slice(at - 200, at + 800)
        errors = {}
        for shift in range(-3, 4):
            k = n[span] - (at + shift)
            errors[shift] = np.sqrt(np.mean((x[span] - ramp(k) * GAIN * unit[span]) ** 2))
        best = min(errors, key=errors.get)
        print(f"step {name} at sample {at}: the ramp fits best from sample {at + best} (rms {errors[best]:.2f}; "
              f"from one sample before or after {errors.get(best - 1, np.nan):.2f}, {errors.get(best + 1, np.nan):.2f})")
        check(best == 0 and errors[0] < 1, f"step {name}: the ramp starts at sample {at + best}, not {at}")

    # A loop: up over 2 s, then at 0:04 a jump, where the last glide ends
    # and the loop's own 2 s glide back begins. A round is 6 s. The second
    # repeats the first once the start's rise from silence (100 samples) is
    # over, but for the phase's rounding, which moves a peak by one.
    loop = write(work, "loop.tonmix", QUIET + 'frequencies = [0, 0, 0, 0, 441, 0, 0, 0, 0]\n'
                 'levels = [0, 0, 0, 0, 100, 0, 0, 0, 0]\nloop = true\nloop-glide = 2\n'
                 '[[step]]\nat = 1\nglide = 2\nlevels = [0, 0, 0, 0, 500, 0, 0, 0, 0]\n'
                 '[[step]]\nat = 4\nlevels = [0, 0, 0, 0, 300, 0, 0, 0, 0]\n')
    x = mono(render(cli, work, loop, "loop.wav", "--seconds", "12"))
    one = mono(render(cli, work, loop, "round.wav"))
    check(len(one) == 6 * RATE, f"a looping render without --seconds has {len(one)} frames, not one round of 6 s")
    check(np.array_equal(one, x[:6 * RATE]), "one round is not the start of two")
    differ = np.abs(x[:6 * RATE] - x[6 * RATE:])[100:]
    print(f"loop: past its first 100 samples the second round differs from the first in {np.count_nonzero(differ)}"
          f" of {len(differ)} samples, by at most {differ.max():.0f}")
    check(differ.max() <= 1, f"loop: the second round differs from the first by up to {differ.max():.0f}")
    for second, level in ((0.5, 100), (2, 300), (3.5, 500), (4.4, 260), (5, 200), (6.5, 100), (8, 300), (10.4, 260),
                          (11, 200)):
        got = amplitude(x, 441, round(second * RATE))
        print(f"loop: {second:4.1f} s, amplitude {got:7.1f} (level {level}: {level * GAIN})")
        check(abs(got - level * GAIN) < 2.5, f"loop: {got:.1f} at {second} s, not {level * GAIN}")

    # Steps all at the start, with no glide, end at once: the usual 10 s.
    at_once = write(work, "at-once.tonmix", '[[step]]\nat = 0\nnoise = 50\n')
    x = mono(render(cli, work, at_once, "at-once.wav"))
    check(len(x) == 10 * RATE, f"steps at 0:00 without a glide render {len(x)} frames, not the usual 10 s")

    # An evening, shortened: alpha to delta by equal ratios, a binaural beat
    # from the first step (so stereo from the start, one sound in both ears
    # before it), the noise turning brown. Rendered twice, the same bytes.
    evening = write(work, "evening.tonmix", 'levels = [0, 0, 0, 0, 600, 0, 0, 0, 0]\nnoise = 150\n'
                    'frequencies = [174, 285, 396, 417, 200, 639, 741, 852, 963]\n'
                    '[[step]]\nat = 1\nbeat = 10\nbeat-kind = "binaural"\n'
                    '[[step]]\nat = "0:02"\nglide = 4\nbeat = 2\nnoise-colour = "brown"\n'
                    'levels = [0, 0, 0, 0, 200, 0, 0, 0, 0]\n')
    a = render(cli, work, evening, "evening-1.wav")
    b = render(cli, work, evening, "evening-2.wav")
    with open(a, "rb") as f1, open(b, "rb") as f2:
        check(f1.read() == f2.read(), "the same timeline rendered twice differs")
    channels, x = read_wav(a)
    check(channels == 2 and len(x) == 6 * RATE, f"evening: {channels} channels, {len(x)} frames")
    if channels == 2:
        check(np.array_equal(x[:RATE, 0], x[:RATE, 1]), "evening: the ears differ before the beat starts")
        check(not np.array_equal(x[RATE:, 0], x[RATE:, 1]), "evening: the ears are the same under the beat")

    # mix replacing a file with steps writes the settings and says once that
    # the steps are gone; a file without steps is replaced without a word.
    target = write(work, "edit.tonmix", open(glide).read())
    r = subprocess.run([cli, "mix", target, "--noise", "5"], capture_output=True, text=True)
    print(f"mix over a timeline: exit {r.returncode}, said {r.stderr.strip()!r}")
    check(r.returncode == 0, f"mix over a timeline exits {r.returncode}")
    check(r.stderr.count("\n") == 1 and "timeline (1 step)" in r.stderr and "no steps" in r.stderr,
          f"mix over a timeline said {r.stderr!r}")
    with open(target) as f:
        text = f.read()
    check("step" not in text and "noise       = 5" in text, "mix over a timeline did not write the plain mix")
    r = subprocess.run([cli, "mix", target, "--noise", "6"], capture_output=True, text=True)
    check(r.returncode == 0 and r.stderr == "", f"mix over a plain mix said {r.stderr!r}")

    for f in failures:
        print("timeline_check: FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
