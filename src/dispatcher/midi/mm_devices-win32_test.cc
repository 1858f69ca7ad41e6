/*
 * Tests the removal watch without hardware by handing it a fake configuration manager. The fake
 * keeps the callback and context that the watch registers, and play() then calls that callback
 * with an event built by hand, on the test's own thread, so removed() can be checked right
 * afterwards. The fake's state is static and shared between tests, so the fixture resets it before
 * each one. The last test binds the real library instead.
 */
#include "midi/mm_devices-win32.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace tessilo {
namespace {

// A configuration manager that keeps the one registration it is given and
// plays the events that a test tells it.
struct FakeManager {
  // Static, since ConfigManager holds plain function pointers, which carry no object.
  static inline PCM_NOTIFY_CALLBACK callback = nullptr;
  static inline PVOID context = nullptr;
  static inline CM_NOTIFY_FILTER filter{};
  static inline int unregistered = 0;
  static inline CONFIGRET answer = CR_SUCCESS;

  static CONFIGRET WINAPI register_notification(PCM_NOTIFY_FILTER given, PVOID given_context,
                                                PCM_NOTIFY_CALLBACK given_callback,
                                                PHCMNOTIFICATION notification) {
    // Leaves the caller's handle null, so that its destructor has nothing to unregister.
    if (answer != CR_SUCCESS) return answer;
    // Copied, as the caller's filter is a local variable that is gone once start() returns.
    filter = *given;
    context = given_context;
    callback = given_callback;
    *notification = reinterpret_cast<HCMNOTIFICATION>(&filter);
    return CR_SUCCESS;
  }
  static CONFIGRET WINAPI unregister_notification(HCMNOTIFICATION notification) {
    // The address of `filter` serves as the handle; only a call that gives it back is counted.
    if (notification == reinterpret_cast<HCMNOTIFICATION>(&filter)) ++unregistered;
    callback = nullptr;
    return CR_SUCCESS;
  }

  static ConfigManager manager() { return {register_notification, unregister_notification}; }

  // The system's event for the device interface `path`.
  static void play(CM_NOTIFY_ACTION action, const std::wstring& path) {
    // SymbolicLink is declared as a short array at the end of the structure, so the event needs
    // room for the fixed part, the whole path and its null: 3 characters add 4 * 2 = 8 bytes.
    const std::size_t size = offsetof(CM_NOTIFY_EVENT_DATA, u.DeviceInterface.SymbolicLink) +
                             (path.size() + 1) * sizeof(wchar_t);
    std::vector<std::byte> buffer(size);
    auto* data = reinterpret_cast<PCM_NOTIFY_EVENT_DATA>(buffer.data());
    data->FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    std::memcpy(data->u.DeviceInterface.SymbolicLink, path.c_str(),
                (path.size() + 1) * sizeof(wchar_t));
    callback(nullptr, context, action, data, static_cast<DWORD>(size));
  }
};

constexpr char OPENED[] =
    R"(\\?\USB#VID_0944&PID_0117#6&2a1b#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\global)";

class DeviceRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeManager::callback = nullptr;
    FakeManager::unregistered = 0;
    FakeManager::answer = CR_SUCCESS;
  }
};

// The other device differs from the watched one only in 2a1c for 2a1b, so comparing less than the
// whole path would fail here.
TEST_F(DeviceRemovalTest, OnlyTheRemovalOfTheWatchedInterfaceCounts) {
  auto watch = watch_device_removal(FakeManager::manager(), OPENED);
  ASSERT_NE(watch, nullptr);
  ASSERT_NE(FakeManager::callback, nullptr);
  // Every interface class, as the MIDI devices' class is the driver's.
  EXPECT_EQ(FakeManager::filter.FilterType, CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE);
  EXPECT_EQ(FakeManager::filter.Flags, DWORD{CM_NOTIFY_FILTER_FLAG_ALL_INTERFACE_CLASSES});
  EXPECT_EQ(FakeManager::filter.cbSize, sizeof(CM_NOTIFY_FILTER));

  // Another device of the same model goes, and the watched one arrives again.
  FakeManager::play(
      CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL,
      LR"(\\?\USB#VID_0944&PID_0117#6&2a1c#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\global)");
  FakeManager::play(
      CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL,
      LR"(\\?\USB#VID_0944&PID_0117#6&2a1b#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\global)");
  EXPECT_FALSE(watch->removed());
  // Windows writes device paths in either case.
  FakeManager::play(
      CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL,
      LR"(\\?\usb#vid_0944&pid_0117#6&2a1b#{6994AD04-93EF-11D0-A3CC-00A0C9223196}\GLOBAL)");
  EXPECT_TRUE(watch->removed());
  watch.reset();
  EXPECT_EQ(FakeManager::unregistered, 1);
}

TEST_F(DeviceRemovalTest, NothingIsWatchedWithoutTheFunctionsOrADevice) {
  EXPECT_EQ(watch_device_removal(ConfigManager{}, OPENED), nullptr);
  EXPECT_EQ(watch_device_removal(FakeManager::manager(), ""), nullptr);
  // The functions exist now but registration fails; the discarded watch must not unregister what
  // it never registered.
  FakeManager::answer = CR_FAILURE;
  EXPECT_EQ(watch_device_removal(FakeManager::manager(), OPENED), nullptr);
  EXPECT_EQ(FakeManager::unregistered, 0);
}

// Wine's cfgmgr32 has neither function; Windows 8 and later have both.
TEST(ConfigManager, IsBoundBothOrNeither) {
  const ConfigManager manager = bind_config_manager();
  EXPECT_EQ(manager.register_notification == nullptr, manager.unregister_notification == nullptr);
}

}  // namespace
}  // namespace tessilo
