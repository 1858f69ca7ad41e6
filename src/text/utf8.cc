/*
 * Validates and encodes UTF-8, and turns byte offsets into lines and columns. first_invalid_utf8()
 * steps through the text by the lengths from sequence_length() and stops at a 0. text_position()
 * feeds a LineCounter byte by byte, or through utf16_position() in two-byte units when the text
 * starts with a UTF-16 mark.
 */
#include "text/utf8.h"

#include <algorithm>

namespace tessilo {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the UTF-8 sequence at `i`, or 0 when it is not one. The
// ranges of the second byte exclude overlong forms, surrogates and code
// points beyond U+10FFFF (RFC 3629).
std::size_t sequence_length(std::string_view text, std::size_t i) {
  // Past the end this gives 0, which is no continuation byte, so a truncated sequence fails the
  // checks below.
  auto byte = [&](std::size_t k) {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
  };
  unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  // 0xC0 and 0xC1 are left out and end at the 0 below: they could only begin overlong forms of
  // ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    // ED A0 80 would be U+D800, the first surrogate.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    // F4 90 80 80 would be U+110000, one past the last code point.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (!is_continuation(byte(k))) return 0;
  }
  return length;
}

// Holds the position of the character that follows those passed to advance(). Each comes with its
// successor, so that CR LF ends one line: the CR changes nothing and the LF starts the next line.
class LineCounter {
 public:
  void advance(unsigned character, unsigned next) {
    if (character == '\n' || (character == '\r' && next != '\n')) {
      ++position_.line;
      position_.column = 1;
    } else if (character != '\r') {
      ++position_.column;
    }
  }
  TextPosition position() const { return position_; }

 private:
  TextPosition position_;
};

// Needs a text that starts with a UTF-16 mark, as text_position() has checked: the first byte
// gives the byte order.
TextPosition utf16_position(std::string_view text, std::size_t offset) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  bool little_endian = bytes[0] == 0xFF;
  auto unit = [&](std::size_t i) -> unsigned {
    if (i + 1 >= text.size()) return 0;
    return little_endian ? bytes[i] | bytes[i + 1] << 8 : bytes[i] << 8 | bytes[i + 1];
  };
  LineCounter counter;
  // Starts behind the mark and counts a unit only if it lies wholly before `offset`: offset 5
  // counts the unit at 2 but not the one at 4.
  for (std::size_t i = 2; i + 2 <= offset; i += 2) {
    unsigned character = unit(i);
    bool low_surrogate = character >= 0xDC00 && character <= 0xDFFF;
    // A surrogate pair takes one column, counted at its high half.
    if (!low_surrogate) counter.advance(character, unit(i + 2));
  }
  return counter.position();
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = sequence_length(text, i);
    if (length == 0) return i;
    i += length;
  }
  return std::nullopt;
}

std::string utf8_of(char32_t code_point) {
  const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
  if (code_point < 0x80) return {byte(code_point)};
  const char32_t tail = 0x80 | (code_point & 0x3F);
  if (code_point < 0x800) return {byte(0xC0 | (code_point >> 6)), byte(tail)};
  // U+20AC becomes E2 82 AC: 0xE0 | 2, then 0x80 | 0x02, then 0x80 | 0x2C.
  const char32_t middle = 0x80 | ((code_point >> 6) & 0x3F);
  if (code_point < 0x10000) return {byte(0xE0 | (code_point >> 12)), byte(middle), byte(tail)};
  return {byte(0xF0 | (code_point >> 18)), byte(0x80 | ((code_point >> 12) & 0x3F)), byte(middle),
          byte(tail)};
}

bool starts_with_utf16_mark(std::string_view text) {
  return text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF");
}

TextPosition text_position(std::string_view text, std::size_t offset) {
  // An offset past the end gives the position just after the last character.
  offset = std::min(offset, text.size());
  if (starts_with_utf16_mark(text)) return utf16_position(text, offset);
  LineCounter counter;
  std::size_t start = starts_with_utf8_mark(text) ? UTF8_MARK.size() : 0;
  for (std::size_t i = start; i < offset; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
    if (!is_continuation(byte)) counter.advance(byte, next);
  }
  return counter.position();
}

}  // namespace tessilo
