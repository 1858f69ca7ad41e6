/*
 * Reduces the focused application's names to one flag per application set. judge_by() and report()
 * share the sets, names and flags under one mutex, and either may come first.
 */
#include "handling/focus_mirror.h"

#include "handling/match_rule.h"
#include "text/text.h"

namespace tessilo {

FocusState focus_state(const std::vector<AppSet>& sets,
                       const std::vector<std::string>& focus_names) {
  FocusState state(sets.size());
  for (std::size_t set = 0; set < sets.size(); ++set) {
    state[set] = applies(sets[set], focus_names) ? 1 : 0;
  }
  return state;
}

FocusState FocusMirror::judge_by(const std::vector<AppSet>& sets) {
  std::lock_guard lock(mutex_);
  sets_ = sets;
  state_ = focus_state(sets_, names_);
  // Changes counted so far are marked as taken: the returned state already includes them.
  changes_taken_ = changes_.load(std::memory_order_relaxed);
  return state_;
}

bool FocusMirror::report(const AppFocus& focus) {
  std::vector<std::string> names;
  names.reserve(focus.names.size());
  for (const std::string& name : focus.names) names.push_back(ascii_lower(name));
  std::lock_guard lock(mutex_);
  names_ = std::move(names);
  // Without sets there is nothing to judge, but the names are kept for judge_by().
  if (sets_.empty()) return false;
  FocusState now = focus_state(sets_, names_);
  if (now == state_) return false;
  state_ = std::move(now);
  changes_.fetch_add(1, std::memory_order_release);
  return true;
}

}  // namespace tessilo
