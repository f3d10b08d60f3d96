#include <gtest/gtest.h>

#include "main/child_process.hpp"

namespace kestovane {
namespace {

// Two sides that end the process at once: exactly one ending runs, all of it, with the
// status of the side that came first, and the sanitizers find nothing to report.
TEST(ProcessEnding, EndsOnceWhicheverSideComesFirst) {
  struct Case {
    std::string first;
    std::string second;
    int status;
  };
  const std::vector<Case> cases{
      {"display", "game", 21},  // the display went away, then the game calls System.exit
      {"game", "display", 22},  // the other way round
      {"game", "loop", 22},     // the game ends the process while the event loop ends
      {"again", "none", 24},    // an exit handler ends the process again on its own thread
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " then " + c.second);
    auto run = testing::run_child({.program = KESTOVANE_ENDING_PROBE, .arguments = {c.first, c.second}});

    EXPECT_FALSE(run.timed_out) << "the process did not end";
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, "the ending ran to its end\n");
    EXPECT_FALSE(testing::has_sanitizer_report(run.err)) << run.err;
  }
}

}  // namespace
}  // namespace kestovane
