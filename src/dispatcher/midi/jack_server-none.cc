#include "midi/open_advice.h"

namespace tessilo {

// This build has no JACK back end to turn to.
JackServer probe_jack_server() { return JackServer::kNotRunning; }

}  // namespace tessilo
