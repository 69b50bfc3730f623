#!/usr/bin/python3
"""Key-to-ear latency: presses a key (or, for the reference, writes a tone into
`pacat`) again and again while recording the sink's monitor, and measures the
delay from each event to the tone's onset in the capture.

usage: keylatency.py key    [--key g] [common options]
       keylatency.py stream [--buffer-ms 40] [common options]
       keylatency.py pacat  [--buffer-ms 40] [common options]
common: --presses N --interval S --hold S --freq HZ --monitor SOURCE --save WAV
prints one line per press ("press K: L ms") and then
       "median M min A max B n N of P clean, error E ms"

One clock. The capture is read through libpulse-simple in 5 ms fragments and
every read is stamped with CLOCK_MONOTONIC; the key events (XTest, as xdotool
sends them, followed by XSync) and the writes into pacat are stamped on the
same clock. A sample cannot arrive before the sink has rendered it, so over
the whole run the smallest (arrival time - sample index / rate) is the moment
sample 0 was rendered, plus the shortest delivery delay; every sample's render
time follows from its index. The onset of a press is the first sample, after
the press, above a tenth of the held tone's peak.

The references write the tone where the silence would have gone. "stream"
writes 10 ms pieces through libpulse-simple into a playback stream whose
target length is the buffer, kept full (as pacat is when fed from a file):
a program that queues that much ahead. "pacat" paces silence into pacat at
the sound's own rate; how much pacat has queued then depends on how its
start went (15 to 45 ms from run to run at 40 ms), so it is for trying by hand.

What it measures: from the key event reaching the X server to the null sink
taking the tone's first sample from the stream. A real device would add its
own output latency after that; it is the same for every program.

Error: the anchor can be late by the shortest delivery delay and early by
the null sink's render-ahead, both within one capture fragment (5 ms here;
the null sink's latency follows the monitor's small request). The key's own
stamp is uncertain by the XSync round trip (printed as "stamp"), the onset by
a tenth of a period (0.2 ms). On PipeWire data arrives in 1024-sample quanta,
so there the bound is one quantum, 23 ms, though the envelope does better.
The "drift" figure compares the anchor from the first and the second half of
the capture. Check: for the "stream" reference the server's own estimate
(pa_simple_get_latency, printed as "libpulse says") runs 4 to 6 ms above the
measured delay on both servers, which is the sink's own latency left out.
"""
import argparse
import ctypes
import math
import os
import subprocess
import sys
import threading
import time
import wave

import numpy as np

RATE = 44100
FRAG = 220  # samples per read, 5 ms


class _SampleFormat(ctypes.Structure):
    _fields_ = [("format", ctypes.c_int), ("rate", ctypes.c_uint32), ("channels", ctypes.c_uint8)]


class _Attr(ctypes.Structure):
    _fields_ = [(n, ctypes.c_uint32) for n in ("maxlength", "tlength", "prebuf", "minreq", "fragsize")]


_pa = ctypes.CDLL("libpulse-simple.so.0")
_pa.pa_simple_new.restype = ctypes.c_void_p
_pa.pa_simple_new.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p,
                              ctypes.POINTER(_SampleFormat), ctypes.c_void_p, ctypes.POINTER(_Attr),
                              ctypes.POINTER(ctypes.c_int)]
_pa.pa_simple_read.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_int)]
_pa.pa_simple_free.argtypes = [ctypes.c_void_p]
_pa.pa_simple_write.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_int)]
_pa.pa_simple_get_latency.restype = ctypes.c_uint64
_pa.pa_simple_get_latency.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
_pa.pa_simple_drain.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]


class Recorder(threading.Thread):
    """Reads the monitor until stopped, keeping (samples so far, arrival ns)."""

    def __init__(self, source):
        super().__init__(daemon=True)
        fmt = _SampleFormat(3, RATE, 1)  # PA_SAMPLE_S16LE
        none = 0xFFFFFFFF
        attr = _Attr(none, none, none, none, FRAG * 2)
        err = ctypes.c_int()
        self.s = _pa.pa_simple_new(None, b"keylatency", 2, source.encode(), b"capture", ctypes.byref(fmt), None,
                                   ctypes.byref(attr), ctypes.byref(err))
        if not self.s:
            raise RuntimeError(f"cannot record from {source} (error {err.value})")
        self.chunks, self.stamps = [], []
        self.stop = threading.Event()

    def run(self):
        n = 0
        err = ctypes.c_int()
        while not self.stop.is_set():
            buf = ctypes.create_string_buffer(FRAG * 2)
            if _pa.pa_simple_read(self.s, buf, FRAG * 2, ctypes.byref(err)) < 0:
                break
            t = time.monotonic_ns()
            n += FRAG
            self.chunks.append(buf.raw)
            self.stamps.append((n, t))
        _pa.pa_simple_free(self.s)

    def samples(self):
        return np.frombuffer(b"".join(self.chunks), dtype="<i2").astype(np.float64)

    def anchor(self, lo=0, hi=None):
        """Render time (ns) of sample 0, from reads lo..hi."""
        st = np.array(self.stamps[lo:hi], dtype=np.float64)
        return float(np.min(st[:, 1] - st[:, 0] * 1e9 / RATE))


def tone(freq, seconds, amp):
    t = np.arange(int(seconds * RATE)) / RATE
    return (amp * np.sin(2 * np.pi * freq * t)).astype("<i2").tobytes()


def press_keys(a, events):
    from xlib import Display
    x = Display()
    start = time.monotonic()
    for k in range(a.presses):
        wake = start + k * a.interval
        time.sleep(max(0.0, wake - time.monotonic()))
        before, after = x.key(a.key, True)
        events.append(((before + after) / 2, (after - before) / 2))
        time.sleep(a.hold)
        x.key(a.key, False)
    time.sleep(a.interval)
    x.close()


