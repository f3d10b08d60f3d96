#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "build_settings.hpp"
#include "content_server/sample_content_server.hpp"
#include "loader_config/loader_config.hpp"
#include "support/temp_dir.hpp"

namespace kestovane::sample {
namespace {

using namespace std::string_literals;
using testing::TempDir;

// Just enough content for the server to start.
struct SmallContent {
  TempDir folder;
  SampleContent content{.assets = folder.write("assets/data/readme.txt", "hello").parent_path().parent_path(),
                        .game_pack = folder.write("game.scrambled", "pack"),
                        .runtime_archive = folder.write("jre.tar.gz", "runtime")};
};

// How long a run of the program may take at most. The verdicts wait for the program's own
// line or its own end; the limit only stops a program that hangs, and a sanitizer build on a
// busy machine takes seconds just to start, so it is far above that.
constexpr std::chrono::minutes program_limit{2};

struct Ran {
  bool hung = false;  // still running at program_limit, and killed
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the program with the small content and `extra` after it, until it ends by itself. A
// server that started never does: it is stopped, as by Ctrl-C, once its first line has come.
Ran run_program(const SmallContent& small, const std::vector<std::string>& extra) {
  TempDir scratch;
  std::filesystem::path err_file = scratch.path() / "stderr";
  std::vector<std::string> arguments{KESTOVANE_SAMPLE_SERVER, "--assets", small.content.assets.string(),
                                     "--game",                small.content.game_pack.string(),
                                     "--runtime",             small.content.runtime_archive.string()};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  ::posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  int started = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  if (started != 0) {
    ::close(out_pipe[0]);
    throw std::runtime_error("cannot start the sample server: "s + std::strerror(started));
  }

  // Standard output closes when the program ends.
  Ran ran;
  const auto deadline = std::chrono::steady_clock::now() + program_limit;
  bool stop_sent = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ran.hung = true;
      break;
    }
    pollfd readable{.fd = out_pipe[0], .events = POLLIN};
    if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    ssize_t got = ::read(out_pipe[0], buffer, sizeof buffer);
    if (got <= 0) break;
    ran.out.append(buffer, static_cast<std::size_t>(got));
    if (!stop_sent && ran.out.contains('\n')) {
      ::kill(child, SIGTERM);
      stop_sent = true;
    }
  }
  ::close(out_pipe[0]);
  if (ran.hung) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status)) ran.exit_code = WEXITSTATUS(status);
  ran.err = testing::read_file(err_file);
  return ran;
}

// What a run gives to read in a failure message.
std::string shown(const Ran& ran) {
  return (ran.hung ? "(still running after the limit)\n"s : ""s) + "out: " + ran.out + "\nerr: " + ran.err;
}

int status_of(const std::string& url, const std::string& path) {
  httplib::Client client(url);
  auto result = client.Get(path);
  return result ? result->status : 0;
}

struct Fetched {
  int status = 0;
  std::string body;
};

Fetched fetch(const std::string& url, const std::string& path) {
  httplib::Client client(url);
  auto result = client.Get(path);
  if (!result) return {};
  return {result->status, result->body};
}

// The path that the built-in defaults ask their runtime host for on this system.
std::string defaults_runtime_path() {
  for (const auto& entry : default_loader_configuration().runtime) {
    if (entry.operating_system != "linux") continue;
    std::string_view url = entry.url;
    if (!url.starts_with(build_settings::default_runtime_base)) return {};
    return std::string(url.substr(build_settings::default_runtime_base.size()));
  }
  return {};
}

TEST(SampleServer, RefusesAPortThatAnotherServerListensOn) {
  SmallContent small;
  SampleContentServer first(small.content);
  int port = first.port();
  std::optional<SampleContentServer> second;
  EXPECT_THROW(second.emplace(small.content, port), std::runtime_error);

  // Every request reaches the first server.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(status_of(first.url(), "/versions"), 200);
  EXPECT_EQ(first.hits("/versions"), 8u);
}

TEST(SampleServer, TakesAgainAPortThatAStoppedServerLeft) {
  SmallContent small;
  int port = 0;
  {
    SampleContentServer first(small.content);
    port = first.port();
    // The server closes the connection after its answer, which leaves the port in TIME_WAIT.
    ASSERT_EQ(status_of(first.url(), "/versions"), 200);
  }
  SampleContentServer again(small.content, port);
  EXPECT_EQ(status_of(again.url(), "/versions"), 200);
}

