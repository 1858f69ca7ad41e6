#include "sendKey/keybindings.h"

#include <simdjson.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "text/regular_file.h"
#include "text/text.h"
#include "text/utf8.h"

namespace sendKey {
namespace {

constexpr const char* FILE_NAME = "keybindings.json";

// Quotes a text for an error description; control characters and the line
// separators are escaped so that the description stays on one line.
std::string Quoted(std::string_view text) { return "'" + tessilo::escaped_text(text) + "'"; }

KeyBindingError FileError(const std::string& what) {
  return KeyBindingError(KeyBindingError::Cause::kFile, what);
}

// Reads the whole file into `content`, leaving simdjson's padding free in its
// capacity so that the parser need not copy it.
void ReadWholeFile(std::string& content) {
  static const std::filesystem::path path(FILE_NAME);
  const tessilo::FileReadResult read =
      tessilo::read_regular_file(path, KEYBINDINGS_FILE_LIMIT, content, simdjson::SIMDJSON_PADDING);
  const std::string name(FILE_NAME);
  switch (read.problem) {
    case tessilo::FileProblem::kNone:
      return;
    case tessilo::FileProblem::kNotRegular:
      throw FileError("cannot read " + name + ": not a regular file: " + name);
    case tessilo::FileProblem::kTooLarge:
      throw FileError(name + " is larger than 4 MiB, the most that a bindings file may hold");
    case tessilo::FileProblem::kLoop:
      throw FileError("cannot open " + name + ": its symbolic links lead round in a loop");
    case tessilo::FileProblem::kDirectory:
      throw FileError("cannot read " + name + ": " + std::strerror(read.error));
    default:
      throw FileError("cannot open " + name + ": " + std::strerror(read.error));
  }
}

// The checks that name a problem more plainly than a parser's error would.
// A NUL byte is looked for in every file, since the parser may take it for
// the end of the text.
void CheckText(std::string_view content) {
  if (tessilo::starts_with_utf8_mark(content)) {
    throw KeyBindingError(
        KeyBindingError::Cause::kFile,
        std::string(FILE_NAME) + " starts with a UTF-8 byte-order mark; save it without one");
  }
  if (tessilo::starts_with_utf16_mark(content)) {
    throw KeyBindingError(
        KeyBindingError::Cause::kFile,
        std::string(FILE_NAME) +
            " starts with a UTF-16 byte-order mark; save it as UTF-8 without one");
  }
  if (const auto nul = content.find('\0'); nul != std::string_view::npos) {
    throw KeyBindingError(
        KeyBindingError::Cause::kFile,
        std::string(FILE_NAME) + " holds a NUL byte at offset " + std::to_string(nul));
  }
}

// Called when the parser has refused the text: the parser validates UTF-8
// itself, so only a refused text is checked again, to say where it breaks.
void CheckUtf8(std::string_view content) {
  if (const std::optional<std::size_t> at = tessilo::first_invalid_utf8(content)) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(content[*at]));
    throw KeyBindingError(KeyBindingError::Cause::kFile,
                          std::string(FILE_NAME) + " is not valid UTF-8 text: byte " + byte +
                              " at offset " + std::to_string(*at));
  }
}

const char* KindOf(simdjson::dom::element value) {
  switch (value.type()) {
    case simdjson::dom::element_type::ARRAY:
      return "an array";
    case simdjson::dom::element_type::OBJECT:
      return "an object";
    case simdjson::dom::element_type::INT64:
    case simdjson::dom::element_type::UINT64:
    case simdjson::dom::element_type::DOUBLE:
      return "a number";
    case simdjson::dom::element_type::STRING:
      return "text";
    case simdjson::dom::element_type::BOOL:
      return value.get_bool().value_unsafe() ? "true" : "false";
    case simdjson::dom::element_type::NULL_VALUE:
      return "null";
  }
  return "a value of unknown kind";
}

// The value of the last member named `name`: JSON allows repeated names and
// the last occurrence is the one that counts.
std::optional<simdjson::dom::element> LastMember(simdjson::dom::object object,
                                                 std::string_view name) {
  std::optional<simdjson::dom::element> found;
  for (const auto member : object) {
    if (member.key == name) found = member.value;
  }
  return found;
}

