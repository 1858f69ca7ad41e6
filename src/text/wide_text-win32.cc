/*
 * Converts wide text to UTF-8 with two calls of WideCharToMultiByte: one to measure, one to fill a
 * string of that size.
 */
#include <windows.h>

#include <climits>

#include "text/wide_text.h"

namespace tessilo {

std::string utf8_from_wide(std::wstring_view text) {
  // The Windows call takes its length as an int and fails on length 0.
  if (text.empty() || text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace tessilo
