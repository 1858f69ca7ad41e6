/*
 * Checks how base-16 text becomes a scan code and how SetKeyboardConsts finds a key name in
 * keybindings.json. The table-driven tests label each failure with its case and go on to the next
 * row. The file tests write keybindings.json into a temporary current directory, because the
 * lookup takes no path, and turn thrown errors into plain values that can be compared. The last
 * test reads the example file that ships with the program instead.
 */
#include "sendKey/keybindings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <simdjson.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scratch_directory.h"

namespace sendKey {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// "0b1" is no binary literal: b is a digit, so it gives 11 * 16 + 1 = 177. Of the 19 digits in
// 123456789ABCDEF0123 the low 16 remain, and -10000000000000001 is 2^64 + 1, reduced to 1 and
// negated to -1.
TEST(ParseBase16Test, ConvertsValidTexts) {
  const struct {
    std::string text;
    ScanCode value;
  } kCases[] = {
      {"1e", 30},
      {"1E", 30},
      {"0x1E", 30},
      {"0X1e", 30},
      {"+1E", 30},
      {"1_E", 30},
      {"0x_1E", 30},
      {" 1E", 30},
      {"1E ", 30},
      {"\t1E", 30},
      {"1E\t", 30},
      {" \t\n\v\f\r1E \t\n\v\f\r", 30},
      {"0", 0},
      {"00", 0},
      {"0x0", 0},
      {"0b1", 177},
      {"-1", -1},
      {"10", 16},
      {"-1E", -30},
      {"-0x1E", -30},
      {"+0X_1_e", 30},
      {"E048", 0xE048},
      {"aBcD", 0xABCD},
      {"FFFF", 0xFFFF},
      {"10000", 0x10000},
      {"7FFFFFFFFFFFFFFF", INT64_MAX},
      // Past 64 bits the value is kept modulo 2^64.
      {"FFFFFFFFFFFFFFFF", -1},
      {"10000000000000000", 0},
      {"123456789ABCDEF0123", 0x456789ABCDEF0123},
      {"1000000000000000000000000000000E048", 0xE048},
      {"-10000000000000001", -1},
  };
  for (const auto& c : kCases) {
    // Comparing whole optionals makes a refused text an ordinary mismatch, with no empty optional
    // dereferenced. The quotes in the message make white space at either end visible.
    EXPECT_EQ(ParseBase16(c.text), std::optional<ScanCode>(c.value)) << '"' << c.text << '"';
  }
}

// An underscore needs a digit after it and a digit or the prefix before it, so 1E_, _1E and 0x_
// all fail. 0_x1E fails because the underscore splits the prefix and leaves x where a digit must
// stand. White space may surround the number but not follow the sign or the prefix.
TEST(ParseBase16Test, RefusesInvalidTexts) {
  // These are std::string because one text ends in a NUL byte; as a C string it would stop at
  // "1E", which is valid. The no-break space is joined to "1E" with + because a hexadecimal escape
  // takes in all hex digits after it and would swallow them.
  const std::string kCases[] = {
      "0x",
      "0X",
      "",
      " ",
      "\t\n",
      "+",
      "-",
      "-0x",
      "0x_",
      "1__E",
      "1E_",
      "_1E",
      "_",
      "0x__1E",
      "0_x1E",
      "1E;",
      "1 E",
      "- 1E",
      "+ 1E",
      "0x-1E",
      "0x+1E",
      "0x 1E",
      "1.0",
      "+-1",
      "--1",
      "0x0x1",
      "g",
      "1G",
      "x1E",
      "1E h",
      std::string("1E\0", 3),
      std::string("\xC2\xA0") + "1E",  // no-break space is not white space here
      "\xD9\xA1",                      // nor is an Arabic-Indic digit a digit
      "\xEF\xBC\x91",                  // nor a full-width one
  };
  for (const auto& text : kCases) {
    EXPECT_EQ(ParseBase16(text), std::nullopt) << '"' << text << '"';
  }
}

// Runs each test in a fresh temporary directory, the current directory for
// the test's duration.
class KeyBindingsFileTest : public ::testing::Test {
 protected:
  // Replaces whatever an earlier case left behind. Binary mode keeps line ends as given, so the
  // byte offsets in expected messages hold on every system. The stream closes on return, before
  // the caller starts a lookup.
  static void WriteBindings(const std::string& bytes) {
    std::ofstream out("keybindings.json", std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed ASSERT returns from this helper alone, which must therefore return void; the
    // calling test carries on.
    ASSERT_TRUE(out.good());
  }

  // Gives the error text, or a sentence with the returned code when nothing was thrown, so that a
  // lookup that wrongly succeeds shows its result in the failed comparison. Exceptions of other
  // types pass through and fail the test.
  static std::string ErrorOf(std::string_view key) {
    try {
      const ScanCode code = SetKeyboardConsts(key);
      return "no error; returned " + std::to_string(code);
    } catch (const KeyBindingError& error) {
      return error.what();
    }
  }

  // Runs the lookup anew, reading the file again, so it must be called while the file is still in
  // the state that ErrorOf saw. An empty result means that nothing was thrown.
  static std::optional<KeyBindingError::Cause> CauseOf(std::string_view key) {
    try {
      SetKeyboardConsts(key);
      return std::nullopt;
    } catch (const KeyBindingError& error) {
      return error.cause();
    }
  }

 private:
  // Must stay above current_, whose initializer calls dir_.path(). Members are destroyed in
  // reverse order, so current_ goes while dir_ is still alive.
  tessilo::testing::TemporaryDirectory dir_;
  tessilo::testing::CurrentDirectory current_{dir_.path()};
};

TEST_F(KeyBindingsFileTest, FindsTheBoundCode) {
  const struct {
    const char* what;
    std::string file;
    std::string key;
    ScanCode value;
  } kCases[] = {
      {"plain", R"({"keybindings": {"a": "1E", "up": "E048"}})", "up", 0xE048},
      {"text 30 is base 16", R"({"keybindings": {"k": "30"}})", "k", 0x30},
      {"last of two names in keybindings", R"({"keybindings": {"a": "1E", "a": "30"}})", "a", 0x30},
      {"last of two keybindings members",
       R"({"keybindings": {"a": "1E"}, "x": 1, "keybindings": {"a": "2E"}})", "a", 0x2E},
      {"other members of any kind",
       R"({"keybindings": {"n": 30, "o": {"a": 1}, "z": null, "t": true, "l": [1, "a"],
           "bad": "zz", "a": "1E"}, "other": {"a": "FF"}})",
       "a", 0x1E},
      {"other top-level members", R"({"version": 2, "keybindings": {"a": "1E"}, "a": "2"})", "a",
       0x1E},
      {"white space around the value", "\r\n\t {\"keybindings\":{\"a\":\"1E\"}} \n\n", "a", 0x1E},
      {"name outside ASCII", R"({"keybindings": {"é": "12", "e": "13"}})", "é", 0x12},
      {"escaped name", R"({"keybindings": {"\u0061": "1E"}})", "a", 0x1E},
      {"value with spaces and sign", R"({"keybindings": {"a": " -0x_1 "}})", "a", -1},
  };
  for (const auto& c : kCases) {
    WriteBindings(c.file);
    // No case expects 0, so a lookup that throws fails the comparison below as well.
    ScanCode code = 0;
    EXPECT_NO_THROW(code = SetKeyboardConsts(c.key)) << c.what;
    EXPECT_EQ(code, c.value) << c.what;
  }
}

