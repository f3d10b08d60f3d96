#include "shell/page_process_ends.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kestovane {
namespace {

using namespace std::chrono_literals;
using Answer = PageProcessEndAnswer;
using enum PageProcessEndAnswer;

struct End {
  std::chrono::milliseconds at;  // since the start
  bool game_runs = false;
  Answer answer;
};

struct Case {
  std::string title;
  std::vector<End> ends;
};

TEST(PageProcessEnds, LoadsAgainUntilTheThirdEndWithinAMinuteAndNeverEndsARunningGame) {
  const std::vector<Case> cases{
      {"one end", {{0s, false, LoadAgain}}},
      {"the third end within a minute ends the launcher", {{0s, false, LoadAgain}, {1s, false, LoadAgain},
                                                          {2s, false, EndLauncher}}},
      {"three ends just inside a minute", {{0s, false, LoadAgain}, {30s, false, LoadAgain},
                                          {59'999ms, false, EndLauncher}}},
      {"ends spread out are loaded again each time",
       {{0s, false, LoadAgain}, {40s, false, LoadAgain}, {80s, false, LoadAgain}, {120s, false, LoadAgain},
        {160s, false, LoadAgain}}},
      {"an end a minute after the first one no longer counts it",
       {{0s, false, LoadAgain}, {1s, false, LoadAgain}, {60s, false, LoadAgain}, {60'500ms, false, EndLauncher}}},
      {"while the game runs, never", {{0s, true, LeaveWhileGameRuns}, {1s, true, LeaveWhileGameRuns},
                                      {2s, true, LeaveWhileGameRuns}, {3s, true, LeaveWhileGameRuns}}},
      {"two ends before the game, more once it runs",
       {{0s, false, LoadAgain}, {1s, false, LoadAgain}, {2s, true, LeaveWhileGameRuns},
        {3s, true, LeaveWhileGameRuns}}},
  };
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  for (const Case& c : cases) {
    PageProcessEnds ends;
    for (std::size_t i = 0; i < c.ends.size(); ++i) {
      const End& end = c.ends[i];
      EXPECT_EQ(ends.ended(start + end.at, end.game_runs), end.answer) << c.title << ", end " << i + 1;
    }
  }
}

TEST(PageProcessEnds, TakesItsLimitsFromTheCaller) {
  PageProcessEnds ends({.ends = 2, .window = 10s});
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  EXPECT_EQ(ends.ended(start, false), LoadAgain);
  EXPECT_EQ(ends.ended(start + 10s, false), LoadAgain) << "the first end is outside the window";
  EXPECT_EQ(ends.ended(start + 19s, false), EndLauncher);
}

}  // namespace
}  // namespace kestovane
