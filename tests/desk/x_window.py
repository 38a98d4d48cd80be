#!/usr/bin/python3
# What the X server (DISPLAY) tells about the window manager and a window, for the desk's tests.
#   x_window.py wait-wm SECONDS   exits 0 once a window manager runs and manages windows, 1 when none
#                                 does within SECONDS
#   x_window.py hide-frame-request  takes _NET_REQUEST_FRAME_EXTENTS out of what the window manager
#                                 says it supports, as a window manager that tells a window's frame
#                                 only once the window is mapped
#   x_window.py geometry WINDOW   prints "client X Y W H extents L R T B": the window's place on the
#                                 screen and the frame a window manager put around it (0s without one)
import sys
import time

from Xlib import Xatom, display


def client_list(d):
    clients = d.screen().root.get_full_property(d.intern_atom("_NET_CLIENT_LIST"), Xatom.WINDOW)
    return [] if clients is None else list(clients.value)


def wait_wm(seconds):
    # A window manager that has said it runs may not manage windows yet (it is still starting, and a
    # window shown meanwhile may stay unmanaged): a window of this script's own is shown, again until
    # the manager has taken it up, then taken away.
    d = display.Display()
    root = d.screen().root
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if root.get_full_property(d.intern_atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW) is None:
            time.sleep(0.02)
            continue
        probe = root.create_window(0, 0, 10, 10, 0, d.screen().root_depth)
        probe.map()
        d.sync()
        look_until = min(until, time.monotonic() + 0.5)
        managed = False
        while not managed and time.monotonic() < look_until:
            managed = probe.id in client_list(d)
            time.sleep(0.02)
        probe.destroy()
        d.sync()
        if managed:
            while probe.id in client_list(d) and time.monotonic() < until:
                time.sleep(0.02)
            return 0
    return 1


def hide_frame_request():
    d = display.Display()
    root = d.screen().root
    supported = d.intern_atom("_NET_SUPPORTED")
    atoms = root.get_full_property(supported, Xatom.ATOM)
    if atoms is None:
        return 1
    request = d.intern_atom("_NET_REQUEST_FRAME_EXTENTS")
    root.change_property(supported, Xatom.ATOM, 32, [a for a in atoms.value if a != request])
    d.sync()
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
    if len(sys.argv) == 2 and sys.argv[1] == "hide-frame-request":
        return hide_frame_request()
    if len(sys.argv) == 3 and sys.argv[1] == "geometry":
        return geometry(sys.argv[2])
    print("usage: x_window.py wait-wm SECONDS | hide-frame-request | geometry WINDOW", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
