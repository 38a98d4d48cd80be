// Window systems that cannot tell a window's frame before it is mapped.
#include "window_frame.h"

namespace desk {

std::optional<QMargins> FrameBeforeMapping(QWindow* /*window*/, int /*wait_ms*/) {
    return std::nullopt;
}

}  // namespace desk