simdjson::dom::element ParseDocument(simdjson::dom::parser& parser, const std::string& content) {
  const auto parsed = parser.parse(content);
  if (parsed.error() == simdjson::EMPTY) {
    throw KeyBindingError(KeyBindingError::Cause::kFile,
                          std::string(FILE_NAME) + " is empty; it must hold one JSON object");
  }
  if (parsed.error()) {
    CheckUtf8(content);
    throw KeyBindingError(KeyBindingError::Cause::kFile,
                          std::string(FILE_NAME) +
                              " is not one JSON value: " + simdjson::error_message(parsed.error()));
  }
  return parsed.value_unsafe();
}

simdjson::dom::object BindingsObject(simdjson::dom::element document, std::string_view panel_key) {
  if (!document.is_object()) {
    throw KeyBindingError(KeyBindingError::Cause::kFile,
                          std::string(FILE_NAME) + " has no 'keybindings' member: it holds " +
                              KindOf(document) + ", not an object");
  }
  const auto bindings = LastMember(document.get_object().value_unsafe(), "keybindings");
  if (!bindings) {
    throw KeyBindingError(KeyBindingError::Cause::kFile,
                          std::string(FILE_NAME) + " has no 'keybindings' member");
  }
  if (!bindings->is_object()) {
    throw KeyBindingError(KeyBindingError::Cause::kFile,
                          "no binding for key " + Quoted(panel_key) + ": 'keybindings' in " +
                              FILE_NAME + " is " + KindOf(*bindings) + ", not an object");
  }
  return bindings->get_object().value_unsafe();
}

}  // namespace

ScanCode SetKeyboardConsts(std::string_view panel_key) {
  // Reused across calls so that a lookup allocates nothing once warm; the
  // file itself is read afresh every time.
  thread_local std::string content;
  thread_local simdjson::dom::parser parser;
  // What a large file made them hold goes back to the system after the call.
  struct LargeFileRelease {
    ~LargeFileRelease() {
      constexpr std::size_t kKept = std::size_t{1} << 20;
      if (content.capacity() <= kKept) return;
      std::string().swap(content);
      parser = simdjson::dom::parser();
      tessilo::release_free_memory();
    }
  } release;

  ReadWholeFile(content);
  CheckText(content);
  const auto document = ParseDocument(parser, content);
  const auto binding = LastMember(BindingsObject(document, panel_key), panel_key);
  if (!binding) {
    throw KeyBindingError(KeyBindingError::Cause::kBinding,
                          "no binding for key " + Quoted(panel_key) + " in " + FILE_NAME);
  }
  if (!binding->is_string()) {
    throw KeyBindingError(KeyBindingError::Cause::kBinding,
                          "the binding of key " + Quoted(panel_key) + " in " + FILE_NAME + " is " +
                              KindOf(*binding) + ", not text");
  }
  const std::string_view text = binding->get_string().value_unsafe();
  const auto code = ParseBase16(text);
  if (!code) {
    throw KeyBindingError(KeyBindingError::Cause::kBinding,
                          "the binding of key " + Quoted(panel_key) + " in " + FILE_NAME +
                              " is not base-16 text: " + Quoted(text));
  }
  return *code;
}

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<ScanCode> ParseBase16(std::string_view text) {
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
  while (IsSpace(at(i))) ++i;
  const bool negative = at(i) == '-';
  if (at(i) == '+' || at(i) == '-') ++i;
  if (at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X')) {
    i += 2;
    if (at(i) == '_') ++i;
  }
  // Unsigned arithmetic wraps, which is the reduction modulo 2^64.
  std::uint64_t value = 0;
  if (i >= text.size() || DigitValue(text[i]) < 0) return std::nullopt;
  while (i < text.size() && DigitValue(text[i]) >= 0) {
    value = value * 16 + static_cast<std::uint64_t>(DigitValue(text[i]));
    ++i;
    if (at(i) == '_') {
      if (i + 1 >= text.size() || DigitValue(text[i + 1]) < 0) return std::nullopt;
      ++i;
    }
  }
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (i != text.size()) return std::nullopt;
  if (negative) value = ~value + 1;
  return static_cast<ScanCode>(value);
}

}  // namespace sendKey
