// A top-level window of the calling thread that takes the keyboard focus and
// records the key messages it receives. It needs a desktop; under Wine, an X
// display. Keys injected with SendInput go to the focused window of the
// foreground thread, so two such windows at once on one desktop steal each
// other's keys. This header leaves windows.h out, whose macros clash with the
// key sender's constants.
#ifndef TESSILO_TESTS_WINDOWS_FOCUSED_WINDOW_H_
#define TESSILO_TESTS_WINDOWS_FOCUSED_WINDOW_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessilo::windows_test {

enum class KeyTransition { kDown, kUp };

struct KeyMessage {
  KeyTransition transition;  // WM_KEYDOWN/WM_SYSKEYDOWN or WM_KEYUP/WM_SYSKEYUP
  std::uint32_t lparam;
};

// The lParam of the first press or release of a key: repeat count 1, bits
// 16-24 the scan code's low byte and the extended-key bit, and for a release
// the previous-state and transition bits 30 and 31.
std::uint32_t FirstTransitionLParam(std::uint32_t scan_and_extended_bit, KeyTransition transition);

std::string Describe(const std::vector<KeyMessage>& messages);

class FocusedWindow {
 public:
  FocusedWindow();
  ~FocusedWindow();
  FocusedWindow(const FocusedWindow&) = delete;
  FocusedWindow& operator=(const FocusedWindow&) = delete;

  // Empty when the window exists, is the foreground window and has the
  // keyboard focus; otherwise what is wrong.
  const std::string& problem() const { return problem_; }

  // The same, checked again now.
  std::string CheckFocus() const;

  // Dispatches this thread's messages until `count` key messages have come
  // or `timeout` has passed; returns all received so far.
  const std::vector<KeyMessage>& WaitForKeyMessages(std::size_t count,
                                                    std::chrono::milliseconds timeout);

  // Dispatches the messages already queued for this thread, without waiting;
  // returns all key messages received so far.
  const std::vector<KeyMessage>& QueuedKeyMessages();

 private:
  template <typename Predicate>
  void PumpUntil(Predicate done, std::chrono::milliseconds timeout);

  void* window_ = nullptr;
  std::string problem_;
  std::vector<KeyMessage> received_;

  friend struct FocusedWindowAccess;
};

}  // namespace tessilo::windows_test

#endif  // TESSILO_TESTS_WINDOWS_FOCUSED_WINDOW_H_
