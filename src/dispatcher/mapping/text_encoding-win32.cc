// Windows: text files without a byte-order mark are, by default, in the ANSI
// code page, which is what Notepad before Windows 10 1903 and most older
// editors save in.
#include <windows.h>

#include <climits>

#include "mapping/text_encoding.h"
#include "text/wide_text.h"

namespace tessilo {

std::optional<std::string> default_encoding_to_utf8(std::string_view text) {
  const UINT code_page = GetACP();
  if (code_page == CP_UTF8 || text.empty() || text.size() > INT_MAX) return std::nullopt;
  const int length = static_cast<int>(text.size());
  const int wide_length = MultiByteToWideChar(code_page, 0, text.data(), length, nullptr, 0);
  if (wide_length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), length, wide.data(), wide_length);
  return utf8_from_wide(wide);
}

}  // namespace tessilo
