/*
 * Tests the logging module. level_from_arguments takes the level only from the argument after the
 * program name, and only when it is an exact lowercase level name. format_line builds a fixed
 * record layout in UTC that ends in a line feed. The record tests check filtering by the maximum
 * level through a capture helper. They also check that nothing reaches a sink replaced through
 * replace_sink until activate sets a level other than Off.
 */
#include "log/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace kestovane::log {
namespace {

// The arguments include the program name at index 0.
struct LevelCase {
  std::vector<std::string> arguments;
  Level expected;
};

class LevelFromArguments : public ::testing::TestWithParam<LevelCase> {};

// A change of case, padding, a leading dash or a name in a later position leaves logging Off.
// Extra arguments after a valid name are ignored.
TEST_P(LevelFromArguments, OnlyTheFirstArgumentNamesTheLevelExactly) {
  EXPECT_EQ(level_from_arguments(GetParam().arguments), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LevelFromArguments,
    ::testing::Values(LevelCase{{"kestovane"}, Level::Off}, LevelCase{{}, Level::Off},
                      LevelCase{{"kestovane", "error"}, Level::Error}, LevelCase{{"kestovane", "warn"}, Level::Warn},
                      LevelCase{{"kestovane", "info"}, Level::Info}, LevelCase{{"kestovane", "debug"}, Level::Debug},
                      LevelCase{{"kestovane", "trace"}, Level::Trace}, LevelCase{{"kestovane", "INFO"}, Level::Off},
                      LevelCase{{"kestovane", "Info"}, Level::Off}, LevelCase{{"kestovane", "info "}, Level::Off},
                      LevelCase{{"kestovane", "--info"}, Level::Off}, LevelCase{{"kestovane", "off"}, Level::Off},
                      LevelCase{{"kestovane", "something", "debug"}, Level::Off},
                      LevelCase{{"kestovane", "trace", "extra"}, Level::Trace}));

TEST(LevelName, IsUpperCaseAndUnpadded) {
  EXPECT_EQ(level_name(Level::Off), "OFF");
  EXPECT_EQ(level_name(Level::Error), "ERROR");
  EXPECT_EQ(level_name(Level::Warn), "WARN");
  EXPECT_EQ(level_name(Level::Info), "INFO");
  EXPECT_EQ(level_name(Level::Debug), "DEBUG");
  EXPECT_EQ(level_name(Level::Trace), "TRACE");
}

// Builds the time point from calendar fields through sys_days, so the local time zone plays no
// part.
std::chrono::system_clock::time_point utc(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  return sys_days{std::chrono::year{year} / month / day} + hours{hour} + minutes{minute} + seconds{second};
}

// The fields are date, time, level and target, each in brackets, then a space, the message and a
// line feed. An empty message still keeps the space.
TEST(FormatLine, MatchesTheFixedLayout) {
  EXPECT_EQ(format_line(utc(2024, 1, 31, 13, 5, 9), Level::Info, "kestovane", "Starting the game"),
            "[2024-01-31][13:05:09][INFO][kestovane] Starting the game\n");
  EXPECT_EQ(format_line(utc(2000, 3, 4, 0, 0, 0), Level::Trace, "kestovane::game_storage", ""),
            "[2000-03-04][00:00:00][TRACE][kestovane::game_storage] \n");
}

TEST(FormatLine, IsUtcWhateverTheMachinesTimeZone) {
  // 00:30 local time two hours east of UTC is 22:30 of the day before.
  testing::ScopedEnv zone("TZ", "EET-2");
  tzset();
  auto line = format_line(utc(2024, 3, 1, 22, 30, 0), Level::Warn, "kestovane", "late");
  EXPECT_EQ(line, "[2024-03-01][22:30:00][WARN][kestovane] late\n");
  std::time_t seconds = std::chrono::system_clock::to_time_t(utc(2024, 3, 1, 22, 30, 0));
  std::tm local{};
  localtime_r(&seconds, &local);
  EXPECT_EQ(local.tm_mday, 2);  // the machine itself is already on the next day
  EXPECT_EQ(local.tm_hour, 0);
}

// Messages take format arguments, so "i {}" with 1 becomes "i 1". Debug and Trace lie above the
// Info maximum and are left out.
TEST(Records, AreFilteredByTheMaximumLevel) {
  testing::LogCapture capture(Level::Info);
  error("kestovane", "e");
  warn("kestovane", "w");
  info("kestovane", "i {}", 1);
  debug("kestovane", "d");
  trace("kestovane", "t");
  EXPECT_EQ(capture.records(),
            (std::vector<std::string>{"[ERROR][kestovane] e", "[WARN][kestovane] w", "[INFO][kestovane] i 1"}));
}

// The test ends by setting the level back to Off and restoring the previous sink, so later tests
// find the logging state as it was.
TEST(Records, AreDroppedUntilLoggingIsActivated) {
  std::vector<std::string> lines;
  auto previous = replace_sink([&](std::string_view line) { lines.emplace_back(line); });
  activate(Level::Off);
  error("kestovane", "too early");
  EXPECT_FALSE(enabled(Level::Error));
  activate(Level::Error);
  error("kestovane", "now");
  activate(Level::Off);
  replace_sink(std::move(previous));
  ASSERT_EQ(lines.size(), 1u);
  // Only the record written after activation reached the sink, and ends_with skips the timestamp
  // at the start of the line.
  EXPECT_TRUE(lines[0].ends_with("[ERROR][kestovane] now\n"));
}

}  // namespace
}  // namespace kestovane::log