TEST_F(KeyBindingsFileTest, FailsWithADescriptionOfWhatIsWrong) {
  // This text is 28 bytes long, at offsets 0 to 27, so a NUL byte appended to it is reported at
  // offset 28.
  const std::string good = R"({"keybindings": {"a": "1E"}})";
  const struct {
    const char* what;
    // Contents with NUL bytes are built with an explicit length, since a plain literal would end
    // at the first NUL.
    std::string file;
    std::string key;
    std::string message;
  } kCases[] = {
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + good, "a",
       "keybindings.json starts with a UTF-8 byte-order mark; save it without one"},
      {"UTF-16 byte-order mark", std::string("\xFF\xFE{\0}\0", 6), "a",
       "keybindings.json starts with a UTF-16 byte-order mark; save it as UTF-8 without one"},
      {"NUL byte after the value", good + std::string("\0", 1), "a",
       "keybindings.json holds a NUL byte at offset 28"},
      {"NUL byte inside text", std::string("{\"keybindings\": {\"a\": \"1\0E\"}}", 29), "a",
       "keybindings.json holds a NUL byte at offset 24"},
      {"invalid UTF-8", "{\"keybindings\": {\"\xC3\x28\": \"1E\"}}", "a",
       "keybindings.json is not valid UTF-8 text: byte 0xC3 at offset 18"},
      {"UTF-16 surrogate in UTF-8", "{\"keybindings\": {\"a\": \"1E\", \"\xED\xA0\x80\": \"1\"}}",
       "a", "keybindings.json is not valid UTF-8 text: byte 0xED at offset 29"},
      {"empty file", "", "a", "keybindings.json is empty; it must hold one JSON object"},
      {"white space alone", " \n\t", "a",
       "keybindings.json is empty; it must hold one JSON object"},
      {"text after the value", good + " x", "a", "keybindings.json is not one JSON value: "},
      {"second value", good + good, "a", "keybindings.json is not one JSON value: "},
      {"missing brace", R"({"keybindings": {"a": "1E"})", "a",
       "keybindings.json is not one JSON value: "},
      {"trailing comma", R"({"keybindings": {"a": "1E",}})", "a",
       "keybindings.json is not one JSON value: "},
      {"single quotes", R"({'keybindings': {'a': '1E'}})", "a",
       "keybindings.json is not one JSON value: "},
      {"top level is an array", R"([{"keybindings": {"a": "1E"}}])", "a",
       "keybindings.json has no 'keybindings' member: it holds an array, not an object"},
      {"top level is text", R"("keybindings")", "a",
       "keybindings.json has no 'keybindings' member: it holds text, not an object"},
      {"no keybindings member", R"({"bindings": {"a": "1E"}})", "a",
       "keybindings.json has no 'keybindings' member"},
      {"keybindings one level down", R"({"x": {"keybindings": {"a": "1E"}}})", "a",
       "keybindings.json has no 'keybindings' member"},
      {"keybindings with other case", R"({"KeyBindings": {"a": "1E"}})", "a",
       "keybindings.json has no 'keybindings' member"},
      {"keybindings is an array", R"({"keybindings": [{"a": "1E"}]})", "a",
       "no binding for key 'a': 'keybindings' in keybindings.json is an array, not an object"},
      {"keybindings is null", R"({"keybindings": null})", "a",
       "no binding for key 'a': 'keybindings' in keybindings.json is null, not an object"},
      {"last keybindings is not an object", R"({"keybindings": {"a": "1E"}, "keybindings": 1})",
       "a", "no binding for key 'a': 'keybindings' in keybindings.json is a number, not an object"},
      {"name missing", good, "b", "no binding for key 'b' in keybindings.json"},
      {"name with other case", good, "A", "no binding for key 'A' in keybindings.json"},
      {"name with spaces", R"({"keybindings": {" a": "1E", "a ": "1E"}})", "a",
       "no binding for key 'a' in keybindings.json"},
      {"name one level down", R"({"keybindings": {"group": {"a": "1E"}}})", "a",
       "no binding for key 'a' in keybindings.json"},
      {"name only under an earlier keybindings",
       R"({"keybindings": {"a": "1E"}, "keybindings": {"b": "30"}})", "a",
       "no binding for key 'a' in keybindings.json"},
      {"name only under another member", R"({"keybindings": {}, "other": {"a": "1E"}})", "a",
       "no binding for key 'a' in keybindings.json"},
      {"number", R"({"keybindings": {"a": 30}})", "a",
       "the binding of key 'a' in keybindings.json is a number, not text"},
      {"fraction", R"({"keybindings": {"a": 1.5}})", "a",
       "the binding of key 'a' in keybindings.json is a number, not text"},
      {"true", R"({"keybindings": {"a": true}})", "a",
       "the binding of key 'a' in keybindings.json is true, not text"},
      {"false", R"({"keybindings": {"a": false}})", "a",
       "the binding of key 'a' in keybindings.json is false, not text"},
      {"null", R"({"keybindings": {"a": null}})", "a",
       "the binding of key 'a' in keybindings.json is null, not text"},
      {"array", R"({"keybindings": {"a": ["1E"]}})", "a",
       "the binding of key 'a' in keybindings.json is an array, not text"},
      {"object", R"({"keybindings": {"a": {"code": "1E"}}})", "a",
       "the binding of key 'a' in keybindings.json is an object, not text"},
      {"last of two names is a number", R"({"keybindings": {"a": "1E", "a": 30}})", "a",
       "the binding of key 'a' in keybindings.json is a number, not text"},
      {"double underscore", R"({"keybindings": {"a": "1__E"}})", "a",
       "the binding of key 'a' in keybindings.json is not base-16 text: '1__E'"},
      {"empty text", R"({"keybindings": {"a": ""}})", "a",
       "the binding of key 'a' in keybindings.json is not base-16 text: ''"},
      {"decimal point", R"({"keybindings": {"a": "1.0"}})", "a",
       "the binding of key 'a' in keybindings.json is not base-16 text: '1.0'"},
      {"line break inside", R"({"keybindings": {"a": "1\nE"}})", "a",
       "the binding of key 'a' in keybindings.json is not base-16 text: '1\\nE'"},
  };
  for (const auto& c : kCases) {
    WriteBindings(c.file);
    const std::string error = ErrorOf(c.key);
    // Only a missing or unusable binding is the one key's; the rest fails
    // every key alike.
    const bool binding = c.message.starts_with("the binding of key ") ||
                         c.message == "no binding for key '" + c.key + "' in keybindings.json";
    // The flag above compares the whole "no binding" message, not its start: "no binding for key
    // 'a': 'keybindings' in keybindings.json is an array, not an object" begins alike but is a
    // fault of the file, so it must give kFile.
    EXPECT_EQ(CauseOf(c.key),
              binding ? KeyBindingError::Cause::kBinding : KeyBindingError::Cause::kFile)
        << c.what;
    // Messages that end in ": " continue with the JSON reader's own words.
    if (c.message.ends_with(": ")) {
      EXPECT_THAT(error, StartsWith(c.message)) << c.what;
      // A longer text than the expected start shows that a reason does follow the colon.
      EXPECT_GT(error.size(), c.message.size()) << c.what;
    } else {
      EXPECT_EQ(error, c.message) << c.what;
    }
  }
}