// A launcher whose configuration endpoints all fail asks the defaults' runtime name, and one
// that got the server's configuration asks the archive's own name: both get the archive.
TEST(SampleServer, ServesTheRuntimeUnderItsOwnNameAndUnderTheDefaultsName) {
  TempDir folder;
  std::string archive = "\x1f\x8b\x08\x00runtime\0with a NUL\r\n"s;
  archive += std::string(200'000, '\xfe');  // more than one piece of a body
  SampleContent content{.assets = folder.write("assets/data/readme.txt", "hello").parent_path().parent_path(),
                        .game_pack = folder.write("game.scrambled", "pack"),
                        .runtime_archive = folder.write("standin-jre.tar.gz", archive)};
  SampleContentServer server(content);
  std::string defaults_path = defaults_runtime_path();
  ASSERT_EQ(defaults_path, "/java/jre-8u202-linux-x64.tar.gz");

  for (const std::string& path : {std::string("/java/standin-jre.tar.gz"), defaults_path}) {
    Fetched fetched = fetch(server.url(), path);
    EXPECT_EQ(fetched.status, 200) << path;
    EXPECT_TRUE(fetched.body == archive) << path << ": " << fetched.body.size() << " bytes";
  }
  EXPECT_EQ(server.runtime_path(), "/java/standin-jre.tar.gz");
  EXPECT_EQ(status_of(server.url(), "/java/jre-8u202-windows-x64.tar.gz"), 404);

  // The configuration the server hands out keeps naming the archive's own file.
  auto config = decode_loader_configuration(fetch(server.url(), "/loader-config/").body);
  ASSERT_TRUE(config.has_value()) << config.error();
  std::vector<std::string> linux_urls;
  for (const auto& entry : config->runtime) {
    if (entry.operating_system == "linux") linux_urls.push_back(entry.url);
  }
  EXPECT_EQ(linux_urls, std::vector<std::string>{server.url() + "/java/standin-jre.tar.gz"});
}

TEST(SampleServerProgram, EndsWithAnErrorWhenItsPortIsTaken) {
  SmallContent small;
  SampleContentServer first(small.content);
  int port = first.port();
  Ran ran = run_program(small, {"--port", std::to_string(port)});
  EXPECT_EQ(ran.exit_code, 1) << shown(ran);
  EXPECT_EQ(ran.err, "kestovane-sample-server: cannot listen on 127.0.0.1:" + std::to_string(port) +
                         ": the port is taken or cannot be bound\n");
  EXPECT_EQ(ran.out, "");
}

// Values that std::stoi would take in part, wrap, or throw on.
TEST(SampleServerProgram, RefusesANumberOptionOutOfRangeOrNotANumberWithTheUsage) {
  const std::vector<std::vector<std::string>> rows{
      {"--port", "84908"},              // above 65535, once taken modulo 65536
      {"--port", "65536"},
      {"--port", "-1"},
      {"--port", "abc"},
      {"--port", ""},
      {"--port", "80x"},
      {"--port", " 80"},
      {"--port", "+80"},
      {"--port", "99999999999"},        // beyond int
      {"--piece-delay", "x"},
      {"--piece-delay", "-5"},
      {"--piece-delay", "1.5"},
      {"--piece-delay", "60001"},       // above a minute
      {"--piece-delay", "99999999999"},
      {"--port", "0", "--piece-delay", "10ms"},
  };
  SmallContent small;
  for (const auto& row : rows) {
    std::string options = row[0] + " '" + row[1] + "'" + (row.size() > 2 ? " " + row[2] + " '" + row[3] + "'" : "");
    Ran ran = run_program(small, row);
    EXPECT_EQ(ran.exit_code, 2) << options << "\n" << shown(ran);
    EXPECT_TRUE(ran.err.starts_with("usage: kestovane-sample-server ")) << options << "\n" << shown(ran);
    EXPECT_EQ(ran.out, "") << options;
  }
}

// 0 asks for a free port; the bounds themselves are valid values. A stop request ends the
// server with 0 and without a word on standard error (where a sanitizer would report).
TEST(SampleServerProgram, TakesTheBoundsOfItsNumberOptions) {
  SmallContent small;
  const std::vector<std::vector<std::string>> rows{
      {"--port", "0", "--piece-delay", "60000"},
      {"--piece-delay", "0"},
  };
  for (const auto& row : rows) {
    std::string options;
    for (const std::string& word : row) options += word + " ";
    Ran ran = run_program(small, row);
    EXPECT_TRUE(ran.out.starts_with("listening on http://127.0.0.1:")) << options << "\n" << shown(ran);
    EXPECT_EQ(ran.exit_code, 0) << options << "\n" << shown(ran);
    EXPECT_EQ(ran.err, "") << options;
  }
}

}  // namespace
}  // namespace kestovane::sample
