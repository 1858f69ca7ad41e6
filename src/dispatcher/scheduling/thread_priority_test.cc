#include "scheduling/thread_priority.h"

#include <gtest/gtest.h>

#include <optional>

namespace tessilo {
namespace {

struct WishCase {
  ClientThreads threads;
  std::optional<int> priority;
};

class PriorityWishes : public ::testing::TestWithParam<WishCase> {};

TEST_P(PriorityWishes, StayBelowTheAudioGraph) {
  const PriorityWish wish = priority_wish(GetParam().threads);
  EXPECT_EQ(wish.priority, GetParam().priority);
  EXPECT_EQ(wish.why_not.empty(), wish.priority.has_value());
}

using Scheduling = ClientThreads::Scheduling;

INSTANTIATE_TEST_SUITE_P(Cases, PriorityWishes,
                         ::testing::Values(
                             // jackd -R: its clients' process threads at 5 (the server's 10 less 5)
                             WishCase{{Scheduling::kRealtime, 5}, 4},
                             WishCase{{Scheduling::kRealtime, 70}, 69},
                             // never below SCHED_FIFO's lowest
                             WishCase{{Scheduling::kRealtime, 1}, 1},
                             // a realtime thread beside JACK's normal ones would delay the graph
                             WishCase{{Scheduling::kNormal, 0}, std::nullopt},
                             // ALSA, Windows: nothing of the MIDI system's own to stay below
                             WishCase{{Scheduling::kNone, 0}, 4}));

}  // namespace
}  // namespace tessilo
