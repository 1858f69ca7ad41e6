// midi_send's pieces shared by its MIDI back ends: the options, failure
// reporting, waiting, and the sender that each back end implements.
#ifndef TESSILO_TESTS_E2E_MIDI_SEND_H_
#define TESSILO_TESTS_E2E_MIDI_SEND_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace midi_send {

enum class Mode { kConnect, kOffer, kList };
enum class Backend { kJack, kAlsa };

struct Options {
  Mode mode = Mode::kConnect;
  Backend backend = Backend::kJack;
  std::string port = "tessilo:MIDI input";
  std::string client = "midi_send";
  double timeout_seconds = 10;
  // JACK: how long the cycle that writes the first message sleeps before it
  // ends, to make a late cycle on purpose; 0 for none.
  unsigned late_cycle_ms = 0;
  // JACK: each report also lists the cycles that wrote and the xruns.
  bool stamps = false;
  std::vector<std::string> items;
};

// Writes "midi_send: MESSAGE" and the first error the back end noted, if
// any, to standard error and ends the program with status 1.
[[noreturn]] void Fail(const std::string& message);

// Keeps the first error that the back end's library reports on its own, for
// the message of a later failure; `library` names it ("JACK", "ALSA").
void NoteLibraryError(std::string_view library, std::string_view text);

// Polls `done` until it holds; fails with "FAILURE within SEC s" when it
// still does not after the options' timeout.
void WaitFor(const Options& options, const std::function<bool()>& done, const std::string& failure);

// One client of the back end with one MIDI output port: named "out" when it
// connects to a destination, named as the options' port when it offers one.
class Sender {
 public:
  virtual ~Sender() = default;
  // Waits until the port `destination` ("client:port") exists and connects
  // the output port to it.
  virtual void ConnectTo(const std::string& destination) = 0;
  // Queues one message for the destination or, for an offered port, for
  // whoever has connected to it.
  virtual void Queue(const std::vector<unsigned char>& message) = 0;
  // Waits until every queued message has been delivered to the receiving
  // port, not just handed to the back end.
  virtual void WaitUntilDelivered() = 0;
  // What a test needs to judge a message that never arrived, as lines for
  // standard output: who owns the ports that received the messages, then
  // "xruns near a delivery: N" for the deliveries since the
  // last report (JACK drops the events of a cycle that a client misses), or
  // "not delivered yet: nothing is connected to the port" for an offered port
  // that nobody listens to. With the stamps option, the lines before the
  // last also give "period FRAMES", then "cycle FRAME first INDEX" for each
  // cycle that wrote (INDEX counts the messages from 0) and "xrun FRAME" for
  // each xrun told. Waits until every queued message is delivered.
  virtual std::vector<std::string> Report() = 0;
};

std::unique_ptr<Sender> OpenJackSender(const Options& options);
std::unique_ptr<Sender> OpenAlsaSender(const Options& options);

}  // namespace midi_send

#endif  // TESSILO_TESTS_E2E_MIDI_SEND_H_
