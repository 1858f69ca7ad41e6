#include <jack/jack.h>

#include "midi/open_advice.h"

namespace tessilo {
namespace {

void say_nothing(const char*) {}

}  // namespace

JackServer probe_jack_server() {
  // libjack would write its failure to connect to standard error, which is
  // not the user's concern; the probe runs only on the way to a failure's
  // message, so the program's JACK messages stay quiet from here on.
  jack_set_error_function(say_nothing);
  jack_set_info_function(say_nothing);
  jack_status_t status{};
  jack_client_t* client = jack_client_open("tessilo-probe", JackNoStartServer, &status);
  if (client) jack_client_close(client);
  return client ? JackServer::kRunning : JackServer::kNotRunning;
}

}  // namespace tessilo
