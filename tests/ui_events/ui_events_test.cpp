/*
 * Tests the window-event helpers. Payload builders turn their arguments into JSON, and the emit
 * functions send that payload to every window of a recording shell under the names "progress" and
 * "loader-error". A failed delivery becomes an error log record instead of reaching the caller,
 * and download_percentage turns received and expected byte counts into a whole percentage.
 */
#include "ui_events/ui_events.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/recording_shell.hpp"

namespace kestovane {
namespace {

TEST(Payloads, GoOutWithTheirKeysInAscendingOrder) {
  // nlohmann::json keeps object keys in a sorted map, so dump() writes "progress" before "status"
  // whatever order the builder used.
  EXPECT_EQ(progress_payload("Loading...", 0).dump(), R"({"progress":0,"status":"Loading..."})");
  EXPECT_EQ(loader_error_payload("RuntimeNotFoundError").dump(), R"({"errorType":"RuntimeNotFoundError"})");
}

TEST(Emit, SendsToEveryWindowUnchanged) {
  testing::RecordingShell shell;
  emit_progress(shell, "Downloading game...", 250);
  // The error type goes out as given; no check against known error names stands between the caller
  // and the window.
  emit_loader_error(shell, "not even a variant");
  auto events = shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "progress");
  EXPECT_EQ(events[0].payload.dump(), R"({"progress":250,"status":"Downloading game..."})");
  EXPECT_EQ(events[1].name, "loader-error");
  EXPECT_EQ(events[1].payload.dump(), R"({"errorType":"not even a variant"})");
}

TEST(Emit, AFailedDeliveryIsOnlyLogged) {
  testing::RecordingShell shell;
  // Every emit fails from here on, and neither call throws. There are two identical records, one
  // for each failed call, both under the ui_events target.
  shell.fail_emits("window gone");
  testing::LogCapture capture;
  emit_progress(shell, "Loaded", 100);
  emit_loader_error(shell, "GamePackFetchError");
  EXPECT_EQ(capture.records(), (std::vector<std::string>{
                                   "[ERROR][kestovane::ui_events] Error updating loader status: window gone",
                                   "[ERROR][kestovane::ui_events] Error updating loader status: window gone"}));
}

TEST(DownloadPercentage, DividesFirstClampsAndTruncates) {
  struct Case {
    std::uint64_t received, expected;
    std::uint32_t percentage;
  };
  // The rows show a division in floating point done before scaling. For 29 of 100, 29/100 is just
  // under 0.29, times 100 is just under 29, truncated to 28. Overshoot stays (12 of 10 gives 120).
  // With nothing expected, 0/0 gives 0 and 1/0 gives the largest 32-bit value.
  const std::vector<Case> cases{
      {0, 100, 0},          {29, 100, 28},          {57, 100, 56},
      {58, 100, 57},        {7, 100, 7},            {14, 100, 14},
      {28, 100, 28},        {1000, 3000, 33},       {2000, 3000, 66},
      {3000, 3000, 100},    {2048000, 1024000, 200}, {90000000, 61440000, 146},
      {61440000, 61440000, 100}, {0, 0, 0},          {1, 0, 4294967295u},
      {12, 10, 120},
  };
  for (const auto& c : cases) {
    // The pair in the message names the failing row, since every row runs inside one test.
    EXPECT_EQ(download_percentage(c.received, c.expected), c.percentage) << c.received << " of " << c.expected;
  }
}

}  // namespace
}  // namespace kestovane
