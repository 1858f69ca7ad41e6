/*
 * Runs load_commands on small YAML texts and compares what comes out: the error message, the
 * captured log and the filled EntryIndex. Most tests go through load, which writes the text to a
 * scratch file, loads it and gathers the outcome in a Loaded, turning a ConfigError into plain
 * text. Rejected entries are table-driven through InvalidCase, where the message and the logged
 * dump are both checked. The remaining tests cover the index, the log lines, parse errors,
 * encodings and the limits on nesting and aliases. Expected strings are compared literally, so a
 * change of wording in the loader has to be made here too.
 */
#include "mapping/command_table.h"

#include <gtest/gtest.h>

#include "mapping/text_encoding.h"
#include "tests/support/command_summary.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch_directory.h"

namespace tessilo {
namespace {

using testing::LogCapture;
using testing::ScratchDirectory;
using testing::summary;

// Outcome of one load, kept in one value so that a test can check a failed load as easily as a
// successful one. A parse error names its file, so tests of the full message build it from path.
struct Loaded {
  std::string path;
  EntryIndex table;
  std::string error;  // empty when loading succeeded
  std::string log;
};

// Only ConfigError is turned into text. LoadInterrupted derives from std::runtime_error beside it,
// so that or another exception leaves this function and fails the calling test. The capture starts
// after the file is written and before loading, so the log text covers the load itself.
Loaded load(const std::string& yaml) {
  ScratchDirectory dir;
  std::string path = dir.write("mapping.yaml", yaml);
  LogCapture log;
  Loaded loaded;
  loaded.path = path;
  try {
    load_commands(path, loaded.table);
  } catch (const ConfigError& e) {
    loaded.error = e.what();
  }
  // Read after the handler, so a failed load keeps its log too; the dump of a rejected entry is
  // checked through it.
  loaded.log = log.text();
  return loaded;
}

struct InvalidCase {
  std::string yaml;  // the whole file
  // The reason alone; the test puts "Invalid command specification: " in front of it.
  std::string error;
  std::string dump;  // the DEBUG line of the rejected entry
};

// entry_fields.h declares a struct of this name in tessilo. Including that header here would make
// the unqualified name ambiguous between the two.
class InvalidEntry : public ::testing::TestWithParam<InvalidCase> {};

// The message must match in full, but the log only by its end: the dump of the rejected entry has
// to be the last thing written, whatever came before it.
TEST_P(InvalidEntry, StopsLoadingWithItsReason) {
  Loaded loaded = load(GetParam().yaml);
  EXPECT_EQ(loaded.error, "Invalid command specification: " + GetParam().error);
  std::string last_line = "tessilo: DEBUG - " + GetParam().dump + "\n";
  EXPECT_TRUE(loaded.log.ends_with(last_line)) << loaded.log;
}

// Each file holds one entry with one thing to reject, and the dumps show values in Python's style
// (True, None, quoted text). Several cases pin the order of the checks. 'Keys' is reported as a
// missing 'keys' because that test runs before member names are looked up. Text data is split at
// white space, so '14, 65' fails on the piece '14,' with its comma. Twenty nines exceed the
// largest 64-bit value, 9223372036854775807, whether written as an integer or as text. A seventh
// sequence value is refused even where it could be an application.
INSTANTIATE_TEST_SUITE_P(
    Entries, InvalidEntry,
    ::testing::Values(
        InvalidCase{"- {name: n, data: [14, 65], keys: a}", "Could not parse 'data' field.",
                    "{'name': 'n', 'data': [14, 65], 'keys': 'a'}"},
        InvalidCase{"- {data: 14.0, keys: a}", "Could not parse 'data' field.",
                    "{'data': 14.0, 'keys': 'a'}"},
        InvalidCase{"- {data: true, keys: a}", "Could not parse 'data' field.",
                    "{'data': True, 'keys': 'a'}"},
        InvalidCase{"- {data: '14, 65', keys: a}", "'data' piece '14,' is not a decimal integer",
                    "{'data': '14, 65', 'keys': 'a'}"},
        InvalidCase{"- {data: '99999999999999999999', keys: a}",
                    "'data' number '99999999999999999999' is outside the 64-bit integer range",
                    "{'data': '99999999999999999999', 'keys': 'a'}"},
        InvalidCase{"- {data: 99999999999999999999, keys: a}",
                    "'data' 99999999999999999999 is outside the 64-bit integer range",
                    "{'data': 99999999999999999999, 'keys': 'a'}"},
        InvalidCase{"- {status: 99999999999999999999, keys: a}",
                    "'status' 99999999999999999999 is outside the 64-bit integer range",
                    "{'status': 99999999999999999999, 'keys': 'a'}"},
        InvalidCase{"- {name: Play, keys: space, comment: x}",
                    "unknown member 'comment'; the members of an entry are name, description, "
                    "status, channel, data, keys, app",
                    "{'name': 'Play', 'keys': 'space', 'comment': 'x'}"},
        InvalidCase{"- {Name: Play, keys: space}",
                    "unknown member 'Name'; the members of an entry are name, description, "
                    "status, channel, data, keys, app",
                    "{'Name': 'Play', 'keys': 'space'}"},
        InvalidCase{"- {? [a, b]\n   : x, keys: space}",
                    "unknown member ['a', 'b']; the members of an entry are name, description, "
                    "status, channel, data, keys, app",
                    "{['a', 'b']: 'x', 'keys': 'space'}"},
        InvalidCase{"- {1: x, keys: space}",
                    "unknown member 1; the members of an entry are name, description, status, "
                    "channel, data, keys, app",
                    "{1: 'x', 'keys': 'space'}"},
        InvalidCase{"- {name: Play, Keys: space}",
                    "a mapping entry needs a member named 'keys' (lower case)",
                    "{'name': 'Play', 'Keys': 'space'}"},
        InvalidCase{"- [Play, Start playback, noteon, 1, 60, space, extra]",
                    "a sequence entry has 6 values in this order: name, description, status, "
                    "channel, data, keys; this one has 7 values",
                    "['Play', 'Start playback', 'noteon', 1, 60, 'space', 'extra']"},
        InvalidCase{"- [Play, Start playback, noteon, 1, 60]",
                    "a sequence entry has 6 values in this order: name, description, status, "
                    "channel, data, keys; this one has 5 values",
                    "['Play', 'Start playback', 'noteon', 1, 60]"},
        InvalidCase{"- [Play]",
                    "a sequence entry has 6 values in this order: name, description, status, "
                    "channel, data, keys; this one has 1 value",
                    "['Play']"},
        InvalidCase{"- 5", "the entry is an integer, not a mapping or a sequence", "5"},
        InvalidCase{"- true", "the entry is a boolean, not a mapping or a sequence", "True"},
        InvalidCase{"-", "the entry is null, not a mapping or a sequence", "None"},
        InvalidCase{"- 1.5", "the entry is a floating-point number, not a mapping or a sequence",
                    "1.5"},
        InvalidCase{"- Play", "the entry is text, not a mapping or a sequence", "'Play'"},
        InvalidCase{"- {keys: ~}",
                    "'keys' is null; write the key names as text, such as 'ctrl a', or as a list "
                    "of names",
                    "{'keys': None}"},
        InvalidCase{"- {keys: 1.5}",
                    "'keys' is a floating-point number; write the key names as text, such as "
                    "'ctrl a', or as a list of names",
                    "{'keys': 1.5}"},
        InvalidCase{"- {keys: [a, [b]]}", "'keys' holds a sequence ['b']; key names are text",
                    "{'keys': ['a', ['b']]}"},
        // app: a text or a non-empty list of texts, and only by name
        InvalidCase{"- {app: ~, keys: a}",
                    "'app' is null; write the application's name as text, such as 'reaper', or "
                    "a list of names",
                    "{'app': None, 'keys': 'a'}"},
        InvalidCase{"- {app: 7, keys: a}",
                    "'app' is an integer; write the application's name as text, such as "
                    "'reaper', or a list of names",
                    "{'app': 7, 'keys': 'a'}"},
        InvalidCase{"- {app: {name: reaper}, keys: a}",
                    "'app' is a mapping; write the application's name as text, such as "
                    "'reaper', or a list of names",
                    "{'app': {'name': 'reaper'}, 'keys': 'a'}"},
        InvalidCase{"- {app: [], keys: a}",
                    "'app' is an empty list; name one application or more, or leave 'app' out "
                    "for every application",
                    "{'app': [], 'keys': 'a'}"},
        InvalidCase{"- {app: [reaper, [obs]], keys: a}",
                    "'app' holds a sequence ['obs']; application names are text",
                    "{'app': ['reaper', ['obs']], 'keys': 'a'}"},
        InvalidCase{"- {app: [reaper, true], keys: a}",
                    "'app' holds a boolean True; application names are text",
                    "{'app': ['reaper', True], 'keys': 'a'}"},
        InvalidCase{"- [Play, Start playback, noteon, 1, 60, space, reaper]",
                    "a sequence entry has 6 values in this order: name, description, status, "
                    "channel, data, keys; this one has 7 values",
                    "['Play', 'Start playback', 'noteon', 1, 60, 'space', 'reaper']"},
        // A repeated member counts with its last value, and the entry as read
        // still holds both.
        InvalidCase{"- {keys: a, keys: b, extra: 1}",
                    "unknown member 'extra'; the members of an entry are name, description, "
                    "status, channel, data, keys, app",
                    "{'keys': 'a', 'keys': 'b', 'extra': 1}"}));

// Every entry is a record in file order that knows its place in the file;
// those of a known status are filed under it, and each application set is
// held once, in the order it first appears.
TEST(LoadCommands, TheIndexHoldsEveryEntryWithItsPlaceMatchAndApplications) {
  Loaded loaded = load(
      "- {name: A, status: noteon, channel: 1, data: 60, keys: a, app: Reaper}\n"
      "- {name: B, status: nope, keys: b}\n"
      "\n"
      "- {name: C, channel: '2', data: 14 65, keys: c, app: [reaper]}\n"
      "- {name: D, status: noteon, channel: 1, data: 61, keys: d, app: [OBS, Reaper]}\n"
      "- {name: E, status: noteon, data: 62, keys: e}\n");
  // Stops the test on a failed load, since the lines below dereference filed(0x90) and read the
  // third entry.
  ASSERT_EQ(loaded.error, "");
  const EntryIndex& index = loaded.table;
  std::vector<std::string> shown;
  for (const Entry& entry : index.entries()) {
    // Renders a record as name, position:line, status value, set number and written channel. A
    // dash stands for an unrecognised status. The integer channel of A leaves channel_written
    // empty, while C's quoted one is kept with its quotes.
    shown.push_back(entry.command.name + " " + std::to_string(entry.position) + ":" +
                    std::to_string(entry.line) + " " +
                    (entry.status_value ? std::to_string(*entry.status_value) : "-") + " set " +
                    std::to_string(entry.app_set) + " " + entry.channel_written.value_or(""));
  }
  EXPECT_EQ(shown,
            (std::vector<std::string>{"A 1:1 144 set 1 ", "B 2:2 - set 0 ", "C 3:4 176 set 1 '2'",
                                      "D 4:5 144 set 2 ", "E 5:6 144 set 0 "}));
  EXPECT_EQ(index.app_sets(), (std::vector<AppSet>{{}, {"reaper"}, {"obs", "reaper"}}));
  // Records are indexes from 0 into entries(), one less than the position: A, D and E carry status
  // 144, which is 0x90. B has an index too but is filed nowhere.
  EXPECT_EQ(index.filed(0x90)->records, (std::vector<std::uint32_t>{0, 3, 4}));
  EXPECT_EQ(index.filed(0x80), nullptr);
  // Four of five, because B's status is unknown; of those four, E names no application, which
  // leaves three for the next count.
  EXPECT_EQ(index.filed_count(), 4u);
  EXPECT_EQ(index.filed_with_app(), 3u);
  const MatchKey c = index.entries()[2].match;
  EXPECT_EQ(c.kind, MatchKey::kPair);
  EXPECT_EQ(c.channel, MatchKey::kUnmatchable);  // a quoted channel is none
  EXPECT_EQ(c.first, 14);
  EXPECT_EQ(c.second, 65);
  // Compares addresses, not contents: entry_of must lead from a command back to the very record
  // that holds it.
  for (const Entry& entry : index.entries()) EXPECT_EQ(&index.entry_of(entry.command), &entry);
}

// An unrecognised status is no InvalidEntry, so decoding goes on and the entry still gets its
// Config line after the error. 'note on' fails because only outer blanks are trimmed, and '0x90'
// because text must be a decimal integer. Null and 1.5 are not text, so they are reported by their
// displayed form.
TEST(LoadCommands, UnknownStatusIsLoggedAndLeftOutWhileLoadingGoesOn) {
  Loaded loaded = load(
      "- {name: A, status: note on, keys: a}\n"
      "- {name: B, status: '0x90', keys: b}\n"
      "- {name: C, status: ~, keys: c}\n"
      "- {name: D, status: 1.5, keys: d}\n"
      "- {name: E, status: noteon, data: 60, keys: e}\n");
  EXPECT_EQ(loaded.error, "");
  EXPECT_EQ(summary(loaded.table), "144 E ch=none data=60 keys=e\n");
  EXPECT_EQ(loaded.log,
            "tessilo: ERROR - Unknown status 'note on'. Ignoring command\n"
            "tessilo: DEBUG - Config: A\n\n['a']\n\n"
            "tessilo: ERROR - Unknown status '0x90'. Ignoring command\n"
            "tessilo: DEBUG - Config: B\n\n['b']\n\n"
            "tessilo: ERROR - Unknown status 'None'. Ignoring command\n"
            "tessilo: DEBUG - Config: C\n\n['c']\n\n"
            "tessilo: ERROR - Unknown status '1.5'. Ignoring command\n"
            "tessilo: DEBUG - Config: D\n\n['d']\n\n"
            "tessilo: DEBUG - Config: E\n\n['e']\n\n");
}

// A description with nothing after the colon is null and shows as None, whereas an absent one
// leaves an empty line. Empty key text has no words and gives an empty list. Text holding a single
// quote is shown in double quotes.
TEST(LoadCommands, DebugLineShowsNameDescriptionAndKeys) {
  Loaded loaded = load(
      "- {name: Save, description: Save the project, keys: ctrl s}\n"
      "- {name: 42, description: , keys: ''}\n"
      "- {name: true, keys: \"it's\"}\n");
  EXPECT_EQ(loaded.log,
            "tessilo: DEBUG - Config: Save\nSave the project\n['ctrl', 's']\n\n"
            "tessilo: DEBUG - Config: 42\nNone\n[]\n\n"
            "tessilo: DEBUG - Config: True\n\n[\"it's\"]\n\n");
}

// Names appear as written, so OBS keeps its capitals here although the index holds it in lower
// case. A single name is shown as a list of one, and an entry without app gets no such line.
TEST(LoadCommands, DebugLineShowsTheApplicationsAfterTheKeys) {
  Loaded loaded = load(
      "- {name: Play, app: [reaper, OBS], keys: space}\n"
      "- {name: Cut, app: kdenlive, keys: ctrl x}\n"
      "- {name: Any, keys: a}\n");
  EXPECT_EQ(loaded.log,
            "tessilo: DEBUG - Config: Play\n\n['space']\napp: ['reaper', 'OBS']\n\n"
            "tessilo: DEBUG - Config: Cut\n\n['ctrl', 'x']\napp: ['kdenlive']\n\n"
            "tessilo: DEBUG - Config: Any\n\n['a']\n\n");
}

// A and C agree in status and data, yet both stay, in file order. B lies between them in the file
// but falls under the default status 176.
TEST(LoadCommands, KeepsEveryEntryInFileOrderUnderItsStatus) {
  Loaded loaded = load(
      "- {name: A, status: noteon, data: 60, keys: a}\n"
      "- {name: B, data: 14 65, keys: b}\n"
      "- {name: C, status: noteon, data: 60, keys: c}\n");
  EXPECT_EQ(summary(loaded.table),
            "144 A ch=none data=60 keys=a\n144 C ch=none data=60 keys=c\n"
            "176 B ch=none data=[14 65] keys=b\n");
}

// A is logged in its Config form, B only as the raw dump of a rejected entry, and C leaves no
// trace because loading has ended.
TEST(LoadCommands, StopsAtTheFirstInvalidEntryAfterLoggingTheOnesBefore) {
  Loaded loaded = load(
      "- {name: A, keys: a}\n"
      "- {name: B, keys: b, comment: x}\n"
      "- {name: C, keys: c}\n");
  EXPECT_TRUE(loaded.error.starts_with("Invalid command specification: unknown member 'comment'"));
  EXPECT_EQ(loaded.log,
            "tessilo: DEBUG - Config: A\n\n['a']\n\n"
            "tessilo: DEBUG - {'name': 'B', 'keys': 'b', 'comment': 'x'}\n");
}

TEST(LoadCommands, DocumentsWithoutEntries) {
  // Nothing at all, an empty sequence, a lone comment and a null document all count as zero
  // entries, not as errors.
  for (const char* empty : {"", "[]", "# only a comment\n", "~"}) {
    Loaded loaded = load(empty);
    EXPECT_EQ(loaded.error, "") << empty;
    EXPECT_EQ(loaded.log, "");
  }
}

TEST(LoadCommands, DocumentMarkersAroundOneDocument) {
  for (const char* text : {"---\n- {name: A, keys: a}\n", "- {name: A, keys: a}\n...\n",
                           "%YAML 1.2\n---\n- {name: A, keys: a}\n...\n# end\n"}) {
    Loaded loaded = load(text);
    EXPECT_EQ(loaded.error, "") << text;
    EXPECT_EQ(summary(loaded.table), "176 A ch=none data=none keys=a\n") << text;
  }
}

TEST(LoadCommands, SyntaxErrorEndsLoadingBeforeAnyEntryIsLogged) {
  Loaded loaded = load("- {name: A, keys: a}\n- {name: B, keys: b\n");
  EXPECT_EQ(loaded.error,
            "Could not parse config file " + loaded.path +
                ": "
                "error at line 3, column 1: did not find "
                "expected ',' or '}' (while parsing a flow mapping started at line 2, column 3)");
  EXPECT_EQ(loaded.log, "");
}

// The comma opens its line in each text, hence column 1. The last text also holds plain text
// entries, which decoding would refuse, so the parse error has to come first.
TEST(LoadCommands, StrayCommaAfterTheSequenceIsAParseErrorNotAHang) {
  for (const char* text : {"- {name: A, keys: a}\n,\n", "-\n,", "- a\n- b\n,b\n"}) {
    Loaded loaded = load(text);
    EXPECT_TRUE(loaded.error.starts_with("Could not parse config file")) << loaded.error;
    EXPECT_NE(loaded.error.find(", column 1: "), std::string::npos) << loaded.error;
    EXPECT_EQ(loaded.log, "");
  }
}

// ASCII text as UTF-16, little endian, after its byte-order mark.
std::string utf16le(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  // The braces append exactly two bytes, zero included; a string literal would end at the zero. A
  // zero high byte is right for ASCII only.
  for (char c : ascii) out += {c, '\0'};
  return out;
}

TEST(LoadCommands, ByteOrderMarksAndLineEnds) {
  // The UTF-16 text uses the sequence form with an explicit 176 and null channel and data, so that
  // all three texts give the same summary. Explicit std::string values give the list one element
  // type.
  for (const std::string& text :
       {std::string("\xEF\xBB\xBF- {name: A, keys: a}\n"), std::string("- {name: A, keys: a}\r\n"),
        utf16le("- [A, x, 176, ~, ~, a]\r\n")}) {
    Loaded loaded = load(text);
    EXPECT_EQ(loaded.error, "");
    EXPECT_EQ(summary(loaded.table), "176 A ch=none data=none keys=a\n");
  }
}

TEST(LoadCommands, TextThatIsNotUtf8) {
  const std::string latin1 = "- {name: A\xFF\xFE, keys: a}\n";
  Loaded loaded = load(latin1);
  // The outcome depends on the platform's default encoding, so both branches are valid results and
  // a given run checks one of them.
  if (std::optional<std::string> decoded = default_encoding_to_utf8(latin1)) {
    // Where the default encoding is another one, the file was saved in it.
    EXPECT_EQ(loaded.error, "");
    // Cuts the name out of the decoded text: 9 characters before it and the 11 of ", keys: a}"
    // with its line break make 20. The length is computed because the two odd bytes may decode to
    // more than two.
    EXPECT_EQ(loaded.table.command(0xB0, 0).name, decoded->substr(9, decoded->size() - 20));
  } else {
    EXPECT_EQ(loaded.error, "Could not parse config file " + loaded.path +
                                ": "
                                "error at line 1, column 11: the byte "
                                "0xFF is not UTF-8; save the mapping file as UTF-8");
  }
  // A UTF-8 byte-order mark says what the text is, on every platform.
  Loaded marked = load("\xEF\xBB\xBF- {name: A}\n- {name: \u00e9\xE9, keys: a}\n");
  // Columns count characters, not bytes: the valid é before the stray byte takes two bytes but one
  // column, so the stray byte is at 11 rather than 12.
  EXPECT_EQ(marked.error, "Could not parse config file " + marked.path +
                              ": "
                              "error at line 2, column 11: the byte "
                              "0xE9 is not UTF-8; save the mapping file as UTF-8");
}

// The 200 brackets lie inside the entry's mapping and the outer sequence, which makes 202 levels,
// well below 512.
TEST(LoadCommands, NestingUpToItsLimitLoadsAndDeeperIsAParseError) {
  Loaded deep =
      load("- {name: " + std::string(200, '[') + "x" + std::string(200, ']') + ", keys: a}\n");
  EXPECT_EQ(deep.error, "");
  EXPECT_EQ(deep.table.command(0xB0, 0).name,
            std::string(200, '[') + "'x'" + std::string(200, ']'));
  // The outer sequence is level 1, so bracket k is level k + 1 and stands in column k + 2. The
  // 512th bracket opens level 513 in column 514. One text never closes its brackets and the other
  // does, yet both fail at the same place, so the limit acts as brackets open.
  for (const std::string& text : {"- " + std::string(100000, '[') + "\n",
                                  "- " + std::string(1000, '[') + std::string(1000, ']') + "\n"}) {
    Loaded deeper = load(text);
    EXPECT_EQ(deeper.error, "Could not parse config file " + deeper.path +
                                ": "
                                "error at line 1, column 514: sequences "
                                "and mappings nested more than 512 deep");
  }
}

// Each anchor lists the one before it five times: a0 stands for 5 texts, a1 for 25 and a11 for
// 5^12 = 244140625. The source stays a dozen short lines, so the refusal has to come from counting
// the expansion, not from the file's size.
TEST(LoadCommands, AnchorsStandingForBillionsOfValuesAreRefused) {
  std::string laughs = "- {name: n0, description: &a0 [lol, lol, lol, lol, lol], keys: a}\n";
  for (int i = 1; i < 12; ++i) {
    std::string previous = "*a" + std::to_string(i - 1);
    laughs += "- {name: n" + std::to_string(i) + ", description: &a" + std::to_string(i) + " [" +
              previous + ", " + previous + ", " + previous + ", " + previous + ", " + previous +
              "], keys: a}\n";
  }
  Loaded loaded = load(laughs + "- {name: *a11, keys: a}\n");
  EXPECT_TRUE(loaded.error.ends_with(
      "the aliases expand the document past 10 times its size; a mapping file may repeat its "
      "anchors only so often"))
      << loaded.error;
}

// The alias makes the entry a value of its own member, so showing it must stop at the inner
// occurrence, written {...}, instead of descending for ever. The first load checks this in a
// command's name, the second in the dump of a rejected entry.
TEST(LoadCommands, EntryThatHoldsItselfThroughAnAlias) {
  Loaded named = load("- &e {name: *e, keys: a}\n");
  EXPECT_EQ(named.error, "");
  EXPECT_EQ(named.table.command(0xB0, 0).name, "{'name': {...}, 'keys': 'a'}");
  Loaded invalid = load("- &e {name: x, keys: a, extra: *e}\n");
  EXPECT_TRUE(invalid.error.starts_with("Invalid command specification: unknown member 'extra'"))
      << invalid.error;
  EXPECT_NE(invalid.log.find("'extra': {...}"), std::string::npos) << invalid.log;
}

// Skips load because that helper fixes the file name. The file is opened by its bare name, not by
// a path returned from write, so the name has to resolve inside the scratch directory. A
// ConfigError is not caught here and fails the test.
TEST(LoadCommands, OpensPathsWithNonAsciiCharacters) {
  ScratchDirectory dir;
  dir.write("m\u00e9lodie.yaml", "- {name: A, keys: a}\n");
  EntryIndex table;
  load_commands("m\u00e9lodie.yaml", table);
  EXPECT_EQ(table.filed(0xB0)->records.size(), 1u);
}

TEST(LoadCommands, BinaryGarbageIsAParseErrorNotACrash) {
  std::string garbage;
  // 7919 is odd, so each run of 256 steps yields every byte value once, and the 4096 bytes are the
  // same on every run: 0, 239, 222 and so on.
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 7919) % 256));
  Loaded loaded = load(garbage);
  EXPECT_NE(loaded.error, "");
}

}  // namespace
}  // namespace tessilo
