#!/usr/bin/python3
# What the X server (DISPLAY) tells about the window manager and a window, for the desk's tests.
#   x_window.py wait-wm SECONDS   exits 0 once a window manager has said it runs (_NET_SUPPORTING_WM_CHECK
#                                 on the root window), 1 when none has within SECONDS
#   x_window.py geometry WINDOW   prints "client X Y W H extents L R T B": the window's place on the
#                                 screen and the frame a window manager put around it (0s without one)
import sys
import time

from Xlib import Xatom, display


def wm_runs(d):
    root = d.screen().root
    check = root.get_full_property(d.intern_atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW)
    return check is not None and len(check.value) > 0


def wait_wm(seconds):
    d = display.Display()
    until = time.monotonic() + seconds
    while not wm_runs(d):
        if time.monotonic() > until:
            return 1
        time.sleep(0.02)
    return 0


def geometry(window_id):
    d = display.Display()
    window = d.create_resource_object("window", int(window_id, 0))
    size = window.get_geometry()
    at = d.screen().root.translate_coords(window, 0, 0)
    extents = window.get_full_property(d.intern_atom("_NET_FRAME_EXTENTS"), Xatom.CARDINAL)
    left, right, top, bottom = extents.value if extents is not None else (0, 0, 0, 0)
    print(f"client {at.x} {at.y} {size.width} {size.height} extents {left} {right} {top} {bottom}")
    return 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "wait-wm":
        return wait_wm(float(sys.argv[2]))
    if len(sys.argv) == 3 and sys.argv[1] == "geometry":
        return geometry(sys.argv[2])
    print("usage: x_window.py wait-wm SECONDS | geometry WINDOW", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
