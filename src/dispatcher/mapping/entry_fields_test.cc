#include "mapping/entry_fields.h"

#include <gtest/gtest.h>

#include <string>

#include "mapping/yaml/yaml_document.h"
#include "tests/support/command_summary.h"

namespace tessilo {
namespace {

struct EntryCase {
  std::string yaml;   // one entry of the mapping file's sequence
  std::string table;  // the summary of the command it yields
};

class MappingEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(MappingEntry, YieldsCommand) {
  const YamlDocument document = read_yaml_document("- " + GetParam().yaml + "\n");
  const DecodedEntry decoded = decode_entry(*document.root()->items()[0]);
  ASSERT_TRUE(decoded.status_value) << GetParam().yaml;
  EXPECT_EQ(testing::summary_line(*decoded.status_value, decoded.command), GetParam().table)
      << GetParam().yaml;
}

INSTANTIATE_TEST_SUITE_P(
    Fields, MappingEntry,
    ::testing::Values(
        // data: a number, text of numbers, and the shapes kept apart
        EntryCase{"{name: n, status: noteon, channel: 1, data: 60, keys: space}",
                  "144 n ch=1 data=60 keys=space\n"},
        EntryCase{"{name: n, status: noteon, data: '60', keys: a}",
                  "144 n ch=none data=[60] keys=a\n"},
        EntryCase{"{name: n, data: '14 65', keys: a}", "176 n ch=none data=[14 65] keys=a\n"},
        EntryCase{"{name: n, data: 14 65, keys: a}", "176 n ch=none data=[14 65] keys=a\n"},
        EntryCase{"{name: n, data: '+7 0060', keys: a}", "176 n ch=none data=[7 60] keys=a\n"},
        EntryCase{"{name: n, data: '', keys: a}", "176 n ch=none data=[] keys=a\n"},
        EntryCase{"{name: n, data: 0060, keys: a}", "176 n ch=none data=60 keys=a\n"},
        EntryCase{"{name: n, data: 0x3C, keys: a}", "176 n ch=none data=60 keys=a\n"},
        EntryCase{"{name: n, data: ~, keys: a}", "176 n ch=none data=none keys=a\n"},
        // keys: split at white space, numbers as their names, lists of names
        EntryCase{"{name: n, keys: ctrl  shift a}", "176 n ch=none data=none keys=ctrl,shift,a\n"},
        EntryCase{"{name: n, keys: ''}", "176 n ch=none data=none keys=\n"},
        EntryCase{"{name: n, keys: \" ctrl\\ta \"}", "176 n ch=none data=none keys=ctrl,a\n"},
        EntryCase{"{name: n, keys: 5}", "176 n ch=none data=none keys=5\n"},
        EntryCase{"{name: n, keys: [ctrl, 'shift a', 1]}",
                  "176 n ch=none data=none keys=ctrl,shift,a,1\n"},
        // status: words in any case with blanks, numbers, text of numbers
        EntryCase{"{name: n, status: NoteOn, keys: a}", "144 n ch=none data=none keys=a\n"},
        EntryCase{"{name: n, status: ' noteon ', keys: a}", "144 n ch=none data=none keys=a\n"},
        EntryCase{"{name: n, status: 144, keys: a}", "144 n ch=none data=none keys=a\n"},
        EntryCase{"{name: n, status: '144', keys: a}", "144 n ch=none data=none keys=a\n"},
        EntryCase{"{name: n, status: noteoff, keys: a}", "128 n ch=none data=none keys=a\n"},
        EntryCase{"{name: n, status: 999, keys: a}", "999 n ch=none data=none keys=a\n"},
        EntryCase{"{name: n, status: PitchBend, keys: a}", "224 n ch=none data=none keys=a\n"},
        EntryCase{"{name: n, keys: a}", "176 n ch=none data=none keys=a\n"},
        // channel: only an integer is a channel number
        EntryCase{"{name: n, channel: 16, keys: a}", "176 n ch=16 data=none keys=a\n"},
        EntryCase{"{name: n, channel: '16', keys: a}", "176 n ch=none data=none keys=a\n"},
        EntryCase{"{name: n, channel: 16.0, keys: a}", "176 n ch=none data=none keys=a\n"},
        EntryCase{"{name: n, channel: 0, keys: a}", "176 n ch=0 data=none keys=a\n"},
        // a repeated member counts with its last value
        EntryCase{"{name: n, keys: a, keys: b}", "176 n ch=none data=none keys=b\n"},
        // explicit tags, anchors and aliases within an entry
        EntryCase{"{name: n, status: noteon, channel: !!str 1, data: !!str 60, keys: a}",
                  "144 n ch=none data=[60] keys=a\n"},
        EntryCase{"{name: &k ctrl, description: *k, keys: [*k, b]}",
                  "176 ctrl ch=none data=none keys=ctrl,b\n"},
        // app: one name, or a list of names, as written
        EntryCase{"{name: n, app: reaper, keys: a}", "176 n ch=none data=none keys=a app=reaper\n"},
        EntryCase{"{name: n, app: [reaper, 'OBS Studio'], keys: a}",
                  "176 n ch=none data=none keys=a app=reaper,OBS Studio\n"},
        EntryCase{"{name: n, app: '', keys: a}", "176 n ch=none data=none keys=a app=\n"},
        EntryCase{"{name: n, app: [x], app: y, keys: a}", "176 n ch=none data=none keys=a app=y\n"},
        // sequence entries supply the fields by position
        EntryCase{"[Play, Start playback, noteon, 1, 60, space]",
                  "144 Play ch=1 data=60 keys=space\n"},
        EntryCase{"[7, ~, controllerchange, ~, 14 65, ctrl s]",
                  "176 7 ch=none data=[14 65] keys=ctrl,s\n"}));

}  // namespace
}  // namespace tessilo
