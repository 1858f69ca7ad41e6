#include <windows.h>

#include <string>

#include "scheduling/thread_priority.h"

namespace tessilo {
namespace {

using SetMmThreadCharacteristics = HANDLE(WINAPI*)(LPCWSTR task, LPDWORD task_index);
using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE thread, PCWSTR description);

// Through a generic function pointer, which GCC accepts without a
// cast-function-type warning. The library stays loaded for the process.
template <typename Function>
Function bound(const wchar_t* library, const char* name) {
  const HMODULE module = LoadLibraryW(library);
  const FARPROC address = module ? GetProcAddress(module, name) : nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

// The Multimedia Class Scheduler raises the thread into the realtime range
// for as long as it lives; an answer that left the priority as it was (a
// stub, as Wine's) counts as none.
bool joined_pro_audio() {
  const auto set_characteristics =
      bound<SetMmThreadCharacteristics>(L"avrt.dll", "AvSetMmThreadCharacteristicsW");
  if (!set_characteristics) return false;
  DWORD task_index = 0;
  if (!set_characteristics(L"Pro Audio", &task_index)) return false;
  return GetThreadPriority(GetCurrentThread()) > THREAD_PRIORITY_NORMAL;
}

}  // namespace

// The priority number is Linux's: Windows has its own classes.
std::string make_this_thread_realtime(const PriorityWish& /*wish*/) {
  if (joined_pro_audio()) {
    return "Handling thread: the Multimedia Class Scheduler's \"Pro Audio\" task";
  }
  if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL)) {
    return "Handling thread: above normal priority (the Multimedia Class Scheduler did not "
           "raise it)";
  }
  return "Handling thread: normal priority; neither the Multimedia Class Scheduler nor "
         "SetThreadPriority raised it";
}

// SetThreadDescription came with Windows 10 (1607).
void name_this_thread(const char* name) {
  static const auto set_description =
      bound<SetThreadDescriptionFunction>(L"kernel32.dll", "SetThreadDescription");
  if (!set_description) return;
  const std::string text = name;
  set_description(GetCurrentThread(), std::wstring(text.begin(), text.end()).c_str());
}

}  // namespace tessilo
