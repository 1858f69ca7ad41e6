// The test's end of the WinMM loop driver (midi_loop_driver.cc): installs the
// driver in the Wine prefix and feeds MIDI messages through a named pipe to
// the tessilo.exe that it starts with the pipe's name in its environment.
#ifndef TESSILO_TESTS_WINDOWS_MIDI_LOOP_H_
#define TESSILO_TESTS_WINDOWS_MIDI_LOOP_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

namespace tessilo::windows_test {

// Whether this process runs under Wine, where the driver can be installed.
bool RunningUnderWine();

// Copies the driver from this program's folder into the system folder and
// makes it Wine's audio driver (HKCU\Software\Wine\Drivers, Audio), where
// winmm finds its MIDI devices. Returns what failed, or nothing.
std::string InstallLoopDriver();

class MidiLoop {
 public:
  MidiLoop();  // creates the pipe; check problem()
  ~MidiLoop();
  MidiLoop(const MidiLoop&) = delete;
  MidiLoop& operator=(const MidiLoop&) = delete;

  const std::string& problem() const { return problem_; }

  // The environment variable that shows the loop's devices to a process.
  std::pair<std::wstring, std::wstring> EnvironmentVariable() const;

  // Waits until the driver, in a device that is open and started, has
  // connected: from then on what Send() writes is delivered.
  bool WaitConnected(std::chrono::milliseconds timeout);

  // Sends one short message; false when the driver is gone.
  bool Send(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

  // Ends the pipe: the driver stops reading.
  void Close();

 private:
  void* pipe_ = nullptr;
  void* connected_ = nullptr;  // the event of the pending connection
  std::wstring name_;
  std::string problem_;
};

}  // namespace tessilo::windows_test

#endif  // TESSILO_TESTS_WINDOWS_MIDI_LOOP_H_
