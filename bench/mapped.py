#!/usr/bin/python3
"""Starts a program, times it from start until its first top-level window is
mapped (a MapNotify seen on the root window, so no polling delay), keeps it
running for --keep seconds, ends it with SIGTERM unless it ended by itself,
and reports its peak resident memory from the kernel (wait4).

usage: mapped.py [--keep S] [--timeout S] -- PROGRAM ARGS...
prints: MAPPED_MS PEAK_RSS_KB WINDOW_NAME   (MAPPED_MS is "-" if none mapped)
"""
import argparse
import os
import signal
import subprocess
import sys
import time

from xlib import Display


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--keep", type=float, default=1.0)
    ap.add_argument("--timeout", type=float, default=20.0)
    ap.add_argument("cmd", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    cmd = a.cmd[1:] if a.cmd and a.cmd[0] == "--" else a.cmd
    x = Display()
    x.watch_maps()
    start = time.monotonic_ns()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped, name = None, ""
    for t, _win, name in x.map_events(a.timeout):
        mapped = (t - start) / 1e6
        break
    # Reaped only through wait4: Popen's own wait would drop the rusage.
    deadline = time.monotonic() + a.keep
    done = None
    while done is None and time.monotonic() < deadline:
        pid, _status, usage = os.wait4(p.pid, os.WNOHANG)
        if pid:
            done = usage
        else:
            time.sleep(0.02)
    if done is None:
        os.kill(p.pid, signal.SIGTERM)
        _pid, _status, done = os.wait4(p.pid, 0)
    p.returncode = 0  # already reaped; keeps Popen from trying again
    peak = done.ru_maxrss
    x.close()
    print(f"{'-' if mapped is None else f'{mapped:.1f}'} {peak} {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
