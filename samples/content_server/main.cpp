// kestovane-sample-server --assets DIR --game FILE --runtime FILE [--port N] [--piece-delay MS]
//                         [--jvm-arg ARG]... [--fail PATH=STATUS|break|stall]...
// Serves the sample content on 127.0.0.1 and prints "listening on <url>" once ready.
#include <charconv>
#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "content_server/sample_content_server.hpp"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

// A delay beyond a minute would only look like a server that hangs; `--fail PATH=stall` is
// the way to show that.
constexpr int max_piece_delay_ms = 60'000;

int usage() {
  std::cerr << "usage: kestovane-sample-server --assets DIR --game FILE --runtime FILE [--port N] [--piece-delay MS]"
               " [--jvm-arg ARG]... [--fail PATH=STATUS|break|stall]...\n"
               "  --assets, --game and --runtime are required; N is 0 to 65535 (0: a free port, the default),"
               " MS is 0 to 60000 milliseconds\n";
  return 2;
}

// The whole text as a decimal number within [low, high], or nothing: no sign, no spaces, no
// trailing characters.
std::optional<int> parse_bounded(const std::string& text, int low, int high) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestovane::sample;
  SampleContent content;
  int port = 0;
  std::vector<std::pair<std::string, RouteFailure>> failures;
  std::vector<std::string> arguments(argv + 1, argv + argc);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& flag = arguments[i];
    if (i + 1 >= arguments.size()) return usage();
    const std::string& value = arguments[++i];
    if (flag == "--assets") {
      content.assets = value;
    } else if (flag == "--game") {
      content.game_pack = value;
    } else if (flag == "--runtime") {
      content.runtime_archive = value;
    } else if (flag == "--port") {
      auto parsed = parse_bounded(value, 0, 65535);
      if (!parsed) return usage();
      port = *parsed;
    } else if (flag == "--piece-delay") {
      auto parsed = parse_bounded(value, 0, max_piece_delay_ms);
      if (!parsed) return usage();
      content.piece_delay = std::chrono::milliseconds(*parsed);
    } else if (flag == "--jvm-arg") {
      content.jvm_arguments.push_back(value);
    } else if (flag == "--fail") {
      auto equals = value.rfind('=');
      auto failure = equals == std::string::npos ? std::nullopt : parse_route_failure(value.substr(equals + 1));
      if (!failure) return usage();
      failures.emplace_back(value.substr(0, equals), *failure);
    } else {
      return usage();
    }
  }
  if (content.assets.empty() || content.game_pack.empty() || content.runtime_archive.empty()) return usage();

  std::optional<SampleContentServer> server;
  try {
    server.emplace(content, port);
  } catch (const std::exception& error) {
    std::cerr << "kestovane-sample-server: " << error.what() << "\n";
    return 1;
  }
  for (const auto& [path, failure] : failures) server->fail(path, failure);
  std::signal(SIGINT, [](int) { stop_requested = 1; });
  std::signal(SIGTERM, [](int) { stop_requested = 1; });
  std::cout << "listening on " << server->url() << std::endl;
  while (!stop_requested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
