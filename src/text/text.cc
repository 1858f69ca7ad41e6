/*
 * Recognizes white space and control characters in UTF-8 by comparing raw bytes, without decoding
 * whole texts. space_length() holds the one definition of white space: split_words() reaches it
 * through for_each_word(), and trim() applies it at both ends. append_escape() decides which
 * characters need an escape, and escaped_text() walks the text with it.
 */
#include "text/text.h"

#include <cstdint>
#include <cstdio>

namespace tessilo {

size_t space_length(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<std::uint8_t>(text[i]); };
  if (text.empty()) return 0;
  std::uint8_t c = byte(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) return 1;
  // These byte pairs are U+0085 (next line) and U+00A0 (no-break space).
  if (c == 0xc2 && text.size() >= 2 && (byte(1) == 0x85 || byte(1) == 0xa0)) return 2;
  if (text.size() < 3) return 0;
  // Packing the three bytes into one number lets a range be compared at once: U+2003 is e2 80 83,
  // so 0xe28083 lies between 0xe28080 and 0xe2808a.
  std::uint32_t code = (std::uint32_t{c} << 16) | (std::uint32_t{byte(1)} << 8) | byte(2);
  bool space = code == 0xe19a80                           // U+1680 ogham space mark
               || (code >= 0xe28080 && code <= 0xe2808a)  // U+2000..U+200A
               || code == 0xe280a8 || code == 0xe280a9    // line, paragraph separator
               || code == 0xe280af || code == 0xe2819f    // U+202F, U+205F
               || code == 0xe38080;                       // U+3000 ideographic space
  return space ? 3 : 0;
}

namespace {

// The length of the white-space character that ends `text`, or 0.
size_t trailing_space_length(std::string_view text) {
  // A suffix counts only if the space fills it. For U+3000 (e3 80 80) one and two bytes give 0,
  // and three give 3.
  for (size_t n = 1; n <= 3 && n <= text.size(); ++n) {
    if (space_length(text.substr(text.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  for_each_word(text, [&](std::string_view word) { words.emplace_back(word); });
  return words;
}

std::string_view trim(std::string_view text) {
  while (size_t n = space_length(text)) text.remove_prefix(n);
  while (size_t n = trailing_space_length(text)) text.remove_suffix(n);
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

namespace {

// The escape of a byte, as \xNN.
std::string hex_escape(unsigned value) {
  // Callers pass a single byte, so the escape takes four characters and the terminating NUL.
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\x%02x", value);
  return escape;
}

}  // namespace

std::size_t append_escape(std::string& out, std::string_view text) {
  if (text.empty()) return 0;
  // Reads past the end give 0, which no test of a second or third byte accepts, so a sequence cut
  // short is left unescaped.
  const auto byte = [&](std::size_t i) {
    return i < text.size() ? static_cast<std::uint8_t>(text[i]) : std::uint8_t{0};
  };
  const std::uint8_t c = byte(0);
  switch (c) {
    case '\n':
      out += "\\n";
      return 1;
    case '\r':
      out += "\\r";
      return 1;
    case '\t':
      out += "\\t";
      return 1;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7f) {
    out += hex_escape(c);
    return 1;
  }
  if (c == 0xc2 && byte(1) >= 0x80 && byte(1) <= 0x9f) {  // C1, U+0080..U+009F
    // For U+0080 to U+00BF the second byte equals the code point: c2 9b becomes \x9b.
    out += hex_escape(byte(1));
    return 2;
  }
  if (c == 0xe2 && byte(1) == 0x80 && (byte(2) == 0xa8 || byte(2) == 0xa9)) {
    out += byte(2) == 0xa8 ? "\\u2028" : "\\u2029";
    return 3;
  }
  return 0;
}

std::string escaped_text(std::string_view text, LineFeed line_feed) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Tested before append_escape(), which would escape the line feed.
    if (text[i] == '\n' && line_feed == LineFeed::kKept) {
      out += '\n';
      ++i;
    } else if (std::size_t n = append_escape(out, text.substr(i))) {
      i += n;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace tessilo
