/*
 * Tests the updater's standing, meaning the stage with its version, progress and error that it
 * sends to the page. Each test drives a check and install through InstallRoad against a local
 * server and compares what the recorder saw. Several tests slow the package download so that a
 * second check or install arrives while the worker is busy. Hit counts on the server then show
 * what the updater declined to do. Standings are compared as short lines such as "offered 1.1.0"
 * or "failed <error>".
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <thread>

#include "install_road.hpp"

namespace kestovane::updater {
namespace {

using testing::InstallRoad;
using testing::old_launcher;
using testing::Reply;
using Stage = UpdateStanding::Stage;
using namespace std::chrono_literals;

constexpr const char* manifest_path = "/loader/manifest.json";
constexpr const char* package_path = "/packages/kestovane-1.1.0.zip";

// Serves the reply in 16 KiB pieces 5 ms apart, so a download lasts long enough for a test to act
// while it runs. With announce_length false the download has no known length, and the standings
// then show no percentage.
Reply slowly(bool announce_length = true) {
  Reply reply;
  reply.announce_length = announce_length;
  reply.piece_size = 16 * 1024;
  reply.piece_delay = 5ms;
  return reply;
}

// The standings of one install, from the offer on, with the downloading ones that carry a
// percentage folded into "downloading <first>..<last>" after checking that they only rise;
// a first percentage of the first body pieces alone (at most 10) is written "low".
std::vector<std::string> folded(const std::vector<std::string>& states) {
  // For example, "offered 1.1.0", "downloading", "downloading 4", "downloading 60", "downloading
  // 100", "installing 100" becomes "offered 1.1.0", "downloading", "downloading low..100",
  // "installing 100". A bare "downloading" has no percentage and is kept as it is.
  std::vector<std::string> out;
  int last = -1;
  std::string first;
  for (const auto& state : states) {
    if (!state.starts_with("downloading ")) {
      if (!first.empty()) out.push_back("downloading " + first + ".." + std::to_string(last));
      first.clear();
      last = -1;
      out.push_back(state);
      continue;
    }
    // 12 is the length of "downloading ", so what follows is the number.
    int percentage = std::stoi(state.substr(12));
    EXPECT_GT(percentage, last) << "a percentage that does not rise: " << state;
    // The first percentage depends on how much the first read held, so any value up to 10 is
    // written "low" to keep the expected lines stable.
    if (first.empty()) first = percentage <= 10 ? "low" : std::to_string(percentage);
    last = percentage;
  }
  if (!first.empty()) out.push_back("downloading " + first + ".." + std::to_string(last));
  return out;
}

void wait_for_stage(const Updater& updater, Stage stage) {
  // Polls every 5 ms for up to 300 seconds; if the wait times out, the ASSERT reports the stage it
  // stopped at.
  for (auto until = std::chrono::steady_clock::now() + 300s;
       updater.standing().stage != stage && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(updater.standing().stage, stage);
}

TEST(InstallPercentage, CountsTheInstallsOwnBytesAgainstItsLength) {
  struct Case {
    std::uint64_t received, length;
    std::uint32_t percentage;
  };
  // Results round down, so 2 of 3 gives 66. Received beyond the length and a zero length both give
  // 100. 2^62 of 2^63 gives 50, where multiplying 2^62 by 100 in 64 bits would overflow.
  const std::vector<Case> cases{
      {0, 1000, 0},   {1, 3, 33},   {2, 3, 66},    {3, 3, 100},
      {999, 1000, 99}, {7, 3, 100}, {5, 0, 100},   {std::uint64_t{1} << 62, std::uint64_t{1} << 63, 50},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(install_percentage(c.received, c.length), c.percentage) << c.received << " of " << c.length;
  }
}

TEST(Standing, IsSentWholeWithEveryKeyAndNullWhereAStageHasNone) {
  // nlohmann::json orders object keys alphabetically, so each dump compares as one fixed string.
  // In the downloading case an empty error is sent as null while empty notes stay "".
  EXPECT_EQ(standing_json({}).dump(),
            R"({"date":null,"error":null,"notes":null,"progress":null,"stage":"none","version":null})");
  UpdateStanding failed{Stage::Failed, "1.1.0", "2026-12-01T10:00:00Z", "Notes", std::nullopt, "bad signature"};
  EXPECT_EQ(standing_json(failed).dump(),
            R"({"date":"2026-12-01T10:00:00Z","error":"bad signature","notes":"Notes","progress":null,)"
            R"("stage":"failed","version":"1.1.0"})");
  UpdateStanding downloading{Stage::Downloading, "1.1.0", std::nullopt, "", 40, ""};
  EXPECT_EQ(standing_json(downloading).dump(),
            R"({"date":null,"error":null,"notes":"","progress":40,"stage":"downloading","version":"1.1.0"})");
}

TEST(Standing, FollowsTheInstallFromTheOfferToItsEnd) {
  struct Case {
    std::string name;
    bool announce_length;
    bool good_signature;
    std::vector<std::string> states;
  };
  const std::vector<Case> cases{
      {"with a length", true, true,
       {"offered 1.1.0", "downloading", "downloading low..100", "installing 100", "installed 1.1.0"}},
      {"without a length", false, true, {"offered 1.1.0", "downloading", "installing 100", "installed 1.1.0"}},
      {"a signature that does not verify", true, false,
       {"offered 1.1.0", "downloading", "downloading low..100", "installing 100",
        "failed the package's signature does not verify"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRoad road;
    std::string package = road.package_with_launcher();
    // The bad case signs a different text, so the signature is well formed but does not match the
    // served package.
    road.serve(package, c.good_signature ? road.signature(package) : road.signature("another package"),
               slowly(c.announce_length));
    road.check_and_install();
    // Without a length no percentage appears, so "downloading" is followed directly by "installing
    // 100".
    EXPECT_EQ(folded(road.recorder.states()), c.states);
    EXPECT_EQ(road.updater.standing().stage, c.good_signature ? Stage::Installed : Stage::Failed);
  }
}

// The page reloaded during an install asks for a check: the install's end must be what it
// shows, not an offer that the check would make after it.
TEST(Standing, ACheckAskedWhileAnInstallRunsStartsNoCheck) {
  // With while_queued true the check is asked right after install() returns; otherwise the test
  // first waits until the worker reports Downloading.
  for (bool while_queued : {true, false}) {
    SCOPED_TRACE(while_queued ? "asked right after the install" : "asked while the package downloads");
    InstallRoad road;
    std::string package = road.package_with_launcher();
    road.serve(package, road.signature("another package"), slowly());
    road.updater.check();
    road.updater.wait_until_idle();
    road.updater.install();
    // install() must already show Downloading when it returns, even while the job still waits for
    // the worker.
    EXPECT_EQ(road.updater.standing().stage, Stage::Downloading) << "at once, when the install is queued";
    if (!while_queued) wait_for_stage(road.updater, Stage::Downloading);
    road.updater.check();
    road.updater.wait_until_idle();

    // A single manifest hit means the check asked during the install never reached the server.
    EXPECT_EQ(road.server.hits(manifest_path), 1u);
    EXPECT_EQ(road.updater.standing().stage, Stage::Failed);
    EXPECT_EQ(road.recorder.states().back(), "failed the package's signature does not verify");
    auto page = road.recorder.page();
    // Exactly one "available" event means no second offer was made, and the install's failure is
    // the page's last word.
    EXPECT_EQ(std::count_if(page.begin(), page.end(), [](const auto& line) { return line.starts_with("available"); }), 1);
    EXPECT_EQ(page.back(), "status ERROR");
  }
}

// The run events without the download's progress, which only counts bytes.
std::vector<std::string> steps(const std::vector<std::string>& run) {
  // Progress events carry byte counts that depend on how the server split the body, so they are
  // dropped to keep the expected list fixed.
  std::vector<std::string> out;
  std::copy_if(run.begin(), run.end(), std::back_inserter(out),
               [](const std::string& event) { return !event.starts_with("progress "); });
  return out;
}

// A check that began before the install was taken ends after it: its offer would put a
// fresh offer over the install, yet what it found is still told and logged.
TEST(Standing, ACheckThatEndsAfterAnInstallWasTakenOffersNothingButIsStillTold) {
  struct Case {
    std::string name;
    int status;
    std::string version;  // of the manifest the slow check finds
    std::string page;     // the page's protocol event for the slow check
    std::string run;      // its run event
  };
  const std::vector<Case> cases{
      {"a newer update", 200, "1.2.0", R"(available {"body":"","date":null,"version":"1.2.0"})", "available 1.2.0"},
      {"no newer update", 200, "1.0.6", "status UPTODATE", "up to date"},
      {"no manifest at all", 404, "", "status ERROR", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRoad road;
    std::string package = road.package_with_launcher();
    road.serve(package, road.signature(package), slowly());
    road.updater.check();
    road.updater.wait_until_idle();
    // The second check's manifest is held back until the install has been taken.
    Reply held_manifest = testing::answer(
        c.version.empty() ? "not found"
                          : nlohmann::json{{"version", c.version},
                                           {"url", road.server.url() + package_path},
                                           {"signature", road.signature(package)}}
                                .dump(),
        c.status);
    // The server holds this manifest until the flag is set, so the second check stays in flight
    // while install() is called.
    held_manifest.held_until = std::make_shared<std::atomic<bool>>(false);
    road.server.reply(manifest_path, held_manifest);
    road.updater.check();
    while (road.server.hits(manifest_path) < 2) std::this_thread::sleep_for(1ms);
    road.updater.install();
    *held_manifest.held_until = true;
    road.updater.wait_until_idle();

    EXPECT_EQ(folded(road.recorder.states()),
              (std::vector<std::string>{"offered 1.1.0", "downloading", "downloading low..100", "installing 100",
                                        "installed 1.1.0"}));
    EXPECT_EQ(testing::read_file(road.executable), road.new_launcher);
    EXPECT_EQ(steps(road.recorder.run()),
              (std::vector<std::string>{"available 1.1.0", c.run, "pending", "downloaded", "updated"}));
    auto page = road.recorder.page();
    ASSERT_GE(page.size(), 3u);
    EXPECT_EQ(page[1], c.page);
    // page[0] is the first check's offer, page[1] the slow check's answer and page[2] the
    // install's pending status.
    EXPECT_EQ(page[2], "status PENDING");
  }
}

TEST(Standing, OnceInstalledNoCheckOffersAndNoInstallRunsAgain) {
  InstallRoad road;
  std::string package = road.package_with_launcher();
  road.serve(package, road.signature(package));
  road.check_and_install();
  ASSERT_EQ(road.updater.standing().stage, Stage::Installed);
  // Overwrites the installed launcher, so that a second install, had it run, would show in the
  // file.
  road.install_folder.write("kestovane", "replaced by the player");

  road.updater.check();
  road.updater.wait_until_idle();
  road.updater.install();
  road.updater.wait_until_idle();

  // One hit each means that neither the later check nor the later install went to the server.
  EXPECT_EQ(road.server.hits(manifest_path), 1u);
  EXPECT_EQ(road.server.hits(package_path), 1u);
  EXPECT_EQ(road.updater.standing().stage, Stage::Installed);
  EXPECT_EQ(road.recorder.states().back(), "installed 1.1.0") << "a page that asks to install is told the standing";
  EXPECT_EQ(road.recorder.page().back(), "status DONE");
  EXPECT_EQ(testing::read_file(road.executable), "replaced by the player");
}

TEST(Standing, AFailureStaysUntilDismissedAndTheNextOfferStartsClean) {
  InstallRoad road;
  std::string package = road.package_with_launcher();
  road.serve(package, road.signature(package), slowly());
  // The package answers 503 so the download fails, while the manifest still offers it.
  road.server.reply(package_path, testing::answer("gone", 503));
  road.check_and_install();
  ASSERT_EQ(road.updater.standing().stage, Stage::Failed);

  road.updater.check();
  road.updater.install();
  road.updater.wait_until_idle();
  // check() and install() asked while Failed leave the server untouched and the standing as it
  // was.
  EXPECT_EQ(road.server.hits(manifest_path), 1u) << "no check while the failure stands";
  EXPECT_EQ(road.updater.standing().stage, Stage::Failed);

  // The page's dismiss event is handled and resets the standing to empty, which is sent as "none".
  EXPECT_TRUE(road.updater.on_page_event("updater://dismiss"));
  EXPECT_EQ(road.updater.standing(), UpdateStanding{});
  road.updater.dismiss();  // nothing to close any more: nothing is sent
  auto states_before_install = road.recorder.states();
  EXPECT_EQ(states_before_install.back(), "none");

  road.serve(package, road.signature(package), slowly());
  road.check_and_install();
  auto states = road.recorder.states();
  // Only the standings after the dismissal are folded, so the second install is judged from its
  // own offer.
  std::vector<std::string> second(states.begin() + static_cast<std::ptrdiff_t>(states_before_install.size()),
                                  states.end());
  EXPECT_EQ(folded(second), (std::vector<std::string>{"offered 1.1.0", "downloading", "downloading low..100",
                                                       "installing 100", "installed 1.1.0"}));
  EXPECT_EQ(testing::read_file(road.executable), road.new_launcher);
}

TEST(Standing, ACheckMovesOnlyBetweenNothingAndAnOffer) {
  const Reply broken = testing::answer("oops", 500);
  // A manifest whose version 1.0.6 this road treats as current, as the "no newer update" case
  // above also expects.
  const Reply current = testing::answer(R"({"version":"1.0.6","url":"u","signature":"s"})");
  struct Case {
    std::string name;
    std::vector<std::optional<Reply>> manifests;  // none: the road's offer of 1.1.0
    std::vector<std::string> states;
    Stage last;
  };
  // A failed check changes nothing, an up-to-date answer clears an offer, and the same offer again
  // sends no new standing.
  const std::vector<Case> cases{
      {"a failed check leaves the offer", {std::nullopt, broken}, {"offered 1.1.0"}, Stage::Offered},
      {"a failed check with no offer leaves nothing", {broken}, {}, Stage::None},
      {"up to date ends the offer", {std::nullopt, current}, {"offered 1.1.0", "none"}, Stage::None},
      {"the same offer again is not news", {std::nullopt, std::nullopt}, {"offered 1.1.0"}, Stage::Offered},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRoad road;
    for (const auto& manifest : c.manifests) {
      if (manifest) {
        road.server.reply(manifest_path, *manifest);
      } else {
        road.serve("package", road.signature("package"));
      }
      road.updater.check();
      road.updater.wait_until_idle();
    }
    EXPECT_EQ(road.recorder.states(), c.states);
    EXPECT_EQ(road.updater.standing().stage, c.last);
  }
}

TEST(Standing, AnInstallWithoutAnOfferLeavesNothingStanding) {
  InstallRoad road;
  // With no offer there is nothing to install: the standing stays empty, "none" is sent once and
  // the page gets an error status.
  road.updater.install();
  road.updater.wait_until_idle();
  EXPECT_EQ(road.updater.standing(), UpdateStanding{});
  EXPECT_EQ(road.recorder.states(), std::vector<std::string>{"none"});
  EXPECT_EQ(road.recorder.page(), std::vector<std::string>{"status ERROR"});
}

// The page asks from the main thread while the worker downloads: what it is told again
// never lags behind what the worker has sent.
TEST(Standing, ReachesThePageInOrderWhileInstallsAreAskedFromAnotherThread) {
  InstallRoad road;
  std::string package = road.package_with_launcher();
  road.serve(package, road.signature(package), slowly());
  road.updater.check();
  road.updater.wait_until_idle();
  std::atomic<bool> ended{false};
  road.updater.install();
  // A second thread keeps asking to install while the worker downloads; each ask may send the
  // current standing again.
  std::thread asking([&] {
    while (!ended) {
      road.updater.install();
      std::this_thread::sleep_for(100us);
    }
  });
  wait_for_stage(road.updater, Stage::Installed);
  ended = true;
  asking.join();
  road.updater.wait_until_idle();

  int last = -1;
  for (const auto& state : road.recorder.states()) {
    if (!state.starts_with("downloading ")) continue;
    int percentage = std::stoi(state.substr(12));
    // ASSERT_GE is used instead of folded's strict check, because a repeated standing may carry
    // the same percentage. Only a lower one means an older standing arrived late.
    ASSERT_GE(percentage, last) << "a standing that an older one overtook";
    last = percentage;
  }
  EXPECT_EQ(last, 100);
  EXPECT_EQ(road.recorder.states().back(), "installed 1.1.0");
  // None of the repeated install() calls started a second check.
  EXPECT_EQ(road.server.hits(manifest_path), 1u);
}

}  // namespace
}  // namespace kestovane::updater
