/*
 * Answers cache misses and, when a focus mirror is set, every lookup. Each distinct focus state
 * gets a number, its position in states_; the cache holds results for the state in force only,
 * while NoteStarts keeps the number each note began under. A note's end can so be walked under an
 * earlier state. restart() has to come first, since the walks index states_.
 */
#include "handling/entry_lookup.h"

#include <algorithm>
#include <utility>

namespace tessilo {

// The table is made on the first start, with 4096 places (slot(16, 0xFF) is 4095). State 0 is
// stored as 1, because 0 marks a note that has not started.
void NoteStarts::note_started(int channel, int note, std::uint32_t state) {
  if (started_.empty()) started_.resize(slot(16, 0xFF) + 1);
  started_[slot(channel, note)] = state + 1;
}

std::optional<std::uint32_t> NoteStarts::note_ended(int channel, int note) {
  if (started_.empty()) return std::nullopt;
  // Reading also clears the place, so a second end without a new start finds nothing.
  const std::uint32_t remembered = std::exchange(started_[slot(channel, note)], 0);
  if (remembered == 0) return std::nullopt;
  return remembered - 1;
}

// Channel 2, note 60 gives 1 << 8 | 60 = 316. The masks keep the result below 4096 for any
// arguments.
std::size_t NoteStarts::slot(int channel, int note) {
  return static_cast<std::size_t>(((channel - 1) & 0x0F) << 8 | (note & 0xFF));
}

void EntryLookup::restart(FocusState now, FocusMirror* focus) {
  // Its entries point into the entries that are gone.
  cache_.clear();
  // The states that the notes started under are the old entries'.
  notes_.forget_notes();
  // `now` becomes number 0.
  states_ = {std::move(now)};
  state_now_ = 0;
  focus_ = focus;
}

// Runs only after a miss, as the cache's insert() requires a key not yet held. A null result is
// stored too, so messages without a command also skip the walk next time.
const KeyStroke* EntryLookup::find_and_remember(std::uint32_t key, int status,
                                                std::optional<int> channel,
                                                std::optional<int> data1,
                                                std::optional<int> data2) {
  const KeyStroke* command = walk(status, channel, data1, data2, states_[state_now_]);
  cache_.insert(key, command);
  return command;
}

const KeyStroke* EntryLookup::find_and_remember(std::uint32_t key,
                                                std::span<const std::uint8_t> message) {
  const auto [status, channel, data1, data2] = decode_message(message);
  return find_and_remember(key, status, channel, data1, data2);
}

const KeyStroke* EntryLookup::find_under_focus(std::span<const std::uint8_t> message) {
  const auto [status, channel, data1, data2] = decode_message(message);
  return find_under_focus(status, channel, data1, data2);
}

const KeyStroke* EntryLookup::find_under_focus(int status, std::optional<int> channel,
                                               std::optional<int> data1, std::optional<int> data2) {
  // Comes before the note is recorded, so that a start is remembered under the same state its
  // command is looked up in.
  take_focus_reports();
  if ((status == NOTE_ON || status == NOTE_OFF) && channel && data1) {
    // A note started under state 0 and released under state 1 is walked under states_[0]; if both
    // are the same, the cache serves.
    const bool ends = ends_note(status, data2);
    if (!ends) {
      notes_.note_started(*channel, *data1, state_now_);
    } else if (auto started = notes_.note_ended(*channel, *data1);
               started && *started != state_now_) {
      // Not cached: the cache holds what applies now.
      return walk(status, channel, data1, data2, states_[*started]);
    }
  }
  return cached(status, channel, data1, data2);
}

const KeyStroke* EntryLookup::walk(int status, std::optional<int> channel, std::optional<int> data1,
                                   std::optional<int> data2, const FocusState& state) const {
  const ComparedMessage message = compared_form({status, channel, data1, data2});
  const EntryIndex::Filed* filed = index_.filed(message.status);
  if (!filed) return nullptr;
  const std::vector<MatchKey>& matches_of = filed->matches;
  // `matches` and `records` run in parallel. The first match whose application set applies wins,
  // so the filed order is the precedence.
  for (std::size_t i = 0; i < matches_of.size(); ++i) {
    if (!matches(matches_of[i], message)) continue;
    const Entry& entry = index_.entries()[filed->records[i]];
    if (state[entry.app_set] != 0) return &entry.command;
  }
  return nullptr;
}

void EntryLookup::take_focus_reports() {
  const std::optional<FocusState> reported = focus_->take();
  if (!reported) return;
  const std::uint32_t number = state_number(*reported);
  // A report of the state already in force leaves the cache valid.
  if (number == state_now_) return;
  state_now_ = number;
  // The cache holds what applied until now.
  cache_.clear();
}

// States are only appended until restart(), so the numbers that notes hold stay right.
std::uint32_t EntryLookup::state_number(const FocusState& state) {
  auto known = std::find(states_.begin(), states_.end(), state);
  if (known == states_.end()) known = states_.insert(known, state);
  return static_cast<std::uint32_t>(known - states_.begin());
}

}  // namespace tessilo
