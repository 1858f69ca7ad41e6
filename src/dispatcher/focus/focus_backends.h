// The back ends of the Linux desktops, which focus_source-linux.cc chooses
// between by the session (focus_desktop()).
#ifndef TESSILO_DISPATCHER_FOCUS_FOCUS_BACKENDS_H_
#define TESSILO_DISPATCHER_FOCUS_FOCUS_BACKENDS_H_

#include <memory>
#include <string>

#include "focus/focus_source.h"

namespace tessilo {

// X11, on a connection of its own to DISPLAY (focus_source-x11.cc).
std::unique_ptr<FocusSource> x11_focus_source();

// sway's IPC, on the socket at `socket_path` (focus_source-sway.cc).
std::unique_ptr<FocusSource> sway_focus_source(std::string socket_path);

}  // namespace tessilo

#endif  // TESSILO_DISPATCHER_FOCUS_FOCUS_BACKENDS_H_
