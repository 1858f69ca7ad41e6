#include "cli/help_layout.h"

namespace tessilo {

std::string usage_layout(std::string_view program, const std::vector<std::string>& parts,
                         std::string_view positional) {
  constexpr std::size_t kWidth = 78;
  const std::string prefix = "usage: " + std::string(program);
  const std::string indent(prefix.size() + 1, ' ');

  // Each line's parts; the first line follows the prefix, the others the
  // indent. Only the first line, which holds the program's name, may wrap
  // before its first part.
  std::vector<std::vector<std::string_view>> lines(1);
  std::size_t length = prefix.size();
  for (const auto& part : parts) {
    const bool line_has_words = lines.size() == 1 || !lines.back().empty();
    if (line_has_words && length + 1 + part.size() > kWidth) {
      lines.emplace_back();
      length = indent.size() - 1;
    }
    lines.back().push_back(part);
    length += part.size() + 1;
  }
  if (lines.size() > 1) {
    lines.push_back({positional});
  } else {
    lines.back().push_back(positional);
  }
  std::string text = prefix;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += "\n" + indent.substr(1);
    for (std::string_view part : lines[i]) text += " " + std::string(part);
  }
  return text + "\n";
}

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The end of a part that opens with `open` at `start`: past the first run of
// `close` that a blank or the end follows; npos when there is none.
std::size_t bracket_end(std::string_view text, std::size_t start, char close) {
  for (std::size_t at = start + 1; at < text.size(); ++at) {
    if (text[at] != close) continue;
    std::size_t end = at;
    while (end < text.size() && text[end] == close) ++end;
    if (end == text.size() || is_blank(text[end])) return end;
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<std::string> usage_parts(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at < text.size()) {
    if (is_blank(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = std::string_view::npos;
    if (text[at] == '(') end = bracket_end(text, at, ')');
    if (text[at] == '[') end = bracket_end(text, at, ']');
    if (end == std::string_view::npos) {
      end = at;
      while (end < text.size() && !is_blank(text[end])) ++end;
    }
    parts.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return parts;
}

std::string help_entry(std::string_view form, std::string_view help) {
  constexpr std::size_t kColumn = 24;
  std::string entry = "  " + std::string(form);
  if (entry.size() + 2 > kColumn) {
    entry += "\n" + std::string(kColumn, ' ');
  } else {
    entry.append(kColumn - entry.size(), ' ');
  }
  return entry + std::string(help) + "\n";
}

}  // namespace tessilo
