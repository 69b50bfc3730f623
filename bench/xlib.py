"""The little of Xlib and XTest the benchmarks need, through ctypes, so a key
event and a map event carry a time on the same clock as the sound capture
(CLOCK_MONOTONIC, time.monotonic_ns)."""
import ctypes
import time

_x11 = ctypes.CDLL("libX11.so.6")
_xtst = ctypes.CDLL("libXtst.so.6")

_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XStringToKeysym.restype = ctypes.c_ulong
_x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
_x11.XKeysymToKeycode.restype = ctypes.c_ubyte
_x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
_x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
_x11.XPending.argtypes = [ctypes.c_void_p]
_x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
_x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
_xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
MAP_NOTIFY = 19


class Display:
    def __init__(self):
        self.d = _x11.XOpenDisplay(None)
        if not self.d:
            raise RuntimeError("cannot open the X display (is DISPLAY set?)")

    def close(self):
        _x11.XCloseDisplay(self.d)

    def key(self, name, down):
        """Sends a key event as xdotool does and returns (before, after) in
        monotonic ns: the server has handled it somewhere in between."""
        code = _x11.XKeysymToKeycode(self.d, _x11.XStringToKeysym(name.encode()))
        before = time.monotonic_ns()
        _xtst.XTestFakeKeyEvent(self.d, code, 1 if down else 0, 0)
        _x11.XSync(self.d, 0)
        return before, time.monotonic_ns()

    def watch_maps(self):
        """From now on, map_events() reports top-level windows being mapped."""
        _x11.XSelectInput(self.d, _x11.XDefaultRootWindow(self.d), SUBSTRUCTURE_NOTIFY_MASK)
        _x11.XSync(self.d, 0)

    def map_events(self, timeout):
        """(monotonic ns, window, name) of each non-override-redirect window
        mapped on the root until timeout seconds have passed."""
        import select
        ev = (ctypes.c_long * 24)()
        end = time.monotonic() + timeout
        fd = _x11.XConnectionNumber(self.d)
        while time.monotonic() < end:
            if not _x11.XPending(self.d):
                select.select([fd], [], [], max(0.0, min(0.05, end - time.monotonic())))
                continue
            _x11.XNextEvent(self.d, ev)
            t = time.monotonic_ns()
            # XMapEvent: type, serial, send_event, display, event, window, override_redirect
            if ev[0] & 0xFFFFFFFF == MAP_NOTIFY and ev[6] & 0xFFFFFFFF == 0:
                win = ev[5] & 0xFFFFFFFFFFFFFFFF
                name = ctypes.c_char_p()
                _x11.XFetchName(self.d, win, ctypes.byref(name))
                yield t, win, (name.value or b"").decode("utf-8", "replace")
