/*
 * Checks PageProcessEnds, which is told each time the page process ends, with the time and the
 * game's phase, and answers whether to load the page again, end the launcher, or leave things
 * alone while the game runs. With the default limits, the third end within one minute ends the
 * launcher. Ends while the game runs never end it. Ends while the game starts are counted but
 * answered with a reload. An object keeps its history across calls, so each case makes a fresh
 * one.
 */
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
using enum GamePhase;

// One call to ended(): its time, the game's phase at that moment, and the answer expected back.
struct End {
  std::chrono::milliseconds at;  // since the start
  GamePhase game;
  Answer answer;
};

struct Case {
  std::string title;
  std::vector<End> ends;
};

// The window is half-open. In the "no longer counts it" case, the end at 60s drops the end at 0s,
// which is exactly a minute old, leaving 1s and 60s: two, so LoadAgain. At 60.5s the ends at 1s,
// 60s and 60.5s make three, so EndLauncher. The 59.999s case still counts the end at 0s.
TEST(PageProcessEnds, LoadsAgainUntilTheThirdEndWithinAMinuteAndNeverEndsAGameThatStartsOrRuns) {
  const std::vector<Case> cases{
      {"one end", {{0s, NotStarted, LoadAgain}}},
      {"the third end within a minute ends the launcher",
       {{0s, NotStarted, LoadAgain}, {1s, NotStarted, LoadAgain}, {2s, NotStarted, EndLauncher}}},
      {"three ends just inside a minute",
       {{0s, NotStarted, LoadAgain}, {30s, NotStarted, LoadAgain}, {59'999ms, NotStarted, EndLauncher}}},
      {"ends spread out are loaded again each time",
       {{0s, NotStarted, LoadAgain}, {40s, NotStarted, LoadAgain}, {80s, NotStarted, LoadAgain},
        {120s, NotStarted, LoadAgain}, {160s, NotStarted, LoadAgain}}},
      {"an end a minute after the first one no longer counts it",
       {{0s, NotStarted, LoadAgain}, {1s, NotStarted, LoadAgain}, {60s, NotStarted, LoadAgain},
        {60'500ms, NotStarted, EndLauncher}}},
      {"while the game runs, never", {{0s, Running, LeaveWhileGameRuns}, {1s, Running, LeaveWhileGameRuns},
                                      {2s, Running, LeaveWhileGameRuns}, {3s, Running, LeaveWhileGameRuns}}},
      {"two ends before the game, more once it runs",
       {{0s, NotStarted, LoadAgain}, {1s, NotStarted, LoadAgain}, {2s, Running, LeaveWhileGameRuns},
        {3s, Running, LeaveWhileGameRuns}}},
      {"two ends before the game, a third as it starts",
       {{0s, NotStarted, LoadAgain}, {1s, NotStarted, LoadAgain}, {2s, Starting, LoadAgain},
        {3s, Starting, LoadAgain}, {4s, Running, LeaveWhileGameRuns}}},
      {"a start that failed counts the ends during it",
       {{0s, Starting, LoadAgain}, {1s, Starting, LoadAgain}, {2s, NotStarted, EndLauncher}}},
  };
  // The hour offset keeps every test time, and every time a minute before it, after the steady
  // clock's zero point.
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  for (const Case& c : cases) {
    // A fresh object for each case, because ended() keeps every earlier end of the same object.
    PageProcessEnds ends;
    for (std::size_t i = 0; i < c.ends.size(); ++i) {
      const End& end = c.ends[i];
      // i + 1 numbers the ends from one in the failure message.
      EXPECT_EQ(ends.ended(start + end.at, end.game), end.answer) << c.title << ", end " << i + 1;
    }
  }
}

TEST(PageProcessEnds, TakesItsLimitsFromTheCaller) {
  // Worked through with two ends in 10s: at 0s, one end. At 10s the first end is exactly 10s old
  // and drops out, so one end again and LoadAgain. At 19s the ends at 10s and 19s both lie within
  // 10s, so EndLauncher.
  PageProcessEnds ends({.ends = 2, .window = 10s});
  const auto start = std::chrono::steady_clock::time_point{} + 1h;
  EXPECT_EQ(ends.ended(start, NotStarted), LoadAgain);
  EXPECT_EQ(ends.ended(start + 10s, NotStarted), LoadAgain) << "the first end is outside the window";
  EXPECT_EQ(ends.ended(start + 19s, NotStarted), EndLauncher);
}

}  // namespace
}  // namespace kestovane
