#include "midi/port_watch.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace tessilo {
namespace {

struct NameCase {
  std::string name;
  PortNaming naming;
  std::string stable;
};

class StableNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(StableNames, DropTheNumbersThatTheBackEndAppends) {
  EXPECT_EQ(stable_port_name(GetParam().name, GetParam().naming), GetParam().stable);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StableNames,
    ::testing::Values(NameCase{"Midi Through:Midi Through Port-0 14:0", PortNaming::kClientAndPort,
                               "Midi Through:Midi Through Port-0"},
                      NameCase{"nanoKONTROL2:nanoKONTROL2 MIDI 1 128:0", PortNaming::kClientAndPort,
                               "nanoKONTROL2:nanoKONTROL2 MIDI 1"},
                      NameCase{"Loop B 1", PortNaming::kDeviceIndex, "Loop B"},
                      NameCase{"USB MIDI 12", PortNaming::kDeviceIndex, "USB MIDI"},
                      // JACK names are client:port as they stand
                      NameCase{"e2e-source:out 1", PortNaming::kAsListed, "e2e-source:out 1"},
                      // anything that is not such a suffix stays
                      NameCase{"Port-0", PortNaming::kClientAndPort, "Port-0"},
                      NameCase{"a 14:", PortNaming::kClientAndPort, "a 14:"},
                      NameCase{"a :0", PortNaming::kClientAndPort, "a :0"},
                      NameCase{"a 0", PortNaming::kClientAndPort, "a 0"},
                      NameCase{"14:0", PortNaming::kClientAndPort, "14:0"},
                      NameCase{"Loop12", PortNaming::kDeviceIndex, "Loop12"},
                      NameCase{"", PortNaming::kDeviceIndex, ""},
                      NameCase{"7", PortNaming::kDeviceIndex, "7"}));

using Names = std::vector<std::string>;
using Ports = std::vector<ListedPort>;

// Ports of a back end that tells them apart by name alone.
Ports listed(const Names& names) {
  Ports ports;
  for (const auto& name : names) ports.push_back({name, ""});
  return ports;
}

TEST(PortWatch, ReportsTheLossOnceAndTheReturnUnderANewNumber) {
  PortWatch watch({"Drum Pads:Drum Pads MIDI 1 24:0", ""}, PortNaming::kClientAndPort);
  const Names before = {"Midi Through:Midi Through Port-0 14:0", "Drum Pads:Drum Pads MIDI 1 24:0"};
  EXPECT_TRUE(std::holds_alternative<PortWatch::Unchanged>(watch.update(listed(before))));
  const Names without = {"Midi Through:Midi Through Port-0 14:0"};
  EXPECT_TRUE(std::holds_alternative<PortWatch::Gone>(watch.update(listed(without))));
  EXPECT_TRUE(std::holds_alternative<PortWatch::Unchanged>(watch.update(listed(without))));
  const Names after = {"Midi Through:Midi Through Port-0 14:0", "Other:Other 25:0",
                       "Drum Pads:Drum Pads MIDI 1 28:0"};
  auto back = watch.update(listed(after));
  ASSERT_TRUE(std::holds_alternative<PortWatch::Back>(back));
  EXPECT_EQ(std::get<PortWatch::Back>(back).index, 2u);
  // Until it has been opened again, it is still being waited for.
  EXPECT_TRUE(std::holds_alternative<PortWatch::Back>(watch.update(listed(after))));
  watch.reopened({after[2], ""});
  EXPECT_EQ(watch.opened_name(), after[2]);
  EXPECT_TRUE(std::holds_alternative<PortWatch::Unchanged>(watch.update(listed(after))));
  EXPECT_TRUE(std::holds_alternative<PortWatch::Gone>(watch.update(listed(before))));
}

TEST(PortWatch, APortOfAnotherNameIsNotTheOneWaitedFor) {
  PortWatch watch({"e2e-source:out", ""}, PortNaming::kAsListed);
  EXPECT_TRUE(std::holds_alternative<PortWatch::Gone>(watch.update({})));
  EXPECT_TRUE(std::holds_alternative<PortWatch::Unchanged>(
      watch.update(listed({"e2e-source:out2", "other:out"}))));
  EXPECT_TRUE(std::holds_alternative<PortWatch::Back>(watch.update(listed({"e2e-source:out"}))));
}

// The listed name of a port that a program made again at once, on the freed
// address, is the name of the one that went: the connection tells.
TEST(PortWatch, AConnectionLostUnderTheSameNameIsALoss) {
  PortWatch watch({"Pads:Pads MIDI 1 128:0", ""}, PortNaming::kClientAndPort);
  const Ports same = listed({"Pads:Pads MIDI 1 128:0"});
  EXPECT_TRUE(std::holds_alternative<PortWatch::Unchanged>(watch.update(same)));
  EXPECT_TRUE(
      std::holds_alternative<PortWatch::Gone>(watch.update(same, PortWatch::Connection::kLost)));
  // While gone, the connection is the reopen's to make.
  auto back = watch.update(same, PortWatch::Connection::kLost);
  ASSERT_TRUE(std::holds_alternative<PortWatch::Back>(back));
  EXPECT_EQ(std::get<PortWatch::Back>(back).index, 0u);
}

// Which port a lost one comes back as, from what was listed while it was
// there (`beside`) and what is listed after it went (`after`).
struct ReturnCase {
  const char* what;
  Names beside;              // listed with the opened port, "Pads:Pads MIDI 1 24:0"
  std::vector<Names> after;  // the lists of the ticks after the loss
  int back;                  // index in the last list; -1: not back
};

class PortReturns : public ::testing::TestWithParam<ReturnCase> {};

TEST_P(PortReturns, AreChosenByName) {
  const ReturnCase& c = GetParam();
  PortWatch watch({"Pads:Pads MIDI 1 24:0", ""}, PortNaming::kClientAndPort);
  Names with = c.beside;
  with.push_back("Pads:Pads MIDI 1 24:0");
  EXPECT_TRUE(std::holds_alternative<PortWatch::Unchanged>(watch.update(listed(with))));
  PortWatch::Change change = watch.update(listed(c.after.front()));
  EXPECT_TRUE(std::holds_alternative<PortWatch::Gone>(change));
  for (const Names& names : c.after) change = watch.update(listed(names));
  if (c.back < 0) {
    EXPECT_TRUE(std::holds_alternative<PortWatch::Unchanged>(change));
  } else {
    ASSERT_TRUE(std::holds_alternative<PortWatch::Back>(change));
    EXPECT_EQ(std::get<PortWatch::Back>(change).index, static_cast<std::size_t>(c.back));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortReturns,
    ::testing::Values(ReturnCase{"an identical second device that was there all along",
                                 {"Pads:Pads MIDI 1 28:0"},
                                 {{"Pads:Pads MIDI 1 28:0"}, {"Pads:Pads MIDI 1 28:0"}},
                                 -1},
                      ReturnCase{"the device itself, beside its twin",
                                 {"Pads:Pads MIDI 1 28:0"},
                                 {{"Pads:Pads MIDI 1 28:0"},
                                  {"Pads:Pads MIDI 1 28:0", "Pads:Pads MIDI 1 32:0"}},
                                 1},
                      ReturnCase{"the exact former name first",
                                 {},
                                 {{}, {"Pads:Pads MIDI 1 30:0", "Pads:Pads MIDI 1 24:0"}},
                                 1},
                      ReturnCase{"a twin that left and came back is new",
                                 {"Pads:Pads MIDI 1 28:0"},
                                 {{"Pads:Pads MIDI 1 28:0"}, {}, {"Pads:Pads MIDI 1 28:0"}},
                                 0},
                      ReturnCase{"another device is not it", {}, {{"Keys:Keys MIDI 1 24:0"}}, -1}),
    [](const ::testing::TestParamInfo<ReturnCase>& info) {
      std::string name = info.param.what;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// The Windows multimedia back end numbers its devices in the order the
// system has them: unplugging one renumbers those after it, and two
// interfaces of one model are listed under one name but their numbers. Their
// device interfaces tell them apart.
TEST(PortWatch, DevicesAreFollowedByTheirInterfaceWhateverTheirNumber) {
  const ListedPort keys{"Keys 0", R"(\\?\usb#vid_1&pid_1#k)"};
  const ListedPort loop_a{"Loop 1", R"(\\?\root#loop#0000)"};
  const ListedPort loop_b{"Loop 2", R"(\\?\root#loop#0001)"};
  const auto renumbered = [](ListedPort port, const char* name) {
    port.name = name;
    return port;
  };
  PortWatch watch(loop_b, PortNaming::kDeviceIndex);
  EXPECT_TRUE(std::holds_alternative<PortWatch::Unchanged>(watch.update({keys, loop_a, loop_b})));
  // Keys unplugged: the opened Loop is "Loop 1" now, and the other "Loop 0".
  const Ports shifted = {renumbered(loop_a, "Loop 0"), renumbered(loop_b, "Loop 1")};
  EXPECT_TRUE(std::holds_alternative<PortWatch::Unchanged>(watch.update(shifted)));
  // The opened one goes; the other, of its name, is not it.
  const Ports other_only = {renumbered(loop_a, "Loop 0")};
  EXPECT_TRUE(std::holds_alternative<PortWatch::Gone>(watch.update(other_only)));
  const Ports other_renamed = {renumbered(loop_a, "Loop 1")};
  EXPECT_TRUE(std::holds_alternative<PortWatch::Unchanged>(watch.update(other_only)));
  EXPECT_TRUE(std::holds_alternative<PortWatch::Unchanged>(watch.update(other_renamed)));
  // Back under the number the other one had.
  const Ports back_again = {renumbered(loop_b, "Loop 0"), renumbered(loop_a, "Loop 1")};
  auto back = watch.update(back_again);
  ASSERT_TRUE(std::holds_alternative<PortWatch::Back>(back));
  EXPECT_EQ(std::get<PortWatch::Back>(back).index, 0u);
  watch.reopened(back_again[0]);
  // Removed and plugged in again between two looks: the system said so.
  EXPECT_TRUE(std::holds_alternative<PortWatch::Gone>(
      watch.update(back_again, PortWatch::Connection::kLost)));
}

}  // namespace
}  // namespace tessilo
