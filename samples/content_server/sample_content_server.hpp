#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace kestovane::sample {

// What the server serves.
struct SampleContent {
  std::filesystem::path assets;           // every file below it is an entry "assets/<relative path>"
  std::filesystem::path game_pack;        // the scrambled game pack
  std::filesystem::path runtime_archive;  // a tar.gz Java runtime
  std::vector<std::string> jvm_arguments;
  // A pause before each piece of a body after the first, so that a demo shows the progress.
  std::chrono::milliseconds piece_delay{0};
};

// How one route misbehaves when told to.
struct RouteFailure {
  enum class Kind { Status, BreakOff, Stall };
  Kind kind = Kind::Status;
  int status = 500;
};

// "404", "break" or "stall"; none for anything else.
std::optional<RouteFailure> parse_route_failure(std::string_view text);

// Serves on 127.0.0.1: the three configuration endpoints, "/versions", "/assets/...",
// "/game", and the runtime archive at "/java/<archive name>" and at the built-in
// defaults' "/java/jre-8u202-linux-x64.tar.gz".
class SampleContentServer {
 public:
  explicit SampleContentServer(SampleContent content, int port = 0);
  ~SampleContentServer();
  SampleContentServer(const SampleContentServer&) = delete;
  SampleContentServer& operator=(const SampleContentServer&) = delete;

  std::string url() const;
  int port() const { return port_; }
  // The three configuration endpoint addresses, in the launcher's order.
  std::vector<std::string> configuration_endpoints() const;
  // The path of the runtime archive that the served configuration names.
  std::string runtime_path() const;

  void fail(const std::string& path, RouteFailure failure);
  std::size_t hits(std::string_view path) const;
  std::size_t hits_below(std::string_view prefix) const;

 private:
  struct Asset {
    std::string file_path;
    std::uint32_t file_hash;
    std::string served;  // gzip-compressed unless the name ends in ".gz"
  };

  std::string configuration() const;
  std::string versions() const;
  void serve(const std::string& path, std::string body, const std::string& content_type, void* response);

  SampleContent content_;
  std::vector<Asset> assets_;
  std::string game_pack_;
  std::string runtime_archive_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::map<std::string, RouteFailure, std::less<>> failures_;
  std::vector<std::string> requests_;
};

}  // namespace kestovane::sample
