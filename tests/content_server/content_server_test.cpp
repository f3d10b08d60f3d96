#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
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

struct Finished {
  int exit_code = -1;
  std::string output;
};

Finished run_program(const SmallContent& small, int port) {
  std::string command = std::string("'") + KESTOVANE_SAMPLE_SERVER + "' --port " + std::to_string(port) +
                        " --assets '" + small.content.assets.string() + "' --game '" +
                        small.content.game_pack.string() + "' --runtime '" +
                        small.content.runtime_archive.string() + "' 2>&1";
  // A program that did start is ended by the time limit.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("timeout 5 " + command).c_str(), "r"), pclose);
  Finished finished;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) finished.output += buffer;
  int status = pclose(pipe.release());
  if (WIFEXITED(status)) finished.exit_code = WEXITSTATUS(status);
  return finished;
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
  Finished finished = run_program(small, port);
  EXPECT_EQ(finished.exit_code, 1) << finished.output;
  EXPECT_EQ(finished.output, "kestovane-sample-server: cannot listen on 127.0.0.1:" + std::to_string(port) +
                                 ": the port is taken or cannot be bound\n");
}

struct Ran {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the program with the small content and `extra` after it, each argument quoted for
// the shell, with a time limit that ends a program that did start.
Ran run_with_options(const SmallContent& small, const std::vector<std::string>& extra, int seconds) {
  TempDir scratch;
  std::filesystem::path err_file = scratch.path() / "stderr";
  std::string command = "timeout " + std::to_string(seconds) + " '" + KESTOVANE_SAMPLE_SERVER + "'";
  std::vector<std::string> arguments{"--assets", small.content.assets.string(), "--game",
                                     small.content.game_pack.string(), "--runtime",
                                     small.content.runtime_archive.string()};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  command += " 2>'" + err_file.string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  Ran ran;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) ran.out += buffer;
  int status = pclose(pipe.release());
  if (WIFEXITED(status)) ran.exit_code = WEXITSTATUS(status);
  std::ifstream err_stream(err_file);
  std::ostringstream err_text;
  err_text << err_stream.rdbuf();
  ran.err = err_text.str();
  return ran;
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
    std::string shown = row[0] + " '" + row[1] + "'" + (row.size() > 2 ? " " + row[2] + " '" + row[3] + "'" : "");
    Ran ran = run_with_options(small, row, 2);
    EXPECT_EQ(ran.exit_code, 2) << shown << "\n" << ran.out << ran.err;
    EXPECT_TRUE(ran.err.starts_with("usage: kestovane-sample-server ")) << shown << "\n" << ran.err;
    EXPECT_EQ(ran.out, "") << shown;
  }
}

// 0 asks for a free port; the bounds themselves are valid values.
TEST(SampleServerProgram, TakesTheBoundsOfItsNumberOptions) {
  SmallContent small;
  Ran ran = run_with_options(small, {"--port", "0", "--piece-delay", "60000"}, 1);
  EXPECT_TRUE(ran.out.starts_with("listening on http://127.0.0.1:")) << ran.out << ran.err;
  EXPECT_EQ(ran.err, "");
  ran = run_with_options(small, {"--piece-delay", "0"}, 1);
  EXPECT_TRUE(ran.out.starts_with("listening on http://127.0.0.1:")) << ran.out << ran.err;
}

}  // namespace
}  // namespace kestovane::sample
