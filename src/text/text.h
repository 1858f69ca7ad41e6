// Small text helpers shared by the mapping loader and the handler.
#ifndef TESSILO_TEXT_TEXT_H_
#define TESSILO_TEXT_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessilo {

// Returns the length of the white-space character at the start of `text`
// (ASCII or a Unicode space: no-break, ideographic, line separator...), or 0.
std::size_t space_length(std::string_view text);

// Calls `take` with each piece of UTF-8 text between runs of white space, in
// order; no empty pieces, none at all for blank text.
template <typename Take>
void for_each_word(std::string_view text, Take take) {
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (std::size_t n = space_length(text.substr(i))) {
      if (i > start) take(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (i > start) take(text.substr(start, i - start));
}

// Returns the pieces of for_each_word() as strings.
std::vector<std::string> split_words(std::string_view text);

// Returns `text` without white space (as split_words knows it) at either end.
std::string_view trim(std::string_view text);

// Returns `text` with its ASCII letters lowered.
std::string ascii_lower(std::string_view text);

// What escaped_text() does with a line feed.
enum class LineFeed { kEscaped, kKept };

// If `text` starts with a character that outside text must not write raw (C0
// and C1 controls, DEL, U+2028, U+2029), appends its escape (\n, \r, \t,
// \xNN, \u2028, \u2029) to `out` and returns its length in bytes; else 0.
std::size_t append_escape(std::string& out, std::string_view text);

// Returns `text` with every such character escaped, so that it stays on its
// line and sends a terminal no command; LineFeed::kKept keeps line feeds.
std::string escaped_text(std::string_view text, LineFeed line_feed = LineFeed::kEscaped);

// Returns `count` with the noun in its number: "1 entry", "3 entries".
std::string counted(std::size_t count, std::string_view one, std::string_view many);

}  // namespace tessilo

#endif  // TESSILO_TEXT_TEXT_H_
