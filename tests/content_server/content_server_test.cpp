#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <optional>

#include <gtest/gtest.h>
#include <httplib.h>

#include "content_server/sample_content_server.hpp"
#include "support/temp_dir.hpp"

namespace kestovane::sample {
namespace {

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

TEST(SampleServerProgram, EndsWithAnErrorWhenItsPortIsTaken) {
  SmallContent small;
  SampleContentServer first(small.content);
  int port = first.port();
  Finished finished = run_program(small, port);
  EXPECT_EQ(finished.exit_code, 1) << finished.output;
  EXPECT_EQ(finished.output, "kestovane-sample-server: cannot listen on 127.0.0.1:" + std::to_string(port) +
                                 ": the port is taken or cannot be bound\n");
}

}  // namespace
}  // namespace kestovane::sample
