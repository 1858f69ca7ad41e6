#include "port_watch.h"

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

TEST(PortWatch, ReportsTheLossOnceAndTheReturnUnderANewNumber) {
  PortWatch watch("Drum Pads:Drum Pads MIDI 1 24:0", PortNaming::kClientAndPort);
  const Names before = {"Midi Through:Midi Through Port-0 14:0", "Drum Pads:Drum Pads MIDI 1 24:0"};
  EXPECT_TRUE(std::holds_alternative<PortWatch::Unchanged>(watch.update(before)));
  const Names without = {"Midi Through:Midi Through Port-0 14:0"};
  EXPECT_TRUE(std::holds_alternative<PortWatch::Gone>(watch.update(without)));
  EXPECT_TRUE(std::holds_alternative<PortWatch::Unchanged>(watch.update(without)));
  const Names after = {"Midi Through:Midi Through Port-0 14:0", "Other:Other 25:0",
                       "Drum Pads:Drum Pads MIDI 1 28:0"};
  auto back = watch.update(after);
  ASSERT_TRUE(std::holds_alternative<PortWatch::Back>(back));
  EXPECT_EQ(std::get<PortWatch::Back>(back).index, 2u);
  // Until it has been opened again, it is still being waited for.
  EXPECT_TRUE(std::holds_alternative<PortWatch::Back>(watch.update(after)));
  watch.reopened(after[2]);
  EXPECT_EQ(watch.opened_name(), after[2]);
  EXPECT_TRUE(std::holds_alternative<PortWatch::Unchanged>(watch.update(after)));
  EXPECT_TRUE(std::holds_alternative<PortWatch::Gone>(watch.update(before)));
}

TEST(PortWatch, APortOfAnotherNameIsNotTheOneWaitedFor) {
  PortWatch watch("e2e-source:out", PortNaming::kAsListed);
  EXPECT_TRUE(std::holds_alternative<PortWatch::Gone>(watch.update({})));
  EXPECT_TRUE(
      std::holds_alternative<PortWatch::Unchanged>(watch.update({"e2e-source:out2", "other:out"})));
  EXPECT_TRUE(std::holds_alternative<PortWatch::Back>(watch.update({"e2e-source:out"})));
}

// The listed name of a port that a program made again at once, on the freed
// address, is the name of the one that went: the connection tells.
TEST(PortWatch, AConnectionLostUnderTheSameNameIsALoss) {
  PortWatch watch("Pads:Pads MIDI 1 128:0", PortNaming::kClientAndPort);
  const Names listed = {"Pads:Pads MIDI 1 128:0"};
  EXPECT_TRUE(std::holds_alternative<PortWatch::Unchanged>(watch.update(listed)));
  EXPECT_TRUE(
      std::holds_alternative<PortWatch::Gone>(watch.update(listed, PortWatch::Connection::kLost)));
  // While gone, the connection is the reopen's to make.
  auto back = watch.update(listed, PortWatch::Connection::kLost);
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
  PortWatch watch("Pads:Pads MIDI 1 24:0", PortNaming::kClientAndPort);
  Names with = c.beside;
  with.push_back("Pads:Pads MIDI 1 24:0");
  EXPECT_TRUE(std::holds_alternative<PortWatch::Unchanged>(watch.update(with)));
  PortWatch::Change change = watch.update(c.after.front());
  EXPECT_TRUE(std::holds_alternative<PortWatch::Gone>(change));
  for (const Names& names : c.after) change = watch.update(names);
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

}  // namespace
}  // namespace tessilo
