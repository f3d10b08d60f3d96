#include <gtest/gtest.h>

#include "main/child_process.hpp"

namespace kestovane {
namespace {

// Two sides that end the process at once: one ending runs, with the status of the side
// that came first, and the sanitizers find nothing to report. It runs to its end unless it
// waits for what the second side holds; then the second side ends the process after the
// ending limit (one second in the probe).
TEST(ProcessEnding, EndsOnceWhicheverSideComesFirst) {
  struct Case {
    std::vector<std::string> sides;
    int status;
    bool ran_to_end;
  };
  const std::vector<Case> cases{
      {{"display", "game"}, 21, true},  // the display went away, then the game calls System.exit
      {{"game", "display"}, 22, true},  // the other way round
      {{"game", "loop"}, 22, true},     // the game ends the process while the event loop ends
      {{"again", "none"}, 24, true},    // an exit handler ends the process again on its own thread
      {{"game", "display", "held"}, 22, false},  // the game's ending needs a lock the display side holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sides[0] + " then " + c.sides[1] + (c.sides.size() > 2 ? ", held" : ""));
    auto run = testing::run_child({.program = KESTOVANE_ENDING_PROBE, .arguments = c.sides});

    EXPECT_FALSE(run.timed_out) << "the process did not end";
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.ran_to_end ? "the ending ran to its end\n" : "");
    EXPECT_FALSE(testing::has_sanitizer_report(run.err)) << run.err;
  }
}

}  // namespace
}  // namespace kestovane