// The fixture's directory starts out empty, so the first lookup meets no file at all.
TEST_F(KeyBindingsFileTest, FailsWhenTheFileCannotBeRead) {
  EXPECT_EQ(ErrorOf("a"), "cannot open keybindings.json: No such file or directory");
  EXPECT_EQ(CauseOf("a"), KeyBindingError::Cause::kFile);

  // A directory under the file's name may fail on opening or on reading. The checks accept both
  // "cannot open" and "cannot read", as long as the name and a reason follow.
  fs::create_directory("keybindings.json");
  const std::string error = ErrorOf("a");
  EXPECT_THAT(error, StartsWith("cannot ")) << error;
  EXPECT_THAT(error, HasSubstr("keybindings.json: ")) << error;
}

#ifndef _WIN32
// A FIFO, a device or a file that never ends fails the key step at once,
// and a file of the bound's size is still read.
TEST_F(KeyBindingsFileTest, RefusesWhatIsNoRegularFileOrTooLargeWithoutWaiting) {
  // Opening a FIFO to read normally blocks until a writer appears, and none does here, so a lookup
  // that waited would hang the test.
  ASSERT_EQ(mkfifo("keybindings.json", 0600), 0);
  EXPECT_EQ(ErrorOf("a"), "cannot read keybindings.json: not a regular file: keybindings.json");
  fs::remove("keybindings.json");
  // The link leads to a device that yields zero bytes without end; reading until the end of the
  // file would never finish.
  fs::create_symlink("/dev/zero", "keybindings.json");
  EXPECT_EQ(ErrorOf("a"), "cannot read keybindings.json: not a regular file: keybindings.json");
  // Removing a symbolic link deletes the link and leaves its target alone.
  fs::remove("keybindings.json");
  // The link names itself, so following it never reaches a file.
  fs::create_symlink("keybindings.json", "keybindings.json");
  EXPECT_EQ(ErrorOf("a"), "cannot open keybindings.json: its symbolic links lead round in a loop");
  fs::remove("keybindings.json");
  const std::string bindings = R"({"keybindings": {"a": "1E"}})";
  // White space after the value is valid JSON, so spaces can pad the file without changing its
  // meaning: 28 bytes of bindings and 4194276 spaces make exactly 4194304 bytes, the limit itself.
  WriteBindings(bindings + std::string(KEYBINDINGS_FILE_LIMIT - bindings.size(), ' '));
  EXPECT_EQ(SetKeyboardConsts("a"), 0x1E);
  // One more space puts the file a single byte over the limit.
  WriteBindings(bindings + std::string(KEYBINDINGS_FILE_LIMIT - bindings.size() + 1, ' '));
  EXPECT_EQ(ErrorOf("a"),
            "keybindings.json is larger than 4 MiB, the most that a bindings file may hold");
  EXPECT_EQ(CauseOf("a"), KeyBindingError::Cause::kFile);
}
#endif

