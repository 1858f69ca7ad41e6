#include "handling/entry_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <list>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "tests/support/log_capture.h"
#include "tests/support/scratch_directory.h"

namespace tessilo {
namespace {

// What a note's start remembers is given back once, at its end, for that
// channel and note only.
TEST(NoteStarts, ANotesEndGivesWhatItsStartRemembered) {
  NoteStarts notes;
  EXPECT_EQ(notes.note_ended(1, 60), std::nullopt);  // nothing started yet
  notes.note_started(1, 60, 7);
  notes.note_started(16, 127, 0);
  notes.note_started(2, 60, 3);
  notes.note_started(2, 60, 4);  // started again: the latest counts
  EXPECT_EQ(notes.note_ended(1, 61), std::nullopt);
  EXPECT_EQ(notes.note_ended(1, 60), 7u);
  EXPECT_EQ(notes.note_ended(1, 60), std::nullopt);  // ended already
  EXPECT_EQ(notes.note_ended(2, 60), 4u);
  EXPECT_EQ(notes.note_ended(16, 127), 0u);
  notes.note_started(3, 60, 5);
  notes.forget_notes();
  EXPECT_EQ(notes.note_ended(3, 60), std::nullopt);
}

// The state is handed over once per change, judged by the sets in place;
// a report that changes nothing is no change.
TEST(FocusMirror, HandsOverEachChangeOfTheStateOnce) {
  FocusMirror mirror;
  const std::vector<AppSet> sets = {{}, {"reaper"}, {"obs", "reaper"}};
  EXPECT_EQ(mirror.judge_by(sets), (FocusState{1, 0, 0}));  // no report yet
  EXPECT_EQ(mirror.take(), std::nullopt);
  EXPECT_TRUE(mirror.report({{"REAPER"}}));
  EXPECT_FALSE(mirror.report({{"reaper", "x"}}));  // the same sets apply
  EXPECT_EQ(mirror.take(), (FocusState{1, 1, 1}));
  EXPECT_EQ(mirror.take(), std::nullopt);
  EXPECT_TRUE(mirror.report({{"obs"}}));
  // New sets are judged by the focus last reported; what was not taken is
  // dropped with the old ones.
  EXPECT_EQ(mirror.judge_by({{}, {"firefox"}, {"obs"}}), (FocusState{1, 0, 1}));
  EXPECT_EQ(mirror.take(), std::nullopt);
}

// A message's bytes and its decoded parts find the same command, from the
// cache or not, in either order; short messages and system messages too.
TEST(EntryLookup, AMessageAndItsPartsFindTheSameCommand) {
  testing::ScratchDirectory dir;
  testing::LogCapture log;  // the loader's lines
  dir.write("mapping.yaml",
            "- {name: n, status: noteon, channel: 1, data: 60, keys: a}\n"
            "- {name: c, channel: 2, data: 7 65, keys: b}\n"
            "- {name: x, status: 242, data: 1 2, keys: c}\n"
            "- {name: e, status: noteon, channel: 3, keys: d}\n");
  EntryIndex index;
  load_commands("mapping.yaml", index);
  EntryLookup by_bytes(index);
  EntryLookup by_parts(index);
  by_bytes.restart(FocusState{1}, nullptr);
  by_parts.restart(FocusState{1}, nullptr);
  const std::vector<std::vector<std::uint8_t>> messages = {
      {0x90, 60, 100}, {0x80, 60, 0}, {0x90, 60}, {0x90, 61, 1}, {0xB1, 7, 127}, {0xB1, 7, 3},
      {0xF2, 1, 2},    {0xF2, 1},     {0x92},     {0xF8},        {0xB1, 7}};
  for (int round = 0; round < 2; ++round) {
    for (const auto& message : messages) {
      const DecodedMessage parts = decode_message(message);
      const KeyStroke* from_parts =
          by_parts.find(parts.status, parts.channel, parts.data1, parts.data2);
      EXPECT_EQ(by_bytes.find(message), from_parts) << int(message[0]) << " " << message.size();
      EXPECT_EQ(by_bytes.find(parts.status, parts.channel, parts.data1, parts.data2), from_parts);
    }
  }
  EXPECT_EQ(by_bytes.find(std::vector<std::uint8_t>{0x90, 60, 1}), &index.command(0x90, 0));
  EXPECT_EQ(by_bytes.find(std::vector<std::uint8_t>{0xB1, 7, 90}), &index.command(0xB0, 0));
  EXPECT_EQ(by_bytes.find(std::vector<std::uint8_t>{0x92}), &index.command(0x90, 1));
}


TEST(LookupCache, DropsTheLeastRecentlyUsedEntry) {
  LookupCache<int> cache(3);
  cache.insert(1, 10);
  cache.insert(2, 20);
  cache.insert(3, 30);
  EXPECT_EQ(cache.find(1), 10);  // 1 is now the most recent, 2 the least
  cache.insert(4, 40);
  EXPECT_EQ(cache.find(2), std::nullopt);
  EXPECT_EQ(cache.find(1), 10);
  EXPECT_EQ(cache.find(3), 30);
  EXPECT_EQ(cache.find(4), 40);
  EXPECT_EQ(cache.size(), 3u);
}

TEST(LookupCache, ClearedFindsNothingAndFillsAgainToItsCapacity) {
  LookupCache<int> cache(2);
  cache.insert(1, 10);
  cache.insert(2, 20);
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(cache.find(1), std::nullopt);
  EXPECT_EQ(cache.find(2), std::nullopt);
  cache.insert(2, 21);
  cache.insert(3, 30);
  cache.insert(4, 40);  // drops 2, the oldest since the clear
  EXPECT_EQ(cache.find(2), std::nullopt);
  EXPECT_EQ(cache.find(3), 30);
  EXPECT_EQ(cache.find(4), 40);
}

// Against a plain list kept in recency order, through many evictions: keys
// drawn from a small range collide in the index and leave holes in its probe
// runs when they are dropped.
TEST(LookupCache, BehavesAsAListInRecencyOrder) {
  constexpr std::size_t kCapacity = 128;
  LookupCache<std::uint32_t> cache(kCapacity);
  std::list<std::uint32_t> model;  // most recent first
  // A fixed seed keeps the test repeatable.
  std::mt19937 random(7);  // NOLINT(cert-msc51-cpp)
  for (int step = 0; step < 200000; ++step) {
    const std::uint32_t key = random() % 300 * 0x10001u;
    const auto held = std::find(model.begin(), model.end(), key);
    const std::optional<std::uint32_t> found = cache.find(key);
    if (held == model.end()) {
      ASSERT_EQ(found, std::nullopt) << "step " << step;
      if (model.size() == kCapacity) model.pop_back();
      cache.insert(key, key + 1);
    } else {
      ASSERT_EQ(found, key + 1) << "step " << step;
      model.erase(held);
    }
    model.push_front(key);
    ASSERT_EQ(cache.size(), model.size());
  }
}

struct CacheCase {
  std::string what;
  std::size_t capacity;
  // In order, apart by spaces: "+K" inserts key K with the value K, "+K=V"
  // with the value V; "?K=V" finds K and expects V, "!K" finds K and expects
  // a miss.
  std::string steps;
  std::size_t size;  // at the end
};

class LookupCacheSteps : public ::testing::TestWithParam<CacheCase> {};

TEST_P(LookupCacheSteps, KeepTheMostRecentlyUsedUpToItsCapacity) {
  const CacheCase& c = GetParam();
  LookupCache<int> cache(c.capacity);
  std::istringstream steps(c.steps);
  for (std::string step; steps >> step;) {
    const auto equals = step.find('=');
    const int key = std::stoi(step.substr(1, equals - 1));
    const int value = equals == std::string::npos ? key : std::stoi(step.substr(equals + 1));
    if (step[0] == '+') {
      cache.insert(key, value);
    } else {
      const std::optional<int> expected = step[0] == '?' ? std::optional<int>(value) : std::nullopt;
      EXPECT_EQ(cache.find(key), expected) << c.what << ", at " << step;
    }
  }
  EXPECT_EQ(cache.size(), c.size) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LookupCacheSteps,
    ::testing::Values(
        CacheCase{"until it is full nothing goes", 4, "+1 +2 +3 +4 ?1=1 ?2=2 ?3=3 ?4=4", 4},
        CacheCase{"the least recently stored goes first", 3, "+1 +2 +3 +4 !1 ?2=2 ?3=3 ?4=4", 3},
        CacheCase{"hits on the oldest and the middle one leave the newest oldest", 3,
                  "+1 +2 +3 ?1=1 ?2=2 +4 !3 ?1=1 ?2=2 ?4=4", 3},
        CacheCase{"a hit on the newest changes no order", 3, "+1 +2 +3 ?3=3 +4 !1 ?2=2 ?3=3", 3},
        CacheCase{"a miss changes no order", 2, "+1 +2 !3 +3 !1 ?2=2 ?3=3", 2},
        CacheCase{"a dropped key is stored again with its new value", 2,
                  "+1 +2 +3 !1 +1=9 ?1=9 !2 ?3=3", 2},
        CacheCase{"a capacity of one holds the last", 1, "+1 +2 !1 ?2=2", 1},
        CacheCase{"a capacity of zero holds one", 0, "+1 ?1=1 +2 !1 ?2=2", 1},
        CacheCase{"an empty cache misses", 2, "!0 !1", 0}),
    [](const auto& info) {
      std::string name;
      for (char c : info.param.what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// The lookup stores "no command" as a null pointer: a hit that holds nothing,
// not a miss, and dropped in its turn like any other entry.
TEST(LookupCache, HoldsANullResultAsAHit) {
  const int command = 0;
  LookupCache<const int*> cache(2);
  cache.insert(7, nullptr);
  cache.insert(8, &command);
  EXPECT_EQ(cache.find(7), std::optional<const int*>(nullptr));
  EXPECT_EQ(cache.find(8), std::optional<const int*>(&command));
  EXPECT_EQ(cache.find(9), std::nullopt);
  cache.insert(9, &command);  // 7 was used before 8
  EXPECT_EQ(cache.find(7), std::nullopt);
  EXPECT_EQ(cache.find(8), std::optional<const int*>(&command));
}

}  // namespace
}  // namespace tessilo
