/*
 * Creates a virtual keyboard through uinput and writes key events to it. OpenUinputKeyboard opens
 * the device, has CreateKeyboard announce the keys and register the keyboard, then hands the
 * descriptor to a UinputSendInput, which owns it from then on. Each SendInput record that yields a
 * key event passes through Insert and Emit as a key event and a sync.
 */
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "sendKey/send_input-linux.h"

namespace sendKey {
namespace {

// Call this before anything else can overwrite errno.
std::string ErrnoText() { return std::strerror(errno); }

// Announces every key that a scan code can name, then creates the device.
void CreateKeyboard(int fd, const std::string& path) {
  const auto fail = [&](const char* step) {
    throw std::runtime_error(step + (" on " + path) + " failed: " + ErrnoText());
  };
  // Event types and keys must be announced before UI_DEV_CREATE; the kernel drops events for keys
  // that were not.
  if (ioctl(fd, UI_SET_EVBIT, EV_KEY) < 0) fail("UI_SET_EVBIT");
  for (int scan = 0; scan < 256; ++scan) {
    for (const auto extent : {ScanExtent::kPlain, ScanExtent::kExtended}) {
      const auto code = LinuxKeyCode(static_cast<std::uint8_t>(scan), extent);
      // Scan codes without a key are skipped, and announcing the same key twice just sets its bit
      // again.
      if (code && ioctl(fd, UI_SET_KEYBIT, static_cast<int>(*code)) < 0) fail("UI_SET_KEYBIT");
    }
  }
  uinput_setup setup{};
  setup.id.bustype = BUS_VIRTUAL;
  // Copying at most one byte less than the field keeps the final zero from the initializer, so a
  // long name is cut but still terminated.
  std::strncpy(setup.name, VIRTUAL_KEYBOARD_NAME, UINPUT_MAX_NAME_SIZE - 1);
  if (ioctl(fd, UI_DEV_SETUP, &setup) < 0) fail("UI_DEV_SETUP");
  if (ioctl(fd, UI_DEV_CREATE) < 0) fail("UI_DEV_CREATE");
}

}  // namespace

UinputSendInput::~UinputSendInput() {
  ioctl(fd_, UI_DEV_DESTROY);
  close(fd_);
}

std::uint32_t UinputSendInput::SendInput(std::uint32_t cInputs, Input* pInputs,
                                         std::int32_t cbSize) {
  return InsertEach(cInputs, pInputs, cbSize,
                    [this](LinuxKeyEvent event) { return Insert(event); });
}

bool UinputSendInput::Insert(LinuxKeyEvent event) const {
  // If the key event fails, no sync is sent. The record counts as inserted only when both writes
  // succeed.
  return Emit(EV_KEY, event.code, static_cast<std::int32_t>(event.state)) &&
         Emit(EV_SYN, SYN_REPORT, 0);
}

bool UinputSendInput::Emit(std::uint16_t type, std::uint16_t code, std::int32_t value) const {
  input_event event{};
  event.type = type;
  event.code = code;
  event.value = value;
  ssize_t written;
  do {
    // A signal can interrupt the write before anything is transferred, so only EINTR is retried;
    // other errors return false.
    written = write(fd_, &event, sizeof event);
  } while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(sizeof event);
}

std::unique_ptr<UinputSendInput> OpenUinputKeyboard(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error("cannot open " + path + " for writing: " + ErrnoText() +
                             " (this user needs write access to " + path +
                             ", e.g. through the udev rule 60-tessilo-uinput.rules, and the uinput "
                             "module must be loaded)");
  }
  // No object owns the descriptor yet, so a failed set-up has to close it here before passing the
  // error on.
  try {
    CreateKeyboard(fd, path);
  } catch (...) {
    close(fd);
    throw;
  }
  return std::make_unique<UinputSendInput>(fd);
}

}  // namespace sendKey