// Each step changes the file and asks for the same key, so a result kept from an earlier call
// would show up as the wrong code or a missing error.
TEST_F(KeyBindingsFileTest, ReadsTheFileAfreshAtEveryCall) {
  WriteBindings(R"({"keybindings": {"a": "1E"}})");
  EXPECT_EQ(SetKeyboardConsts("a"), 0x1E);

  WriteBindings(R"({"keybindings": {"a": "30"}})");
  EXPECT_EQ(SetKeyboardConsts("a"), 0x30);

  // The binding is intact, but the stray x after the object spoils the whole file, so the lookup
  // must not return the code it could find before it.
  WriteBindings(R"({"keybindings": {"a": "30"}} x)");
  EXPECT_THROW(SetKeyboardConsts("a"), KeyBindingError);

  fs::remove("keybindings.json");
  EXPECT_EQ(ErrorOf("a"), "cannot open keybindings.json: No such file or directory");
  EXPECT_EQ(ErrorOf("a"), "cannot open keybindings.json: No such file or directory");

  // The failures before this must leave nothing behind that stops a good file from being read.
  WriteBindings(R"({"keybindings": {"a": "2E"}})");
  EXPECT_EQ(SetKeyboardConsts("a"), 0x2E);
}

TEST_F(KeyBindingsFileTest, ReadsAFileLargerThanOneReadChunk) {
  std::string file = R"({"keybindings": {)";
  // An entry takes 9 characters plus twice the digits of i, which comes to 82780 characters for
  // all 5000.
  for (int i = 0; i < 5000; ++i)
    file += "\"k" + std::to_string(i) + "\": \"" + std::to_string(i) + "\", ";
  // Every generated entry ends in a comma, so this closing one is needed to keep the JSON valid.
  // It also puts the wanted name at the far end of the file.
  file += R"("last": "E05D"}})";
  // Keeps the test meaningful if the entries are ever made shorter or fewer.
  ASSERT_GT(file.size(), 40000u);
  WriteBindings(file);
  EXPECT_EQ(SetKeyboardConsts("last"), 0xE05D);
  // The decimal digits of i are read as base 16, so k4999 gives 0x4999, which is 18841 and not
  // 4999.
  EXPECT_EQ(SetKeyboardConsts("k4999"), 0x4999);
}

