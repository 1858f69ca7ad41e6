// A Windows multimedia (WinMM) MIDI input driver for tests under Wine: two
// input devices, "Loop A" and "Loop B", whose messages come from a named
// pipe that the test writes to, so that tessilo.exe receives MIDI through
// the real midiIn* path. Wine loads it as its audio driver (the value Audio
// of HKCU\Software\Wine\Drivers), which is why it also answers mmdevapi's
// four entry points, with no audio endpoints.
//
// The devices exist only in a process whose environment names the pipe in
// TESSILO_MIDI_LOOP_PIPE; every other process of the Wine prefix sees no MIDI
// input devices. The pipe carries one packed short message per 4 bytes
// (status | data1 << 8 | data2 << 16), delivered to the open device as
// MIM_DATA in the order written.
#include <windows.h>
// mmsystem.h and mmddk.h need the definitions of windows.h.
#include <mmddk.h>
#include <mmsystem.h>

#include <cwchar>
#include <deque>

extern "C" BOOL WINAPI DriverCallback(DWORD_PTR dwCallback, DWORD dwFlags, HDRVR hDevice,
                                      DWORD dwMsg, DWORD_PTR dwUser, DWORD_PTR dwParam1,
                                      DWORD_PTR dwParam2);

namespace {

constexpr UINT DEVICE_COUNT = 2;
constexpr const wchar_t* DEVICE_NAMES[DEVICE_COUNT] = {L"Loop A", L"Loop B"};
constexpr wchar_t PIPE_VARIABLE[] = L"TESSILO_MIDI_LOOP_PIPE";

struct Device {
  bool open = false;
  MIDIOPENDESC desc{};
  DWORD callback_flags = 0;
  std::deque<MIDIHDR*> buffers;  // sysex buffers, handed back on reset
  HANDLE reader = nullptr;
  HANDLE stop = nullptr;     // set when the device closes
  HANDLE running = nullptr;  // set while the device is started
  volatile LONG started = 0;
  DWORD start_time = 0;
};

Device g_devices[DEVICE_COUNT];
CRITICAL_SECTION g_lock;

bool LoopConfigured() { return GetEnvironmentVariableW(PIPE_VARIABLE, nullptr, 0) > 0; }

void Notify(Device& device, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
  DriverCallback(device.desc.dwCallback, device.callback_flags,
                 reinterpret_cast<HDRVR>(device.desc.hMidi), message, device.desc.dwInstance,
                 param1, param2);
}

// Once the device is started, connects to the test's pipe, then forwards
// what it reads until the pipe ends or the device closes. Connecting only then
// makes the test's wait for the connection a wait for a device that delivers:
// what the test writes is not read before midiInStart, which a real device
// would drop.
DWORD WINAPI ReadPipe(void* parameter) {
  Device& device = *static_cast<Device*>(parameter);
  wchar_t name[256];
  if (GetEnvironmentVariableW(PIPE_VARIABLE, name, 256) == 0) return 0;
  HANDLE until_started[2] = {device.running, device.stop};
  if (WaitForMultipleObjects(2, until_started, FALSE, INFINITE) != WAIT_OBJECT_0) return 0;
  HANDLE pipe = INVALID_HANDLE_VALUE;
  while (pipe == INVALID_HANDLE_VALUE) {
    pipe =
        CreateFileW(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe == INVALID_HANDLE_VALUE && WaitForSingleObject(device.stop, 20) == WAIT_OBJECT_0) {
      return 0;
    }
  }
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE waits[2] = {overlapped.hEvent, device.stop};
  for (;;) {
    DWORD packed = 0;
    DWORD got = 0;
    ResetEvent(overlapped.hEvent);
    if (!ReadFile(pipe, &packed, sizeof packed, nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      break;  // the test closed its end
    }
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      CancelIo(pipe);
      GetOverlappedResult(pipe, &overlapped, &got, TRUE);
      break;
    }
    if (!GetOverlappedResult(pipe, &overlapped, &got, FALSE) || got != sizeof packed) break;
    if (device.started != 0) Notify(device, MIM_DATA, packed, GetTickCount() - device.start_time);
  }
  CloseHandle(overlapped.hEvent);
  CloseHandle(pipe);
  return 0;
}

void ReturnBuffers(Device& device) {
  EnterCriticalSection(&g_lock);
  std::deque<MIDIHDR*> buffers;
  buffers.swap(device.buffers);
  LeaveCriticalSection(&g_lock);
  for (MIDIHDR* header : buffers) {
    header->dwFlags &= ~MHDR_INQUEUE;
    header->dwFlags |= MHDR_DONE;
    header->dwBytesRecorded = 0;
    Notify(device, MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header),
           GetTickCount() - device.start_time);
  }
}

void StopReader(Device& device) {
  SetEvent(device.stop);
  WaitForSingleObject(device.reader, 5000);
  CloseHandle(device.reader);
  CloseHandle(device.stop);
  CloseHandle(device.running);
  device.reader = nullptr;
  device.stop = nullptr;
  device.running = nullptr;
}

