// The base-16 conversion on arbitrary text, checked against a plain reading
// of its rules: white space, a sign, a 0x prefix, digits with single
// underscores between them (one may follow the prefix), white space.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "sendKey/keybindings.h"

namespace {

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The expected value modulo 2^64, or nothing for invalid text.
std::optional<std::uint64_t> Reference(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    if (!text.empty() && text.front() == '_') text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  bool after_digit = false;
  for (char c : text) {
    if (c == '_') {
      if (!after_digit) return std::nullopt;  // leading or doubled
      after_digit = false;
      continue;
    }
    const int digit = Digit(c);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint64_t>(digit);
    after_digit = true;
  }
  if (!after_digit) return std::nullopt;  // a trailing underscore
  return negative ? ~value + 1 : value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<sendKey::ScanCode> parsed = sendKey::ParseBase16(text);
  const std::optional<std::uint64_t> expected = Reference(text);
  if (parsed.has_value() != expected.has_value()) std::abort();
  if (parsed && static_cast<std::uint64_t>(*parsed) != *expected) std::abort();
  return 0;
}