// The example file that ships with the program binds the US PC keyboard.
TEST(ExampleKeyBindingsTest, BindsTheKeyboard) {
  // Both SetKeyboardConsts and parser.load below use the bare file name, so this makes them read
  // the same example file.
  const tessilo::testing::CurrentDirectory examples(TESSILO_EXAMPLES_DIR);

  // Two names may share a code, as lshift and shift do; only the names must be unique.
  const struct {
    const char* name;
    ScanCode code;
  } kCases[] = {
      {"esc", 0x01},        {"a", 0x1E},       {"z", 0x2C},
      {"1", 0x02},          {"0", 0x0B},       {"enter", 0x1C},
      {"space", 0x39},      {"lshift", 0x2A},  {"shift", 0x2A},
      {"rshift", 0x36},     {"ctrl", 0x1D},    {"rctrl", 0xE01D},
      {"ralt", 0xE038},     {"lwin", 0xE05B},  {"menu", 0xE05D},
      {"f1", 0x3B},         {"f12", 0x58},     {"f13", 0x64},
      {"f24", 0x76},        {"up", 0xE048},    {"down", 0xE050},
      {"left", 0xE04B},     {"right", 0xE04D}, {"home", 0xE047},
      {"delete", 0xE053},   {"kp8", 0x48},     {"kpenter", 0xE01C},
      {"kpdivide", 0xE035}, {"grave", 0x29},   {"printscreen", 0xE037},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(SetKeyboardConsts(c.name), c.code) << c.name;
  }

  // Every binding is valid base-16 text of a 16-bit code, and no name is
  // bound twice.
  simdjson::dom::parser parser;
  // The document refers to memory that the parser owns, so the parser must outlive it and load
  // nothing else while it is in use.
  const simdjson::dom::element document = parser.load("keybindings.json");
  std::vector<std::string> names;
  // Walking the members directly shows a repeated name each time it occurs, whereas
  // SetKeyboardConsts would quietly take the last one.
  for (const auto member : document["keybindings"].get_object()) {
    const std::string name(member.key);
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 0) << name << " is bound twice";
    names.push_back(name);
    // Throws when the value is not base-16 text, which fails the test; the two checks below then
    // hold the code to 16 bits.
    const ScanCode code = SetKeyboardConsts(name);
    EXPECT_GE(code, 0) << name;
    EXPECT_LE(code, 0xFFFF) << name;
  }
  // Without a lower bound, an empty "keybindings" object would pass the loop unchecked.
  EXPECT_GT(names.size(), 100u);
}

}  // namespace
}  // namespace sendKey
