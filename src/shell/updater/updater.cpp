#include "shell/updater/updater.hpp"

#include <fmt/ranges.h>

#include "build_settings.hpp"
#include "http_client/http_client.hpp"
#include "loader_error/try.hpp"
#include "log/debug_form.hpp"
#include "log/log.hpp"
#include "platform/process.hpp"
#include "shell/updater/package.hpp"
#include "shell/updater/signature.hpp"

namespace kestovane::updater {
namespace {

constexpr std::string_view log_target = "kestovane::shell";

// The updater speaks for the launcher itself, under its own name and version, not with the
// browser User-Agent of the core's requests.
std::expected<http::Client, std::string> client_accepting(std::string_view media_type) {
  auto config = http::http_client();
  config.headers = {{"User-Agent", fmt::format("Kestovane/{}", build_settings::package_version)},
                    {"Accept", std::string(media_type)}};
  auto client = http::Client::build(std::move(config));
  if (!client) return std::unexpected(client.error().message());
  return std::move(*client);
}

nlohmann::json optional_json(const std::optional<std::string>& text) { return text ? nlohmann::json(*text) : nullptr; }

nlohmann::json optional_json(const std::optional<std::uint64_t>& number) {
  return number ? nlohmann::json(*number) : nullptr;
}

}  // namespace

UpdaterSettings default_settings() {
  UpdaterSettings settings;
  settings.endpoints.assign(build_settings::update_endpoints.begin(), build_settings::update_endpoints.end());
  settings.public_key = build_settings::update_public_key;
  settings.current_version = build_settings::package_version;
  settings.executable = platform::executable_path().value_or(std::filesystem::path());
  settings.platform_key = "linux-x86_64";
  std::error_code error;
  settings.scratch_parent = std::filesystem::temp_directory_path(error);
  if (error) settings.scratch_parent = "/tmp";
  return settings;
}

Updater::Updater(UpdaterSettings settings, PageEmitter emit, RunEventSink deliver)
    : settings_(std::move(settings)), emit_(std::move(emit)), deliver_(std::move(deliver)) {
  worker_ = std::thread([this] { work(); });
}

Updater::~Updater() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  worker_.join();
}

void Updater::check() { enqueue(&Updater::run_check); }

void Updater::install() { enqueue(&Updater::run_install); }

bool Updater::on_page_event(std::string_view event) {
  if (event == "updater://check") {
    check();
    return true;
  }
  if (event == "updater://install") {
    install();
    return true;
  }
  return false;
}

void Updater::wait_until_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void Updater::enqueue(void (Updater::*step)()) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(step);
  }
  changed_.notify_all();
}

void Updater::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    auto step = queue_.front();
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    (this->*step)();
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

void Updater::run_check() {
  auto found = find_update();
  if (!found) return fail(found.error());
  offered_ = *found;
  if (!offered_) {
    send_status("UPTODATE");
    deliver_(AlreadyUpToDate{});
    return;
  }
  send("updater://available", nlohmann::json{{"version", offered_->version},
                                             {"date", optional_json(offered_->pub_date)},
                                             {"body", offered_->notes}});
  deliver_(UpdateAvailable{offered_->version, offered_->pub_date, offered_->notes});
}

std::expected<std::optional<UpdateManifest>, std::string> Updater::find_update() const {
  auto current = parse_version(settings_.current_version);
  if (!current) {
    return std::unexpected("the launcher's version " + settings_.current_version + " is not a semantic version");
  }

  std::vector<std::string> failures;
  auto failed = [&](std::string failure) {
    log::debug(log_target, "Update endpoint failed: {}", display_text(failure));
    failures.push_back(std::move(failure));
  };
  for (const auto& endpoint : settings_.endpoints) {
    auto client = TRY(client_accepting("application/json"));
    auto response = client.get_document(endpoint, http::StatusCheck::None);
    if (!response) {
      failed(response.error().message());
      continue;
    }
    // 204 is the server's way of saying that there is nothing newer.
    std::uint16_t status = response->head.status;
    if (status == 204) return std::nullopt;
    if (status < 200 || status > 299) {
      failed(http::without_query(endpoint) + " answered " + std::to_string(status));
      continue;
    }
    auto manifest = decode_manifest(response->body, settings_.platform_key);
    if (!manifest) {
      failed(http::without_query(endpoint) + ": " + manifest.error());
      continue;
    }
    if (manifest->parsed_version > *current) return std::optional<UpdateManifest>(std::move(*manifest));
    return std::nullopt;
  }
  if (failures.empty()) return std::unexpected(std::string("no update endpoint is configured"));
  return std::unexpected(fmt::format("no usable update manifest: {}", fmt::join(failures, "; ")));
}

void Updater::run_install() {
  if (!offered_) return fail("no update has been offered to install");
  UpdateManifest update = *offered_;

  send_status("PENDING");
  deliver_(UpdatePending{});
  auto package = download(update.url);
  if (!package) return fail(package.error());
  send_status("DOWNLOADED");
  deliver_(UpdateDownloaded{});

  auto installed = install_package(*package, update.signature);
  if (!installed) return fail(installed.error());
  offered_.reset();
  send_status("DONE");
  deliver_(AppUpdated{});
}

std::expected<std::string, std::string> Updater::download(const std::string& url) {
  auto client = TRY(client_accepting("application/octet-stream"));
  http::Limits limits = http::default_limits();
  std::string package;
  std::optional<std::uint64_t> content_length;
  bool accepted = false;
  auto head = client.get(
      url, http::StatusCheck::None,
      [&](const http::ResponseHead& head) {
        accepted = head.status >= 200 && head.status <= 299;
        content_length = head.content_length;
      },
      [&](std::span<const char> chunk) {
        if (!accepted) return true;
        package.append(chunk.data(), chunk.size());
        send("updater://download-progress",
             nlohmann::json{{"chunkLength", chunk.size()}, {"contentLength", optional_json(content_length)}});
        deliver_(UpdateDownloadProgress{chunk.size(), content_length});
        return true;
      },
      limits.update_package_bytes, limits.update_package_deadline);
  if (!head) return std::unexpected(head.error().message());
  if (!accepted) {
    return std::unexpected("the update package " + http::without_query(url) + " answered " +
                           std::to_string(head->status));
  }
  return package;
}

// Nothing of a package is unpacked before its signature has verified.
std::expected<void, std::string> Updater::install_package(const std::string& package,
                                                          const std::string& signature) const {
  auto key = TRY(decode_public_key(settings_.public_key));
  TRY_VOID(verify_signature(package, signature, key));
  if (settings_.executable.empty()) return std::unexpected(std::string("the running executable's path is unknown"));

  auto scratch = TRY(ScratchFolder::create(settings_.scratch_parent));
  auto entries = TRY(unpack_zip(package, scratch.path()));
  auto file_name = settings_.executable.filename().string();
  auto launcher = find_entry(entries, file_name);
  if (!launcher) return std::unexpected("the update package holds no " + file_name);
  return replace_executable(scratch.path() / *launcher, settings_.executable);
}

void Updater::send(std::string_view event, const nlohmann::json& payload) const {
  auto delivered = emit_(event, payload);
  if (!delivered) log::warn(log_target, "Error sending {}: {}", event, delivered.error());
}

void Updater::send_status(std::string_view status) const {
  send("updater://status", nlohmann::json{{"status", status}});
}

void Updater::fail(const std::string& error) const {
  send("updater://status", nlohmann::json{{"status", "ERROR"}, {"error", error}});
  deliver_(UpdateError{error});
}

}  // namespace kestovane::updater
