#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "main/child_process.hpp"
#include "support/temp_dir.hpp"

namespace kestovane {
namespace {

namespace fs = std::filesystem;
using testing::ChildRun;
using testing::ChildSpec;
using testing::TempDir;

// A launcher installed as bin/kestovane in a folder of its own, and the new launcher that
// an update brings.
class RestartAfterUpdate : public ::testing::Test {
 protected:
  RestartAfterUpdate() {
    fs::create_directories(bin());
    fs::copy_file(KESTOVANE_RESTART_PROBE, installed());
    fs::copy_file(KESTOVANE_REPLACEMENT_LAUNCHER, downloaded());
  }

  fs::path downloaded() const { return home_.path() / "downloaded-kestovane"; }

  fs::path bin() const { return home_.path() / "bin"; }
  fs::path installed() const { return bin() / "kestovane"; }
  fs::path record() const { return home_.path() / "started.json"; }

  enum class Form { Absolute, Relative, OnPath, Link };

  // The launcher started in one of the ways a user or a desktop starts it.
  ChildSpec start(Form form, std::vector<std::string> arguments) const {
    switch (form) {
      case Form::Absolute: return spec(installed().string(), std::move(arguments));
      case Form::Relative: {
        auto relative = spec("./kestovane", std::move(arguments));
        relative.folder = bin();
        return relative;
      }
      case Form::OnPath: return spec("kestovane", std::move(arguments));
      case Form::Link: {
        fs::path link = home_.path() / "links" / "launcher";
        fs::create_directories(link.parent_path());
        fs::remove(link);
        fs::create_symlink(installed(), link);
        return spec(link.string(), std::move(arguments));
      }
    }
    std::abort();
  }

  ChildSpec spec(std::string program, std::vector<std::string> arguments) const {
    ChildSpec spec{.program = std::move(program), .arguments = std::move(arguments), .folder = home_.path()};
    spec.environment = {{"KESTOVANE_PROBE_REPLACEMENT", downloaded().string()},
                        {"KESTOVANE_PROBE_RECORD", record().string()}};
    return spec;
  }

  // What the process that the restart started wrote about itself, once it has. The old
  // launcher ends without waiting for the new one, which a sanitizer build on a busy machine
  // may take seconds to start: the limit only ends the wait for one that never comes.
  std::optional<nlohmann::json> restarted() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!fs::exists(record()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!fs::exists(record())) return std::nullopt;
    return nlohmann::json::parse(testing::read_file(record()));
  }

  TempDir home_;
};

// However the launcher was started, the restart starts the file that the update wrote,
// although the launcher has since moved to another folder and set another PATH.
TEST_F(RestartAfterUpdate, StartsTheNewFileWithExactlyTheSavedArguments) {
  struct Case {
    std::string name;
    Form form;
    std::vector<std::string> arguments;
  };
  const std::vector<Case> cases{
      {"by its absolute path", Form::Absolute, {"info", "--flag with blank", "", "Ünïcode ✓", "-"}},
      {"by a path relative to its folder", Form::Relative, {"debug"}},
      {"by its bare name, found on PATH", Form::OnPath, {"warn", "x"}},
      {"by a symbolic link elsewhere", Form::Link, {"trace", "more"}},
      {"with no arguments", Form::Absolute, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record());
    // The new launcher of the case before may still run from that path.
    fs::remove(installed());
    fs::copy_file(KESTOVANE_RESTART_PROBE, installed());
    std::optional<testing::ScopedEnv> path;
    if (c.form == Form::OnPath) path.emplace("PATH", bin().string() + ":/usr/bin:/bin");

    ChildRun run = testing::run_child(start(c.form, c.arguments));

    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("reply"), std::string::npos) << run.out;
    auto started = restarted();
    ASSERT_TRUE(started) << "no new launcher started\n" << run.out << run.err;
    EXPECT_EQ(started->at("arguments"), nlohmann::json(c.arguments));
    EXPECT_EQ(started->at("executable"), fs::canonical(installed()).string());
    EXPECT_FALSE(testing::has_sanitizer_report(run.err)) << run.err;
  }
}

// The old launcher holds files that it did not open with O_CLOEXEC (as GLib and the Java VM
// do); the new one must not inherit them, nor, along a chain of restarts, those of each
// launcher before it.
TEST_F(RestartAfterUpdate, TheNewLauncherStartsWithTheStandardDescriptorsOnly) {
  fs::copy_file(KESTOVANE_RESTART_PROBE, home_.path() / "downloaded-probe");
  struct Case {
    std::string name;
    std::string replacements;
  };
  const std::vector<Case> cases{
      {"one restart", downloaded().string()},
      {"a chain of two restarts", (home_.path() / "downloaded-probe").string() + ":" + downloaded().string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(record());
    fs::remove(installed());
    fs::copy_file(KESTOVANE_RESTART_PROBE, installed());
    ChildSpec launcher = spec(installed().string(), {"info"});
    launcher.environment["KESTOVANE_PROBE_REPLACEMENT"] = c.replacements;

    ChildRun run = testing::run_child(launcher);

    EXPECT_EQ(run.status, 0) << run.out << run.err;
    auto started = restarted();
    ASSERT_TRUE(started) << "no new launcher started\n" << run.out << run.err;
    EXPECT_EQ(started->at("arguments"), nlohmann::json({"info"}));
    nlohmann::json inherited = nlohmann::json::object();
    for (const auto& [descriptor, file] : started->at("descriptors").items()) {
      if (std::stoi(descriptor) > 2) inherited[descriptor] = file;
    }
    EXPECT_EQ(inherited, nlohmann::json::object());
  }
}

TEST_F(RestartAfterUpdate, RepliesFalseAndLogsWhenTheExecutableIsGone) {
  ChildSpec removing = spec(installed().string(), {"error"});
  removing.environment.erase("KESTOVANE_PROBE_REPLACEMENT");

  ChildRun run = testing::run_child(removing);

  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[ERROR][kestovane] Failed to restart the launcher: No such file or directory\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("reply false\n"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(record()));
}

}  // namespace
}  // namespace kestovane
