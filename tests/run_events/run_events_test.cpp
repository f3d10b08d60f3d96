/*
 * Drives on_run_event with each kind of run event against a RecordingShell and a fresh state from
 * make_loader_state, then checks three outputs: the update-progress events the shell recorded, the
 * lines logged under the "kestovane" target, and the byte count kept in state.update_downloaded.
 * The download-progress cases are table-driven, and each case gets its own shell, state and
 * LogCapture, so no records or counts carry from one case to the next.
 */
#include "main/run_events.hpp"

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/recording_shell.hpp"

namespace kestovane {
namespace {

using testing::LogCapture;
using testing::RecordingShell;

// Pulls the "progress" figure out of every recorded event, in recording order; an event with any
// other name fails the test, so the result also shows that nothing else was emitted, and at()
// throws if a payload lacks the key.
std::vector<std::uint32_t> update_progress(const RecordingShell& shell) {
  std::vector<std::uint32_t> percentages;
  for (const auto& event : shell.events()) {
    EXPECT_EQ(event.name, "update-progress");
    percentages.push_back(event.payload.at("progress").get<std::uint32_t>());
  }
  return percentages;
}

// already_downloaded seeds state.update_downloaded before the first chunk; content_length is
// nullopt when the download size is unknown; sent and logged hold the expected figures and
// messages after all chunks have gone in.
struct ProgressCase {
  std::string name;
  std::uint64_t already_downloaded;
  std::optional<std::uint64_t> content_length;
  std::vector<std::uint64_t> chunks;
  std::vector<std::uint32_t> sent;
  std::vector<std::string> logged;
};

TEST(DownloadProgress, CountsSendsAndLogsByTheTotal) {
  // The expected figures are the cumulative byte count as a percentage of content_length, with no
  // cap: 3 of 10 four times reaches 120. In "division before multiplication", 29 of 100 expects
  // 28, then 57 expects 56 and 58 expects 57, so a fraction is lost by forming the quotient before
  // scaling by 100. The cases whose figures are not multiples of ten expect no log line.
  const std::vector<ProgressCase> cases{
      {"1000 of 10000", 0, 10000, std::vector<std::uint64_t>(10, 1000),
       {10, 20, 30, 40, 50, 60, 70, 80, 90, 100},
       {"Update Progress: 10 - of 10000", "Update Progress: 20 - of 10000", "Update Progress: 30 - of 10000",
        "Update Progress: 40 - of 10000", "Update Progress: 50 - of 10000", "Update Progress: 60 - of 10000",
        "Update Progress: 70 - of 10000", "Update Progress: 80 - of 10000", "Update Progress: 90 - of 10000",
        "Update Progress: 100 - of 10000"}},
      {"3 of 10 passes 100", 0, 10, {3, 3, 3, 3}, {30, 60, 90, 120},
       {"Update Progress: 30 - of 10", "Update Progress: 60 - of 10", "Update Progress: 90 - of 10",
        "Update Progress: 120 - of 10"}},
      {"a chunk of 0 sends the same figure again", 0, 10, {3, 0}, {30, 30},
       {"Update Progress: 30 - of 10", "Update Progress: 30 - of 10"}},
      {"content length 0", 0, 0, {0, 1}, {0, 4294967295u}, {}},
      {"division before multiplication", 0, 100, {29, 28, 1}, {28, 56, 57}, {}},
      {"exact quotients", 0, 100, {7, 7, 14}, {7, 14, 28}, {}},
      {"no content length", 0, std::nullopt, {500, 500, 500}, {}, {}},
      {"a second download goes on from the first", 10000, 10000, {1000}, {110}, {"Update Progress: 110 - of 10000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingShell shell;
    auto shared = make_loader_state();
    // Seeding the count makes the figure cover the whole download: 10000 already downloaded plus
    // 1000 more, out of 10000, gives 110 in the last case.
    shared->state.update_downloaded = c.already_downloaded;
    LogCapture capture;
    std::uint64_t total = c.already_downloaded;
    for (auto chunk : c.chunks) {
      on_run_event(shell, *shared, UpdateDownloadProgress{chunk, c.content_length});
      // The expected total grows only when the length is known: with no content length the chunks
      // are neither counted nor sent, as the "no content length" case expects.
      if (c.content_length) total += chunk;
    }
    EXPECT_EQ(update_progress(shell), c.sent);
    EXPECT_EQ(capture.messages("kestovane"), c.logged);
    // Equal counts mean no record went to any target other than "kestovane".
    EXPECT_EQ(capture.records().size(), c.logged.size());
    EXPECT_EQ(shared->state.update_downloaded, total);
  }
}

TEST(DownloadProgress, AFailedEmitIsAWarningAndTheCountStays) {
  RecordingShell shell;
  // Makes every emit on this shell fail with the given text.
  shell.fail_emits("no window");
  auto shared = make_loader_state();
  LogCapture capture;
  on_run_event(shell, *shared, UpdateDownloadProgress{5, 10});
  // The progress line is logged before the emit is tried, and the failed emit is a warning rather
  // than an error; the count still reaches 5, because it does not depend on the emit succeeding.
  EXPECT_EQ(capture.records(), (std::vector<std::string>{"[INFO][kestovane] Update Progress: 50 - of 10",
                                                         "[WARN][kestovane] Error updating loader status: no window"}));
  EXPECT_EQ(shared->state.update_downloaded, 5u);
}

TEST(RunEvents, EachKindLogsItsLineAndSendsNothing) {
  struct Case {
    RunEvent event;
    std::vector<std::string> records;
  };
  const std::vector<Case> cases{
      {UpdateAvailable{"1.2.0", "2024-05-01T10:00:00Z", "Faster loading"},
       {"[INFO][kestovane] A new update is avaialble: 1.2.0"}},
      {UpdatePending{}, {"[INFO][kestovane] A new update is pending!"}},
      {UpdateDownloaded{}, {"[INFO][kestovane] The update has been downloaded!"}},
      {AppUpdated{}, {"[INFO][kestovane] The app has been updated, may restart now."}},
      {AlreadyUpToDate{}, {"[INFO][kestovane] Application is up to date."}},
      {UpdateError{"signature mismatch"}, {"[ERROR][kestovane] Error updating application: signature mismatch"}},
      {OtherRunEvent{"window-focused"}, {}},
  };
  for (const auto& c : cases) {
    RecordingShell shell;
    auto shared = make_loader_state();
    LogCapture capture;
    on_run_event(shell, *shared, c.event);
    // index() names the variant alternative in the failure message, since the variant itself is
    // not printed.
    EXPECT_EQ(capture.records(), c.records) << c.event.index();
    // None of these kinds emits to the page or touches the download count, and OtherRunEvent logs
    // nothing at all.
    EXPECT_TRUE(shell.events().empty());
    EXPECT_EQ(shared->state.update_downloaded, 0u);
  }
}

}  // namespace
}  // namespace kestovane
