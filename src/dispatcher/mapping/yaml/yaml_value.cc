/*
 * Decides what value a scalar stands for by matching its text against the forms of YAML's core
 * schema, and writes nodes out in a Python-like notation. kind_of() makes the decision, and
 * integer_of(), scalar_text() and displayed() build on it, so they can parse a text whose form is
 * already known. Collections are written by a loop over an explicit stack, which copes with shared
 * and self-containing nodes and stops at a length limit. parse_decimal() stands apart: it reads a
 * bare string without regard to tag or style.
 */
#include "mapping/yaml/yaml_value.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "text/text.h"

namespace tessilo {
namespace {

constexpr std::string_view STR_TAG = "tag:yaml.org,2002:str";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Empty text fails, so that a lone sign or a bare "0x" is not taken for a number.
bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_null_word(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::optional<bool> boolean_word(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

bool is_integer_text(std::string_view s) {
  // Only the unsigned forms have a prefix: "-0x1F" falls through to the decimal test, fails at the
  // x and ends up as text. A plain leading zero means nothing, so "010" is ten.
  if (s.starts_with("0o")) return all_of(s.substr(2), is_octal);
  if (s.starts_with("0x")) return all_of(s.substr(2), is_hex);
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return all_of(s, is_digit);
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool is_float_number(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t whole = digits();
  size_t fraction = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    fraction = digits();
  }
  // A point needs a digit on at least one side: "1." and ".5" pass, "." does not.
  if (whole == 0 && fraction == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  // Leftover characters rule the text out: "1.2.3" stops at index 3 of 5 and is no number, while
  // "-1.5e3" is used up to its end.
  return i == s.size();
}

bool is_nan_word(std::string_view s) { return s == ".nan" || s == ".NaN" || s == ".NAN"; }

// .inf, .Inf or .INF, with an optional sign.
bool is_infinity_word(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  return s == ".inf" || s == ".Inf" || s == ".INF";
}

// is_float_number() also accepts whole numbers such as "12", so callers must test for an integer
// first.
bool is_float_text(std::string_view s) {
  return is_nan_word(s) || is_infinity_word(s) || is_float_number(s);
}

bool resolves_as_plain(const YamlNode& node) {
  // Without a tag the style decides; other explicit core tags than !!str
  // resolve like plain text, whatever the style.
  std::string_view tag = node.tag();
  if (tag.empty()) return node.style() == ScalarStyle::kPlain;
  // The tag lifts the effect of quotes but does not choose the kind: !!int '5' is an integer, yet
  // !!int abc is still text. A node with a tag outside the core ones is text.
  return tag.starts_with("tag:yaml.org,2002:") && tag != STR_TAG;
}

std::optional<std::uint64_t> parse_magnitude(std::string_view digits, int base) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // from_chars() stops quietly at the first character that is no digit of the base, so the end is
  // checked as well as the error, which reports overflow.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> signed_value(bool negative, std::optional<std::uint64_t> magnitude) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!magnitude) return std::nullopt;
  if (negative) {
    // The negative range reaches one further: a magnitude of 9223372036854775808 is valid only
    // with a minus sign.
    if (*magnitude > kMax + 1) return std::nullopt;
    // Negated while unsigned, where wrapping is defined; negating the lowest value's magnitude as
    // a signed number would overflow.
    return static_cast<std::int64_t>(0 - *magnitude);
  }
  if (*magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(*magnitude);
}

}  // namespace

std::string quoted_text(std::string_view text) {
  bool has_single = text.find('\'') != std::string_view::npos;
  bool has_double = text.find('"') != std::string_view::npos;
  // Double quotes are used only when they save escaping: it's becomes "it's", but a text with both
  // kinds gets single quotes and its own single quotes escaped.
  char quote = (has_single && !has_double) ? '"' : '\'';
  std::string out(1, quote);
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\\' || c == quote) {
      out += '\\';
      out += c;
      ++i;
    } else if (std::size_t n = append_escape(out, text.substr(i))) {
      // A nonzero count is how many bytes of the text the escape stands for; with zero, the byte
      // is copied as it is below.
      i += n;
    } else {
      out += c;
      ++i;
    }
  }
  out += quote;
  return out;
}

namespace {

std::string float_text(std::string_view s) {
  if (is_nan_word(s)) return "nan";
  if (is_infinity_word(s)) return s.starts_with("-") ? "-inf" : "inf";
  double value = std::strtod(std::string(s).c_str(), nullptr);
  std::string out = fmt::format("{}", value);
  // A whole number gets ".0" so that it still reads as a float: 1e3 becomes 1000.0. The "e" spares
  // exponent forms, and the "i" spares the "inf" that strtod() gives for an overflowing 1e999.
  if (out.find_first_of(".ei") == std::string::npos) out += ".0";
  return out;
}

std::string scalar_text(const YamlNode& node) {
  switch (kind_of(node)) {
    case ValueKind::kNull:
      return "None";
    case ValueKind::kBoolean:
      return *boolean_word(node.text()) ? "True" : "False";
    case ValueKind::kInteger: {
      auto value = integer_of(node);
      // An integer beyond 64 bits keeps its source text, while 0x1F is shown as 31.
      return value ? fmt::format("{}", *value) : std::string(node.text());
    }
    case ValueKind::kFloat:
      return float_text(node.text());
    default:
      return quoted_text(node.text());
  }
}

}  // namespace

ValueKind kind_of(const YamlNode& node) {
  switch (node.kind()) {
    case YamlKind::kSequence:
      return ValueKind::kSequence;
    case YamlKind::kMapping:
      return ValueKind::kMapping;
    case YamlKind::kScalar:
      break;
  }
  // Quoted text stops here, so '' is empty text and not null, and 'true' is no boolean.
  if (!resolves_as_plain(node)) return ValueKind::kText;
  std::string_view s = node.text();
  // The null, boolean and number forms all begin with one of these: most
  // words of a mapping file (names, keys, status words) are told at once.
  if (!s.empty() && std::string_view("~nNtTfF0123456789+-.").find(s[0]) == std::string_view::npos) {
    return ValueKind::kText;
  }
  // The order matters for numbers, as each decimal integer would also match as a float.
  if (is_null_word(s)) return ValueKind::kNull;
  if (boolean_word(s)) return ValueKind::kBoolean;
  if (is_integer_text(s)) return ValueKind::kInteger;
  if (is_float_text(s)) return ValueKind::kFloat;
  return ValueKind::kText;
}

// An empty result means either that the node is no integer or that its value does not fit; a
// caller that must tell these apart has to ask kind_of() too.
std::optional<std::int64_t> integer_of(const YamlNode& node) {
  if (kind_of(node) != ValueKind::kInteger) return std::nullopt;
  std::string_view s = node.text();
  if (s.starts_with("0o")) return signed_value(false, parse_magnitude(s.substr(2), 8));
  if (s.starts_with("0x")) return signed_value(false, parse_magnitude(s.substr(2), 16));
  // Reading s[0] needs no check for emptiness, because an integer's text has at least one digit.
  bool negative = s[0] == '-';
  if (s[0] == '-' || s[0] == '+') s.remove_prefix(1);
  return signed_value(negative, parse_magnitude(s, 10));
}

// Accepts surrounding white space and one sign, but no 0x or 0o. The flag separates the two
// failures: "abc" leaves it false, 99999999999999999999 sets it.
std::optional<std::int64_t> parse_decimal(std::string_view text, bool* out_of_range) {
  if (out_of_range) *out_of_range = false;
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  if (!all_of(text, is_digit)) return std::nullopt;
  auto value = signed_value(negative, parse_magnitude(text, 10));
  // The text is known to be all digits here, so only a value out of range can be missing.
  if (!value && out_of_range) *out_of_range = true;
  return value;
}

namespace {

// Writes a node in bracketed notation without recursion: aliases make the
// nodes of a document a graph, whose paths can be far longer than its text is
// deep. A node can hold itself, which is shown as Python shows such a list,
// [...] or {...}, and anchors that refer to each other can stand for more text
// than memory holds, so the output stops at kBracketedLimit characters with
// "...".
class BracketedWriter {
 public:
  std::string take(const YamlNode& node) {
    write(node);
    while (!open_.empty() && !full()) step();
    if (full()) {
      // The loop checks the length only between steps, so the text may be well past the limit. If
      // the cut falls inside a character, it moves back to that character's first byte: one of
      // three bytes starting at 9,999 is dropped whole.
      std::size_t cut = kBracketedLimit;
      while (cut > 0 && (static_cast<unsigned char>(out_[cut]) & 0xC0) == 0x80) --cut;  // UTF-8
      out_.resize(cut);
      out_ += "...";
    }
    return std::move(out_);
  }