DWORD Open(UINT id, const MIDIOPENDESC* desc, DWORD flags) {
  Device& device = g_devices[id];
  if (device.open) return MMSYSERR_ALLOCATED;
  device = Device{};
  device.open = true;
  device.desc = *desc;
  device.callback_flags = HIWORD(flags & CALLBACK_TYPEMASK);
  device.start_time = GetTickCount();
  device.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  device.running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  device.reader = CreateThread(nullptr, 0, ReadPipe, &device, 0, nullptr);
  Notify(device, MIM_OPEN, 0, 0);
  return MMSYSERR_NOERROR;
}

DWORD Close(UINT id) {
  Device& device = g_devices[id];
  if (!device.open) return MMSYSERR_ERROR;
  if (!device.buffers.empty()) return MIDIERR_STILLPLAYING;
  StopReader(device);
  device.open = false;
  Notify(device, MIM_CLOSE, 0, 0);
  return MMSYSERR_NOERROR;
}

DWORD Capabilities(UINT id, MIDIINCAPSW* caps, DWORD_PTR size) {
  if (caps == nullptr || size < sizeof(MIDIINCAPSW)) return MMSYSERR_INVALPARAM;
  ZeroMemory(caps, sizeof(MIDIINCAPSW));
  caps->wMid = 0xFF;
  caps->wPid = static_cast<WORD>(id + 1);
  caps->vDriverVersion = 0x0100;
  wcsncpy(caps->szPname, DEVICE_NAMES[id], MAXPNAMELEN - 1);
  return MMSYSERR_NOERROR;
}

}  // namespace

extern "C" {

__declspec(dllexport) LRESULT WINAPI
    DriverProc(DWORD_PTR id, HDRVR driver, UINT message, LPARAM param1, LPARAM param2) {
  switch (message) {
    case DRV_LOAD:
    case DRV_FREE:
    case DRV_OPEN:
    case DRV_CLOSE:
    case DRV_ENABLE:
    case DRV_DISABLE:
      return 1;
    default:
      return DefDriverProc(id, driver, message, param1, param2);
  }
}

__declspec(dllexport) DWORD WINAPI
    midMessage(UINT id, UINT message, DWORD_PTR /*user*/, DWORD_PTR param1, DWORD_PTR param2) {
  switch (message) {
    case DRVM_INIT:
    case DRVM_EXIT:
    case DRVM_ENABLE:
    case DRVM_DISABLE:
      return MMSYSERR_NOERROR;
    case MIDM_GETNUMDEVS:
      return LoopConfigured() ? DEVICE_COUNT : 0;
    default:
      break;
  }
  if (id >= DEVICE_COUNT || !LoopConfigured()) return MMSYSERR_BADDEVICEID;
  Device& device = g_devices[id];
  auto* header = reinterpret_cast<MIDIHDR*>(param1);
  switch (message) {
    case MIDM_GETDEVCAPS:
      return Capabilities(id, reinterpret_cast<MIDIINCAPSW*>(param1), param2);
    case MIDM_OPEN:
      return Open(id, reinterpret_cast<const MIDIOPENDESC*>(param1), static_cast<DWORD>(param2));
    case MIDM_CLOSE:
      return Close(id);
    case MIDM_PREPARE:
      if (header == nullptr) return MMSYSERR_INVALPARAM;
      header->dwFlags |= MHDR_PREPARED;
      header->dwFlags &= ~MHDR_DONE;
      return MMSYSERR_NOERROR;
    case MIDM_UNPREPARE:
      if (header == nullptr) return MMSYSERR_INVALPARAM;
      if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
      header->dwFlags &= ~MHDR_PREPARED;
      return MMSYSERR_NOERROR;
    case MIDM_ADDBUFFER:
      if (header == nullptr || !(header->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
      header->dwFlags |= MHDR_INQUEUE;
      header->dwFlags &= ~MHDR_DONE;
      header->dwBytesRecorded = 0;
      EnterCriticalSection(&g_lock);
      device.buffers.push_back(header);
      LeaveCriticalSection(&g_lock);
      return MMSYSERR_NOERROR;
    case MIDM_START:
      device.start_time = GetTickCount();
      InterlockedExchange(&device.started, 1);
      SetEvent(device.running);
      return MMSYSERR_NOERROR;
    case MIDM_STOP:
      InterlockedExchange(&device.started, 0);
      ResetEvent(device.running);
      return MMSYSERR_NOERROR;
    case MIDM_RESET:
      InterlockedExchange(&device.started, 0);
      ResetEvent(device.running);
      ReturnBuffers(device);
      return MMSYSERR_NOERROR;
    default:
      return MMSYSERR_NOTSUPPORTED;
  }
}

// mmdevapi's driver entry points: a driver that is sure of itself and has no
// audio endpoints.
__declspec(dllexport) int WINAPI GetPriority() { return 3; /* Priority_Preferred */ }

__declspec(dllexport) HRESULT WINAPI
    GetEndpointIDs(int /*flow*/, WCHAR*** ids, GUID** guids, UINT* count, UINT* default_index) {
  *ids = nullptr;
  *guids = nullptr;
  *count = 0;
  *default_index = 0;
  return S_OK;
}

__declspec(dllexport) HRESULT WINAPI GetAudioEndpoint(void*, void*, void** out) {
  *out = nullptr;
  return E_NOTIMPL;
}

__declspec(dllexport) HRESULT WINAPI GetAudioSessionManager(void*, void** out) {
  *out = nullptr;
  return E_NOTIMPL;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) InitializeCriticalSection(&g_lock);
  return TRUE;
}

}  // extern "C"