reported = []


def write_stream(a, events):
    """Writes 10 ms at a time into a stream that takes at most the buffer;
    each write waits for room, so the buffer stays full."""
    fmt = _SampleFormat(3, RATE, 1)
    none = 0xFFFFFFFF
    attr = _Attr(none, a.buffer_ms * RATE // 1000 * 2, none, none, none)
    err = ctypes.c_int()
    s = _pa.pa_simple_new(None, b"keylatency", 1, None, b"reference", ctypes.byref(fmt), None,
                          ctypes.byref(attr), ctypes.byref(err))
    if not s:
        raise RuntimeError(f"cannot play (error {err.value})")
    block = RATE // 100
    silence = bytes(block * 2)
    burst = tone(a.freq, a.hold, 8000)
    start = time.monotonic() + 1.0  # settle first
    nxt, pending = 0, b""
    end = start + a.presses * a.interval + a.interval
    while time.monotonic() < end:
        if nxt < a.presses and time.monotonic() >= start + nxt * a.interval:
            pending = burst
            events.append((time.monotonic_ns(), 0.0))
            # The server's own estimate, to set beside the measured one.
            reported.append(_pa.pa_simple_get_latency(s, ctypes.byref(err)) / 1000)
            nxt += 1
        out = pending[:block * 2]
        pending = pending[block * 2:]
        data = out + silence[len(out):]
        _pa.pa_simple_write(s, data, len(data), ctypes.byref(err))
    _pa.pa_simple_drain(s, ctypes.byref(err))
    _pa.pa_simple_free(s)


def write_pacat(a, events):
    """Feeds pacat silence at the sound's own pace, 10 ms a write, and the tone
    in place of silence at each press time: pacat's buffer holds what a
    program writing as it goes would have queued."""
    p = subprocess.Popen(["pacat", "--playback", f"--latency-msec={a.buffer_ms}", "--raw", "--format=s16le",
                          f"--rate={RATE}", "--channels=1"], stdin=subprocess.PIPE)
    block = RATE // 100
    silence = bytes(block * 2)
    burst = tone(a.freq, a.hold, 8000)
    lead = 1.0  # settle first
    total = int((lead + a.presses * a.interval + a.interval) * 100)
    press_at = {int((lead + k * a.interval) * 100): k for k in range(a.presses)}
    start = time.monotonic()
    pending = b""
    for i in range(total):
        wake = start + i / 100
        time.sleep(max(0.0, wake - time.monotonic()))
        if i in press_at:
            pending = burst
            events.append((time.monotonic_ns(), 0.0))
        out = pending[:block * 2]
        pending = pending[block * 2:]
        p.stdin.write(out + silence[len(out):])
        p.stdin.flush()
    p.stdin.close()
    p.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["key", "stream", "pacat"])
    ap.add_argument("--key", default="g")
    ap.add_argument("--buffer-ms", type=int, default=40)
    ap.add_argument("--presses", type=int, default=20)
    ap.add_argument("--interval", type=float, default=0.6)
    ap.add_argument("--hold", type=float, default=0.25)
    ap.add_argument("--freq", type=float, default=528)
    ap.add_argument("--monitor", default=os.environ.get("PULSE_MONITOR", "testsink.monitor"))
    ap.add_argument("--save")
    a = ap.parse_args()

    rec = Recorder(a.monitor)
    rec.start()
    time.sleep(0.5)
    events = []
    {"key": press_keys, "stream": write_stream, "pacat": write_pacat}[a.mode](a, events)
    time.sleep(0.3)
    rec.stop.set()
    rec.join(2)

    x = rec.samples()
    if a.save:
        with wave.open(a.save, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(x.astype("<i2").tobytes())
    half = len(rec.stamps) // 2
    t0 = rec.anchor()
    drift_ms = (rec.anchor(half) - rec.anchor(0, half)) / 1e6

    period = int(RATE / a.freq) + 1
    lat, stamp_err = [], []
    for k, (t_ev, err) in enumerate(events):
        n_ev = int((t_ev - t0) * RATE / 1e9)
        pre = x[max(0, n_ev - RATE // 20):max(0, n_ev - RATE // 200)]
        seg = x[n_ev - RATE // 200:n_ev + int(a.interval * RATE) - RATE // 20]
        if len(seg) < period * 4:
            print(f"press {k + 1}: capture ends too soon")
            continue
        peak = np.max(np.abs(seg))
        level = 0.1 * peak
        loud = np.nonzero(np.abs(seg) > level)[0]
        if peak < 500 or len(loud) == 0:
            print(f"press {k + 1}: no tone (peak {peak:.0f})")
            continue
        if len(pre) and np.max(np.abs(pre)) > level / 2:
            print(f"press {k + 1}: not silent before the press (peak {np.max(np.abs(pre)):.0f})")
            continue
        onset = n_ev - RATE // 200 + loud[0]
        ms = (t0 + onset * 1e9 / RATE - t_ev) / 1e6
        lat.append(ms)
        stamp_err.append(err / 1e6)
        print(f"press {k + 1}: {ms:.1f} ms")
    if not lat:
        print("no press measured")
        return 1
    lat = np.array(lat)
    print(f"median {np.median(lat):.1f} min {lat.min():.1f} max {lat.max():.1f} "
          f"p10 {np.percentile(lat, 10):.1f} p90 {np.percentile(lat, 90):.1f} "
          f"n {len(lat)} of {len(events)} clean, stamp {max(stamp_err):.2f} ms, drift {drift_ms:.2f} ms"
          + (f", libpulse says {np.median(reported):.1f}" if reported else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
