#include "shell/page_process_ends.hpp"

namespace kestovane {

PageProcessEnds::PageProcessEnds(PageProcessEndLimits limits) : limits_(limits) {}

PageProcessEndAnswer PageProcessEnds::ended(std::chrono::steady_clock::time_point now, GamePhase phase) {
  // The game's process is the launcher's: ending it for a page nobody sees would end the game.
  if (phase == GamePhase::Running) return PageProcessEndAnswer::LeaveWhileGameRuns;
  while (!recent_.empty() && now - recent_.front() >= limits_.window) recent_.pop_front();
  recent_.push_back(now);
  // A game that is starting would go with the launcher, and the player's press with it.
  if (recent_.size() >= limits_.ends && phase == GamePhase::NotStarted) return PageProcessEndAnswer::EndLauncher;
  return PageProcessEndAnswer::LoadAgain;
}

}  // namespace kestovane
