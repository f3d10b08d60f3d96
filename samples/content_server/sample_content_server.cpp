#include "content_server/sample_content_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "content_server/gzip.hpp"
#include "game_storage/crc32c.hpp"

namespace kestovane::sample {
namespace {

constexpr std::string_view shared_link = "/scl/fi/k3st0v4n3s4mpl3l1nk0/config.json";
// Each call of a content provider sends at most 65,536 bytes.
constexpr std::size_t piece_size = 64 * 1024;
// Where the launcher's built-in defaults look for the Linux runtime: a launcher whose
// configuration endpoints all fail asks for this name at its default runtime host.
constexpr std::string_view defaults_runtime_path = "/java/jre-8u202-linux-x64.tar.gz";

// Throws, so a missing file makes the constructor fail before the server starts listening.
std::string read_whole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Polls every 20 ms, so setting stopping ends the wait within about that time.
void wait_unless(const std::atomic<bool>& stopping, std::chrono::seconds duration) {
  auto until = std::chrono::steady_clock::now() + duration;
  while (!stopping && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

// "break" and "stall" are keywords. Anything else must be a whole decimal status from 100 to 599:
// "404" gives Status 404, while "600", "4o4" or "" give nothing.
std::optional<RouteFailure> parse_route_failure(std::string_view text) {
  if (text == "break") return RouteFailure{RouteFailure::Kind::BreakOff};
  if (text == "stall") return RouteFailure{RouteFailure::Kind::Stall};
  int status = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), status);
  if (error != std::errc() || end != text.data() + text.size() || status < 100 || status > 599) return std::nullopt;
  return RouteFailure{RouteFailure::Kind::Status, status};
}

SampleContentServer::SampleContentServer(SampleContent content, int port)
    : content_(std::move(content)), server_(std::make_unique<httplib::Server>()) {
  server_->set_tcp_nodelay(true);
  // SO_REUSEADDR alone: a port that the last run left in TIME_WAIT can be taken again at
  // once, one that another server listens on cannot. cpp-httplib's default, SO_REUSEPORT,
  // lets a second server share the port and take part of its connections.
  server_->set_socket_options([](socket_t socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // The port before the content: a port that another server holds ends the start at once.
  port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1") : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) +
                             ": the port is taken or cannot be bound");
  }

  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(content_.assets)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  // Sorting fixes the order of assets_, and so of the versions list, whatever order the directory
  // walk yields.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::string data = read_whole(file);
    std::string relative = std::filesystem::relative(file, content_.assets).generic_string();
    bool stored_compressed = relative.ends_with(".gz");
    // The hash covers the raw file bytes. Files not ending in ".gz" are gzipped for transit, while
    // ".gz" files are served as stored. For example, "x/a.txt" becomes "assets/x/a.txt", hashed
    // raw and served compressed.
    assets_.push_back({"assets/" + relative, crc32c(data), stored_compressed ? data : gzip(data)});
  }
  game_pack_ = read_whole(content_.game_pack);
  runtime_archive_ = read_whole(content_.runtime_archive);

  // The path is logged before routing, so hits also counts 404s and failed routes.
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    const std::string& path = request.path;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(path);
    }
    if (path == "/loader/config.json" || path == "/loader-config/" || path == shared_link) {
      return serve(path, configuration(), "application/json", &response);
    }
    if (path == "/versions") return serve(path, versions(), "application/json", &response);
    if (path == "/game") return serve(path, game_pack_, "application/octet-stream", &response);
    // Both the configured runtime name and the defaults' name serve the same archive bytes.
    if (path == runtime_path() || path == defaults_runtime_path) {
      return serve(path, runtime_archive_, "application/gzip", &response);
    }
    // Asset names are compared with a leading slash added, in a linear scan.
    for (const auto& asset : assets_) {
      if (path == "/" + asset.file_path) return serve(path, asset.served, "application/octet-stream", &response);
    }
    response.status = 404;
    response.set_content("not found", "text/plain");
  });
  // listen_after_bind uses the socket bound above. The wait that follows lets url() and requests
  // work as soon as the constructor returns.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping_ is set first so a stalled response leaves wait_unless within about 20 ms. Otherwise it
// would sleep for up to 120 seconds.
SampleContentServer::~SampleContentServer() {
  stopping_ = true;
  server_->stop();
  thread_.join();
}

