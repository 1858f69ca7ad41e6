/*
 * Provides tests with a scratch directory that lasts as long as its object. The constructor
 * creates it, WriteFile fills it, and the destructor deletes it with its contents.
 */
#include "tests/windows/windows_text.h"

#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace tessilo::windows_test {

TempDirectory::TempDirectory() {
  wchar_t temp[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  if (length == 0) throw std::runtime_error("GetTempPathW failed");
  // "tessilo-Grüße-日本-<process id>"
  path_ = std::wstring(temp, length) + L"tessilo-Gr\u00fc\u00dfe-\u65e5\u672c-" +
          std::to_wstring(GetCurrentProcessId());
  // A directory already there under this process id is reused, along with what it holds.
  if (!CreateDirectoryW(path_.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    throw std::runtime_error("CreateDirectoryW failed with error " +
                             std::to_string(GetLastError()));
  }
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing a filesystem error out of the
  // destructor, so a file still in use merely stays behind.
  std::filesystem::remove_all(std::filesystem::path(path_), ignored);
}

std::wstring TempDirectory::WriteFile(std::wstring_view name, std::string_view content) const {
  std::wstring file = path_ + L"\\" + std::wstring(name);
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("CreateFileW failed with error " + std::to_string(GetLastError()));
  }
  DWORD written = 0;
  // The leading :: picks the Win32 function over this method of the same name. The handle is
  // closed before the check so that the exception does not leak it.
  BOOL ok =
      ::WriteFile(handle, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(handle);
  if (!ok || written != content.size()) throw std::runtime_error("WriteFile failed");
  return file;
}

}  // namespace tessilo::windows_test
