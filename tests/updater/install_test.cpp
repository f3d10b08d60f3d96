/*
 * Tests the updater's install step end to end through InstallRoad. After a check offers version
 * 1.1.0, install downloads the package, checks its signature and contents, and puts the new
 * launcher in place of the installed one. Each test reads the page and run-event lines the
 * recorder collected, the launcher file on disk, and the scratch parent, which must be empty again
 * after success and failure alike. Failure cases include refused archives, foreign signatures,
 * files that cannot run on this machine, hostile or dripping package servers, and an install with
 * no offer; each must end in an error and leave the old launcher byte for byte.
 */
#include <elf.h>
#include <sys/stat.h>

#include <cstring>

#include <gtest/gtest.h>

#include "main/run_events.hpp"
#include "signing.hpp"
#include "support/fake_http_server.hpp"
#include "support/hostile_server.hpp"
#include "support/log_capture.hpp"
#include "support/recording_shell.hpp"
#include "support/test_archive.hpp"
#include "install_road.hpp"
#include "updater_fixture.hpp"

namespace kestovane::updater {
namespace {

namespace fs = std::filesystem;
using testing::FakeHttpServer;
using testing::file;
using testing::make_archive;
using testing::Packing;
using testing::Reply;
using testing::SigningKey;
using testing::TempDir;
using testing::to_base64;
using testing::UpdaterRecorder;
using testing::InstallRoad;
using testing::old_launcher;

// True only for a folder that exists and has no entries, so a deleted scratch parent fails as
// surely as a leftover.
bool is_empty_folder(const fs::path& folder) { return fs::is_directory(folder) && fs::is_empty(folder); }

// Sends the package in 64 KiB pieces so the download yields several progress events. Without an
// announced length the progress lines end in "null" and content_length is empty.
Reply in_pieces(bool announce_length = true) {
  Reply reply;
  reply.announce_length = announce_length;
  reply.piece_size = 64 * 1024;
  return reply;
}

// Only the status is set; serve fills in the body.
Reply failing_with(int status) {
  Reply reply;
  reply.status = status;
  return reply;
}

// The page's view of a download: "progress <chunk>/<length>" lines folded to one line.
std::vector<std::string> folded(const std::vector<std::string>& lines, std::string_view prefix) {
  // Each run of consecutive progress lines becomes one "downloading". For example, "status
  // PENDING", "progress 1/9", "progress 8/9", "status DOWNLOADED" folds to "status PENDING",
  // "downloading", "status DOWNLOADED".
  std::vector<std::string> out;
  for (const auto& line : lines) {
    if (line.starts_with(prefix) && !out.empty() && out.back() == "downloading") continue;
    out.push_back(line.starts_with(prefix) ? "downloading" : line);
  }
  return out;
}

TEST(Install, ReplacesTheLauncherOverTheWholeRoad) {
  // The launcher must be replaced both when the server announces the package length and when it
  // does not.
  for (bool announce_length : {true, false}) {
    SCOPED_TRACE(announce_length ? "with a length" : "without a length");
    InstallRoad road;
    std::string package = road.package_with_launcher();
    road.serve(package, road.signature(package), in_pieces(announce_length));
    road.check_and_install();

    // The date is null because serve's manifest has no pub_date.
    EXPECT_EQ(folded(road.recorder.page(), "progress "),
              (std::vector<std::string>{
                  R"(available {"body":"New launcher","date":null,"version":"1.1.0"})", "status PENDING",
                  "downloading", "status DOWNLOADED", "status DONE"}));
    EXPECT_EQ(folded(road.recorder.run(), "progress "),
              (std::vector<std::string>{"available 1.1.0", "pending", "downloading", "downloaded", "updated"}));

    // Every chunk reached the page and the callback, with the announced length or none.
    std::uint64_t page_total = 0, run_total = 0;
    std::string length = announce_length ? std::to_string(package.size()) : "null";
    for (const auto& line : road.recorder.page()) {
      if (!line.starts_with("progress ")) continue;
      EXPECT_TRUE(line.ends_with("/" + length)) << line;
      // substr(9) skips "progress ", and stoull stops at the slash, so only the chunk length is
      // summed.
      page_total += std::stoull(line.substr(9));
    }
    for (const auto& event : road.recorder.run_events()) {
      if (auto* progress = std::get_if<UpdateDownloadProgress>(&event)) {
        run_total += progress->chunk_length;
        EXPECT_EQ(progress->content_length,
                  announce_length ? std::optional<std::uint64_t>(package.size()) : std::nullopt);
      }
    }
    EXPECT_EQ(page_total, package.size());
    EXPECT_EQ(run_total, package.size());

    // After success the launcher holds the new bytes with mode 0755 and runs: the copied signing
    // tool answers with its usage text.
    EXPECT_EQ(testing::read_file(road.executable), road.new_launcher);
    EXPECT_EQ(fs::status(road.executable).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    // "|| true" keeps the output even when the program exits non-zero.
    EXPECT_NE(testing::run_command("'" + road.executable.string() + "' 2>&1 || true").find("usage: kestovane-sign"),
              std::string::npos);
    // One entry in the install folder: nothing is left beside the launcher.
    EXPECT_EQ(std::distance(fs::directory_iterator(road.install_folder.path()), fs::directory_iterator()), 1);
    EXPECT_TRUE(is_empty_folder(road.scratch_parent.path()));

    auto requests = road.server.requests();
    // Exactly the manifest and the package were requested, with no retry.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/packages/kestovane-1.1.0.zip");
    // The package is requested as binary, while the check asks for JSON.
    EXPECT_EQ(requests[1].headers.find("Accept")->second, "application/octet-stream");
    EXPECT_EQ(requests[1].headers.find("User-Agent")->second, "Kestovane/1.0.6");
  }
}

TEST(Install, TheRunEventsDriveTheCallbackToItsLastLine) {
  InstallRoad road;
  std::string package = road.package_with_launcher();
  road.serve(package, road.signature(package), in_pieces());
  road.check_and_install();

  testing::RecordingShell shell;
  auto state = make_loader_state();
  testing::LogCapture capture;
  // Replays the recorded run events through on_run_event against a recording shell and a fresh
  // loader state.
  for (const auto& event : road.recorder.run_events()) on_run_event(shell, *state, event);

  // update_downloaded adds up the chunk lengths, so it ends at the package size.
  EXPECT_EQ(state->state.update_downloaded, package.size());
  ASSERT_FALSE(shell.events().empty());
  EXPECT_EQ(shell.events().back().payload, nlohmann::json({{"progress", 100}}));
  auto messages = capture.messages("kestovane");
  // The log is matched from both ends because the number of progress lines between depends on how
  // the download was split.
  ASSERT_GE(messages.size(), 4u);
  EXPECT_EQ(messages.front(), "A new update is avaialble: 1.1.0");
  EXPECT_EQ(messages[1], "A new update is pending!");
  EXPECT_EQ(messages[messages.size() - 3], "Update Progress: 100 - of " + std::to_string(package.size()));
  EXPECT_EQ(messages[messages.size() - 2], "The update has been downloaded!");
  EXPECT_EQ(messages.back(), "The app has been updated, may restart now.");
}

TEST(Install, RefusedPackagesLeaveTheLauncherAlone) {
  struct Case {
    std::string name;
    std::function<void(InstallRoad&)> serve;
    std::vector<std::string> page;  // progress lines folded
    std::string error_part;
  };
  // These failures come after a whole download, so DOWNLOADED precedes ERROR.
  const std::vector<std::string> downloaded_then_error{
      R"(available {"body":"New launcher","date":null,"version":"1.1.0"})", "status PENDING", "downloading",
      "status DOWNLOADED", "status ERROR"};
  const std::vector<Case> cases{
      {"a ZIP with ../ entries",
       [](InstallRoad& road) {
         auto package = make_archive({file("../kestovane", road.new_launcher), file("bin/kestovane", road.new_launcher)},
                                     Packing::Zip);
         road.serve(package, road.signature(package));
       },
       downloaded_then_error, "outside"},
      {"a signature over another package",
       [](InstallRoad& road) {
         // The right key signs a different archive, so the signature does not match the package
         // served.
         road.serve(road.package_with_launcher(), road.signature(make_archive({file("bin/kestovane", "evil")}, Packing::Zip)));
       },
       downloaded_then_error, "signature"},
      {"a package signed by another key",
       [](InstallRoad& road) {
         // A freshly made key of another kind signs the package; the error must name the key, not
         // just the signature.
         SigningKey stranger(SigningKey::Maker::Minisign);
         auto package = road.package_with_launcher();
         road.serve(package, to_base64(stranger.signature_file(package)));
       },
       downloaded_then_error, "another key"},
      {"a package without the launcher",
       [](InstallRoad& road) {
         // "kestovane/" is a folder and "bin/kestovane-helper" only begins with the name, so
         // neither counts as the launcher.
         auto package = make_archive({file("bin/kestovane-helper", road.new_launcher), file("kestovane/", "")}, Packing::Zip);
         road.serve(package, road.signature(package));
       },
       downloaded_then_error, "holds no kestovane"},
      {"a package that names the launcher twice",
       [](InstallRoad& road) {
         // The link reuses the path bin/kestovane, so the package names it twice.
         auto package = make_archive({file("bin/kestovane", road.new_launcher), file("bin/evil", "#!/bin/sh\n"),
                                      testing::symlink("bin/kestovane", "evil")},
                                     Packing::Zip);
         road.serve(package, road.signature(package));
       },
       downloaded_then_error, "twice"},
      {"a package that is no ZIP archive",
       [](InstallRoad& road) { road.serve(road.new_launcher, road.signature(road.new_launcher)); },
       downloaded_then_error, "ZIP"},
      {"a package that answers 404",
       [](InstallRoad& road) {
         auto package = road.package_with_launcher();
         // A 404 on the package gives no progress at all, so the page goes straight from PENDING
         // to ERROR.
         road.serve(package, road.signature(package), failing_with(404));
       },
       {R"(available {"body":"New launcher","date":null,"version":"1.1.0"})", "status PENDING", "status ERROR"},
       "404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRoad road;
    c.serve(road);
    road.check_and_install();
    EXPECT_EQ(folded(road.recorder.page(), "progress "), c.page);
    EXPECT_EQ(road.recorder.run().back(), "error");
    EXPECT_NE(road.recorder.last_error().find(c.error_part), std::string::npos) << road.recorder.last_error();
    EXPECT_EQ(testing::read_file(road.executable), old_launcher);
    // Even after a refusal nothing is left beside the old launcher.
    EXPECT_EQ(std::distance(fs::directory_iterator(road.install_folder.path()), fs::directory_iterator()), 1);
    EXPECT_TRUE(is_empty_folder(road.scratch_parent.path()));
  }
}

// `elf` with the 16-bit field at `offset` set to `value`, in the file's own byte order.
std::string with_half(std::string elf, std::size_t offset, std::uint16_t value) {
  // memcpy stores the host's byte order, which matches the file's because the signing tool was
  // built for this machine.
  std::memcpy(elf.data() + offset, &value, sizeof value);
  return elf;
}

std::string with_byte(std::string elf, std::size_t offset, unsigned char value) {
  // Sets one byte, used for the identification fields at the start of the header.
  elf[offset] = static_cast<char>(value);
  return elf;
}

// A signed package whose launcher cannot run here would replace the launcher for good: the
// restart fails ("Exec format error") and nothing is left to start.
TEST(Install, InstallsOnlyAnExecutableForThisMachine) {
  // The signing tool is a native executable and serves as the base of every variant.
  const std::string elf = testing::read_file(testing::sign_tool());
  std::uint16_t machine = 0;
  std::memcpy(&machine, elf.data() + offsetof(Elf64_Ehdr, e_machine), sizeof machine);
  // Picks a machine other than the host's: AArch64 on x86-64, x86-64 anywhere else.
  const std::uint16_t other_machine = machine == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
  // Flips the data-encoding byte between little and big endian.
  const unsigned char other_order = elf[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB;
  struct Case {
    std::string name;
    std::string launcher;
    bool installed;
  };
  // Only two forms pass: the file as built and the same file marked as a fixed-address executable.
  // A header one byte short and the magic alone fail for their length.
  const std::vector<Case> cases{
      {"a position-independent executable", elf, true},
      {"an executable of fixed address", with_half(elf, offsetof(Elf64_Ehdr, e_type), ET_EXEC), true},
      {"an empty file", "", false},
      {"a script", "#!/bin/sh\nexec /bin/true\n", false},
      {"an ELF of another machine", with_half(elf, offsetof(Elf64_Ehdr, e_machine), other_machine), false},
      {"a truncated ELF header", elf.substr(0, sizeof(Elf64_Ehdr) - 1), false},
      {"the ELF magic alone", elf.substr(0, SELFMAG), false},
      {"a 32-bit ELF", with_byte(elf, EI_CLASS, ELFCLASS32), false},
      {"an ELF of the other byte order", with_byte(elf, EI_DATA, other_order), false},
      {"a relocatable object", with_half(elf, offsetof(Elf64_Ehdr, e_type), ET_REL), false},
      {"a core dump", with_half(elf, offsetof(Elf64_Ehdr, e_type), ET_CORE), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRoad road;
    auto package = make_archive({file("bin/kestovane", c.launcher)}, Packing::Zip);
    road.serve(package, road.signature(package));
    road.check_and_install();

    EXPECT_EQ(road.recorder.run().back(), c.installed ? "updated" : "error");
    EXPECT_EQ(testing::read_file(road.executable), c.installed ? c.launcher : std::string(old_launcher));
    EXPECT_EQ(std::distance(fs::directory_iterator(road.install_folder.path()), fs::directory_iterator()), 1);
    EXPECT_TRUE(is_empty_folder(road.scratch_parent.path()));
    // For installed cases the page lines are not compared.
    if (c.installed) continue;
    EXPECT_EQ(folded(road.recorder.page(), "progress ").back(), "status ERROR");
    EXPECT_NE(road.recorder.last_error().find("not an executable for this machine"), std::string::npos)
        << road.recorder.last_error();
  }
}

TEST(Install, AHostilePackageServerIsAnErrorAndLeavesTheLauncherAlone) {
  testing::ScopedLimits limits;
  for (const auto& [name, reply] : testing::hostile_replies()) {
    SCOPED_TRACE(name);
    InstallRoad road;
    // The signature is never verified: each hostile reply must fail during the download, as the
    // missing DOWNLOADED status asserts.
    road.serve("", "never checked", reply);
    auto start = std::chrono::steady_clock::now();
    road.check_and_install();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    auto page = folded(road.recorder.page(), "progress ");
    EXPECT_EQ(page.back(), "status ERROR");
    EXPECT_EQ(std::count(page.begin(), page.end(), "status DOWNLOADED"), 0);
    EXPECT_EQ(road.recorder.run().back(), "error");
    EXPECT_NE(road.recorder.last_error().find("error reading response body"), std::string::npos)
        << road.recorder.last_error();
    EXPECT_EQ(testing::read_file(road.executable), old_launcher);
    EXPECT_TRUE(is_empty_folder(road.scratch_parent.path()));
  }
}

// 20 bytes a second, just above the low-speed rule, of a package just under the cap: a
// download of months, unless its deadline ends it.
TEST(Install, APackageThatDripsEndsAtTheDeadline) {
  http::Limits limits;
  limits.update_package_deadline = std::chrono::seconds(2);
  testing::ScopedLimits scoped(limits);
  InstallRoad road;
  Reply dripping;
  // 254 << 20 is 266,338,304 bytes; at 20 bytes a second that is about 13.3 million seconds,
  // roughly 154 days.
  dripping.filler = std::uint64_t{254} << 20;
  dripping.piece_size = 20;
  dripping.piece_delay = std::chrono::seconds(1);
  road.serve("", "never checked", dripping);

  auto start = std::chrono::steady_clock::now();
  road.updater.check();
  road.updater.wait_until_idle();
  // No wait_until_idle here: the test polls instead, so a download that hangs fails the assertion
  // after 20 seconds rather than blocking the run.
  road.updater.install();
  auto ended = [&] {
    auto run = road.recorder.run();
    return !run.empty() && (run.back() == "error" || run.back() == "updated");
  };
  while (!ended() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto took = std::chrono::steady_clock::now() - start;

  ASSERT_TRUE(ended()) << "the download still runs after 20 s";
  // At least the two-second deadline, and far below the whole download.
  EXPECT_GE(took, std::chrono::seconds(2));
  EXPECT_LT(took, std::chrono::seconds(8));
  auto page = folded(road.recorder.page(), "progress ");
  EXPECT_EQ(page, (std::vector<std::string>{R"(available {"body":"New launcher","date":null,"version":"1.1.0"})",
                                            "status PENDING", "downloading", "status ERROR"}));
  EXPECT_NE(road.recorder.last_error().find("timed out"), std::string::npos) << road.recorder.last_error();
  EXPECT_EQ(road.recorder.run().back(), "error");
  EXPECT_EQ(testing::read_file(road.executable), old_launcher);
  EXPECT_TRUE(is_empty_folder(road.scratch_parent.path()));
}

TEST(Install, ThePagesTwoRequestsRunTheRoad) {
  InstallRoad road;
  std::string package = road.package_with_launcher();
  road.serve(package, road.signature(package));
  // The page event for status is not handled and returns false, while check and install return
  // true.
  EXPECT_FALSE(road.updater.on_page_event("updater://status"));
  EXPECT_TRUE(road.updater.on_page_event("updater://check"));
  road.updater.wait_until_idle();
  EXPECT_TRUE(road.updater.on_page_event("updater://install"));
  road.updater.wait_until_idle();
  EXPECT_EQ(road.recorder.run().back(), "updated");
  EXPECT_EQ(testing::read_file(road.executable), road.new_launcher);
}

TEST(Install, WithoutAnOfferedUpdateIsAnError) {
  InstallRoad road;
  // Install without a check: the page shows only an error, and the empty request list shows
  // nothing was fetched.
  road.updater.install();
  road.updater.wait_until_idle();
  EXPECT_EQ(road.recorder.page(), std::vector<std::string>{"status ERROR"});
  EXPECT_EQ(road.recorder.run(), std::vector<std::string>{"error"});
  EXPECT_EQ(testing::read_file(road.executable), old_launcher);
  EXPECT_TRUE(road.server.requests().empty());
}

}  // namespace
}  // namespace kestovane::updater
