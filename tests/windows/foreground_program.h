// Another program in the foreground of the test's desktop: notepad, started
// for the test and ended with the object. windows.h stays out of this header,
// as in focused_window.h.
#ifndef TESSILO_TESTS_WINDOWS_FOREGROUND_PROGRAM_H_
#define TESSILO_TESTS_WINDOWS_FOREGROUND_PROGRAM_H_

namespace tessilo::windows_test {

class Notepad {
 public:
  // Starts notepad.exe; started() tells whether it could.
  Notepad();
  // Ends notepad.
  ~Notepad();
  Notepad(const Notepad&) = delete;
  Notepad& operator=(const Notepad&) = delete;

  bool started() const { return process_ != nullptr; }

  // Waits until notepad's window is in the foreground, then raises the
  // foreground event as Windows does on its own: Wine (8.0) raises none, and
  // on Windows the extra one changes nothing for a watch that tells only a
  // change of the application. False when notepad never came to the
  // foreground.
  bool TakesTheForeground();

 private:
  void* process_ = nullptr;  // HANDLE
  void* thread_ = nullptr;   // HANDLE
};

// Raises the foreground event for the window in the foreground now, as
// Windows does when it changes (see Notepad::TakesTheForeground).
void RaiseForegroundEvent();

}  // namespace tessilo::windows_test

#endif  // TESSILO_TESTS_WINDOWS_FOREGROUND_PROGRAM_H_