 private:
  static constexpr std::size_t kBracketedLimit = 10000;

  // A collection being written; `next` counts its items, or for a mapping
  // its keys and values, written so far.
  struct Open {
    const YamlNode* node;
    std::size_t next;
  };

  bool full() const { return out_.size() > kBracketedLimit; }

  // Writes a scalar whole, or the opening of a collection.
  void write(const YamlNode& node) {
    if (node.is_scalar()) {
      out_ += scalar_text(node);
      return;
    }
    // Fails only for a node that is open right now, that is, inside itself. step() removes it on
    // closing, so a node that two siblings share is written in full both times.
    if (!on_path_.insert(&node).second) {
      out_ += node.is_sequence() ? "[...]" : "{...}";
      return;
    }
    out_ += node.is_sequence() ? "[" : "{";
    open_.push_back({&node, 0});
  }

  // Writes the next child of the innermost open collection, or closes it.
  void step() {
    Open& top = open_.back();
    const YamlNode& node = *top.node;
    // A mapping counts keys and values separately, even positions being keys: {a: [1, 2]} writes
    // 'a' at 0, then ": " and the sequence at 1.
    std::size_t children = node.is_sequence() ? node.size() : 2 * node.size();
    if (top.next == children) {
      out_ += node.is_sequence() ? "]" : "}";
      on_path_.erase(&node);
      open_.pop_back();
      return;
    }
    // Advanced before write(), which may push onto open_ and so leave `top` dangling; `node`
    // refers to the tree and stays valid.
    std::size_t i = top.next++;
    if (node.is_sequence()) {
      if (i > 0) out_ += ", ";
      write(*node.items()[i]);
    } else if (i % 2 == 0) {
      if (i > 0) out_ += ", ";
      write(*node.members()[i / 2].key);
    } else {
      out_ += ": ";
      write(*node.members()[i / 2].value);
    }
  }

  std::string out_;
  std::vector<Open> open_;
  std::unordered_set<const YamlNode*> on_path_;  // the collections in open_
};

}  // namespace

std::string bracketed(const YamlNode& node) { return BracketedWriter().take(node); }

// Text comes out bare and at full length, so '5' and 5 look the same here; null still shows as
// None, and a collection quotes the texts inside it.
std::string displayed(const YamlNode& node) {
  return kind_of(node) == ValueKind::kText ? std::string(node.text()) : bracketed(node);
}

std::string_view describe(ValueKind kind) {
  switch (kind) {
    case ValueKind::kNull:
      return "null";
    case ValueKind::kBoolean:
      return "a boolean";
    case ValueKind::kInteger:
      return "an integer";
    case ValueKind::kFloat:
      return "a floating-point number";
    case ValueKind::kText:
      return "text";
    case ValueKind::kSequence:
      return "a sequence";
    case ValueKind::kMapping:
      return "a mapping";
  }
  // Reached only by a value outside the enumeration, as each listed kind returns above.
  return "a value";
}

}  // namespace tessilo
