#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

// What the shell does when the page's web process ends (a crash, an out-of-memory kill): the
// window keeps its last frame and nothing answers until the page is loaded again. A page
// that keeps dying is not loaded for ever, and nothing of this ends a game that starts or
// runs. Plain code: the GTK shell feeds it.
namespace kestovane {

struct PageProcessEndLimits {
  // This many ends within `window` end the launcher.
  std::size_t ends = 3;
  std::chrono::steady_clock::duration window = std::chrono::seconds(60);
};

// How far the game is in the launcher's own process.
enum class GamePhase {
  NotStarted,
  Starting,  // from the moment its start begins until the window hides (or the start fails)
  Running,   // the window is hidden for good under it
};

enum class PageProcessEndAnswer {
  LoadAgain,           // the page is loaded again and comes back to where things stand
  LeaveWhileGameRuns,  // the window is hidden for good under the running game
  EndLauncher,         // too many ends too close together
};

class PageProcessEnds {
 public:
  explicit PageProcessEnds(PageProcessEndLimits limits = {});

  // The web process ended at `now`, with the game at `phase`.
  PageProcessEndAnswer ended(std::chrono::steady_clock::time_point now, GamePhase phase);

  const PageProcessEndLimits& limits() const { return limits_; }

 private:
  PageProcessEndLimits limits_;
  std::deque<std::chrono::steady_clock::time_point> recent_;  // the ends within the window, oldest first
};

}  // namespace kestovane
