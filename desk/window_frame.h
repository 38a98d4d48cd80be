// The frame a window manager puts around the desk's window, asked of it before the window is first
// mapped, so that the window opens fitted to the screen with its frame rather than jumping there once
// the frame is known.
#pragma once

#include <QMargins>
#include <optional>

class QWindow;

namespace desk {

// The frame (left, top, right, bottom) the window manager will put around window, created but not yet
// mapped, where the window system can tell it beforehand: X with a window manager that answers the
// request for a window's frame extents.  Waits at most wait_ms for the answer.  nullopt on any other
// platform, without a window manager, or when none answered in time.
std::optional<QMargins> FrameBeforeMapping(QWindow* window, int wait_ms = 250);

}  // namespace desk