std::string SampleContentServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// The query of the third address is not part of request.path, so the handler still matches it
// against shared_link.
std::vector<std::string> SampleContentServer::configuration_endpoints() const {
  return {url() + "/loader/config.json", url() + "/loader-config/",
          url() + std::string(shared_link) + "?rlkey=s4mpl3acc3ssk3y0123456789&raw=1"};
}

// For example, a runtime archive "/tmp/jre.tar.gz" gives "/java/jre.tar.gz".
std::string SampleContentServer::runtime_path() const { return "/java/" + content_.runtime_archive.filename().string(); }

void SampleContentServer::fail(const std::string& path, RouteFailure failure) {
  std::lock_guard lock(mutex_);
  // A later failure for the same path replaces the earlier one. The path must equal request.path
  // exactly, leading slash included.
  failures_[path] = failure;
}

std::size_t SampleContentServer::hits(std::string_view path) const {
  std::lock_guard lock(mutex_);
  // Counts exact matches over every request since start, whatever the response was.
  return static_cast<std::size_t>(std::count(requests_.begin(), requests_.end(), path));
}

std::size_t SampleContentServer::hits_below(std::string_view prefix) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(requests_.begin(), requests_.end(), [&](const std::string& path) { return path.starts_with(prefix); }));
}

// Built on each request, so it carries the port actually bound.
std::string SampleContentServer::configuration() const {
  nlohmann::json config = {
      {"updater", {{{"url", url()}, {"hostAddress", "127.0.0.1"}, {"port", port_}}}},
      {"runtime",
       {{{"operatingSystem", "windows"}, {"url", url() + "/java/jre-8u202-windows-x64.tar.gz"}},
        {{"operatingSystem", "linux"}, {"url", url() + runtime_path()}}}},
      {"jvmArguments", content_.jvm_arguments},
      {"minJreVersion", "1.8"},
      {"prefferedJreVersion", "1.8"},
      {"motd", "Welcome to the sample content server"},
  };
  return config.dump(2);
}

std::string SampleContentServer::versions() const {
  nlohmann::json list = nlohmann::json::array();
  // One entry per asset, in sorted order, each with the hash computed at startup.
  for (const auto& asset : assets_) list.push_back({{"FilePath", asset.file_path}, {"FileHash", asset.file_hash}});
  return list.dump(2);
}

// The response travels as void* because the header only forward-declares httplib::Server and names
// no httplib::Response. It is cast back here.
void SampleContentServer::serve(const std::string& path, std::string body, const std::string& content_type,
                                void* response_pointer) {
  auto& response = *static_cast<httplib::Response*>(response_pointer);
  std::optional<RouteFailure> failure;
  {
    std::lock_guard lock(mutex_);
    if (auto found = failures_.find(path); found != failures_.end()) failure = found->second;
  }
  // A status failure answers with a small HTML page and never streams the body.
  if (failure && failure->kind == RouteFailure::Kind::Status) {
    response.status = failure->status;
    response.set_content("<html><body>sample failure</body></html>", "text/html");
    return;
  }
  // Shared ownership keeps the body alive for the provider lambda, which httplib calls after serve
  // has returned.
  auto shared_body = std::make_shared<std::string>(std::move(body));
  std::size_t limit = shared_body->size();
  // Content-Length still announces the full size. A 100,000-byte body gets limit 50,000, so the
  // client receives half and then a dropped connection.
  if (failure && failure->kind == RouteFailure::Kind::BreakOff) limit /= 2;
  bool stall = failure && failure->kind == RouteFailure::Kind::Stall;
  response.set_content_provider(
      shared_body->size(), content_type,
      [this, shared_body, limit, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        // Headers go out, then nothing. The provider waits up to 120 seconds or until shutdown,
        // then ends the connection.
        if (stall) {
          wait_unless(stopping_, std::chrono::seconds(120));
          return false;
        }
        if (offset >= limit) return false;  // drops the connection in the middle of the body
        // No delay before the first piece, so the headers and the first 64 KiB go out at once.
        if (offset > 0 && content_.piece_delay.count() > 0) std::this_thread::sleep_for(content_.piece_delay);
        // A 150,000-byte body goes out as 65,536 bytes at 0, 65,536 at 65,536 and 18,928 at
        // 131,072.
        sink.write(shared_body->data() + offset, std::min(piece_size, limit - offset));
        return true;
      });
}

}  // namespace kestovane::sample
