/*
 * Runs the launcher's self-update on one worker thread. Page requests queue steps, and the worker
 * checks the manifest endpoints, downloads the offered package, verifies its signature and
 * replaces the running executable. mutex_ guards the standing, the current offer, the step queue
 * and the busy and stopping flags. changed_ wakes the worker when a step is queued or on shutdown,
 * and wakes wait_until_idle when a step ends. The standing moves from none to offered, downloading
 * and installing, and ends installed or failed. Each step's outcome also goes to the page as
 * status events and to the main thread as run events.
 */
#include "shell/updater/updater.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <fmt/ranges.h>

#include "build_settings.hpp"
#include "http_client/http_client.hpp"
#include "loader_error/try.hpp"
#include "log/debug_form.hpp"
#include "log/log.hpp"
#include "platform/process.hpp"
#include "shell/updater/package.hpp"
#include "shell/updater/signature.hpp"
#include "ui_events/ui_events.hpp"

namespace kestovane::updater {
namespace {

constexpr std::string_view log_target = "kestovane::shell";

// The updater speaks for the launcher itself, under its own name and version, not with the
// browser User-Agent of the core's requests.
std::expected<http::Client, std::string> client_accepting(std::string_view media_type) {
  auto config = http::http_client();
  // Assigning headers replaces whatever headers the shared configuration carried, so these two are
  // the only ones set here.
  config.headers = {{"User-Agent", fmt::format("Kestovane/{}", build_settings::package_version)},
                    {"Accept", std::string(media_type)}};
  auto client = http::Client::build(std::move(config));
  if (!client) return std::unexpected(client.error().message());
  return std::move(*client);
}

// An absent value becomes JSON null, so the key is still present in the payload.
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
  // The error_code overload does not throw; when the system gives no temporary folder, /tmp is
  // used.
  settings.scratch_parent = std::filesystem::temp_directory_path(error);
  if (error) settings.scratch_parent = "/tmp";
  return settings;
}

nlohmann::json standing_json(const UpdateStanding& standing) {
  using Stage = UpdateStanding::Stage;
  auto stage_name = [](Stage stage) -> std::string_view {
    switch (stage) {
      case Stage::None: return "none";
      case Stage::Offered: return "offered";
      case Stage::Downloading: return "downloading";
      case Stage::Installing: return "installing";
      case Stage::Failed: return "failed";
      case Stage::Installed: return "installed";
    }
    // Reached only for a value outside the six stages.
    std::abort();
  };
  bool has_update = standing.stage != Stage::None;
  // While the stage is none, version, date and notes are null even if their fields hold leftover
  // text; error is filled only under Failed.
  auto text_or_null = [&](const std::string& text) { return has_update ? nlohmann::json(text) : nullptr; };
  return nlohmann::json{
      {"stage", stage_name(standing.stage)},
      {"version", text_or_null(standing.version)},
      {"date", has_update ? optional_json(standing.date) : nullptr},
      {"notes", text_or_null(standing.notes)},
      {"progress", standing.progress ? nlohmann::json(*standing.progress) : nullptr},
      {"error", standing.stage == Stage::Failed ? nlohmann::json(standing.error) : nullptr},
  };
}

std::uint32_t install_percentage(std::uint64_t received, std::uint64_t length) {
  // A zero length counts as fully done; otherwise the result is capped at 100, e.g. when 1,200
  // bytes arrive against an announced 1,000.
  if (length == 0) return 100;
  return std::min(download_percentage(received, length), std::uint32_t{100});
}

Updater::Updater(UpdaterSettings settings, PageEmitter emit, RunEventSink deliver)
    : settings_(std::move(settings)), emit_(std::move(emit)), deliver_(std::move(deliver)) {
  // worker_ is declared last, so settings_, emit_ and deliver_ are already set when the thread
  // starts running steps that use them.
  worker_ = std::thread([this] { work(); });
}

Updater::~Updater() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Once woken, the worker sees stopping_ and returns without running the cleared steps; a step
    // already running finishes before join returns.
    queue_.clear();
  }
  changed_.notify_all();
  worker_.join();
}

// An install under way, ended by a failure the player has not closed yet, or done (the
// executable is replaced already): its standing is the news, not a new offer.
bool Updater::may_check() const {
  return standing_.stage == UpdateStanding::Stage::None || standing_.stage == UpdateStanding::Stage::Offered;
}

void Updater::check() {
  std::unique_lock lock(mutex_);
  if (!may_check()) {
    log::debug(log_target, "No update check while an update is installing, failed or installed");
    return;
  }
  // The lock is dropped because enqueue takes it again; run_check tests may_check once more, since
  // the standing can change before the worker reaches the step.
  lock.unlock();
  enqueue([this] { run_check(); });
}

void Updater::install() {
  std::unique_lock lock(mutex_);
  if (standing_.stage == UpdateStanding::Stage::None) {
    lock.unlock();
    enqueue([this] { refuse_install(); });
    return;
  }
  // Offered with no stored manifest is treated like an install that was already taken.
  if (standing_.stage != UpdateStanding::Stage::Offered || !offered_) {
    log::debug(log_target, "No install: the update is already installing, failed or installed");
    // The page that asked shows an offer that no longer stands.
    send_standing();
    return;
  }
  // Taking the manifest out of offered_ and moving to Downloading under one lock means a second
  // install or a later check sees no offer, so an offer is installed at most once.
  UpdateManifest update = *std::exchange(offered_, std::nullopt);
  standing_.stage = UpdateStanding::Stage::Downloading;
  standing_.progress.reset();
  send_standing();
  lock.unlock();
  enqueue([this, update = std::move(update)] { run_install(update); });
}

void Updater::dismiss() {
  change_standing([](UpdateStanding& standing) {
    // Only a failure card is closed; change_standing sends nothing when the standing is left as it
    // was.
    if (standing.stage == UpdateStanding::Stage::Failed) standing = UpdateStanding{};
  });
}

bool Updater::on_page_event(std::string_view event) {
  if (event == "updater://check") {
    check();
    return true;
  }
  if (event == "updater://install") {
    install();
    return true;
  }
  if (event == "updater://dismiss") {
    dismiss();
    return true;
  }
  return false;
}

UpdateStanding Updater::standing() const {
  std::lock_guard lock(mutex_);
  return standing_;
}

void Updater::wait_until_idle() {
  std::unique_lock lock(mutex_);
  // Both conditions are needed: an empty queue alone would return while the worker is still
  // running the last step it popped.
  changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void Updater::enqueue(Step step) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(step));
  }
  changed_.notify_all();
}

void Updater::work() {
  std::unique_lock lock(mutex_);
  while (true) {
    // stopping_ is tested before the queue, so shutdown wins over any steps that remain.
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Step step = std::move(queue_.front());
    queue_.pop_front();
    // The pop and busy_ are set under one lock, so wait_until_idle never sees an empty queue with
    // busy_ still false in between.
    busy_ = true;
    // Steps run without the lock because they take the non-recursive mutex themselves, e.g.
    // through change_standing.
    lock.unlock();
    step();
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

void Updater::change_standing(const std::function<void(UpdateStanding&)>& change) {
  std::lock_guard lock(mutex_);
  UpdateStanding before = standing_;
  change(standing_);
  // A change that leaves the standing equal sends nothing, e.g. a progress of 42 set to 42 again.
  if (standing_ != before) send_standing();
}

void Updater::send_standing() const { send("updater://state", standing_json(standing_)); }

void Updater::run_check() {
  {
    std::lock_guard lock(mutex_);
    // A check queued before an install was taken does nothing at all.
    if (!may_check()) return;
  }
  auto found = find_update();
  // A failed check only reports its error; the standing keeps whatever it had.
  if (!found) return fail(found.error());
  stand_on(*found);
  // Up to date and new offers are still told to the page when stand_on kept an install's standing.
  if (!*found) {
    send_status("UPTODATE");
    deliver_(AlreadyUpToDate{});
    return;
  }
  const UpdateManifest& offer = **found;
  send("updater://available",
       nlohmann::json{{"version", offer.version}, {"date", optional_json(offer.pub_date)}, {"body", offer.notes}});
  deliver_(UpdateAvailable{offer.version, offer.pub_date, offer.notes});
}

// An install taken while the check ran has the last word on where the update stands; what
// the check found is still told to the page and the log.
void Updater::stand_on(const std::optional<UpdateManifest>& found) {
  using Stage = UpdateStanding::Stage;
  std::lock_guard lock(mutex_);
  if (!may_check()) {
    log::debug(log_target, "An update check ended after an install began; the install's standing stays");
    return;
  }
  offered_ = found;
  UpdateStanding before = standing_;
  standing_ = UpdateStanding{};
  // With nothing found the standing resets to none, which withdraws any earlier offer; a fresh
  // offer has no progress and an empty error.
  if (found) standing_ = {Stage::Offered, found->version, found->pub_date, found->notes, std::nullopt, ""};
  if (standing_ != before) send_standing();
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
    // A client that cannot be built ends the whole search with that error, not just this endpoint.
    auto client = TRY(client_accepting("application/json"));
    auto response = client.get_document(endpoint, http::StatusCheck::None);
    if (!response) {
      failed(response.error().message());
      continue;
    }
    // 204 is the server's way of saying that there is nothing newer.
    std::uint16_t status = response->head.status;
    // The first endpoint that answers 204 or gives a usable manifest decides; later endpoints are
    // not asked.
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
    // A manifest at or below the running version, e.g. 1.4.0 while running 1.4.0, counts as no
    // update rather than a failure.
    if (manifest->parsed_version > *current) return std::optional<UpdateManifest>(std::move(*manifest));
    return std::nullopt;
  }
  // failures is empty only when there are no endpoints, since every pass of the loop either
  // returns or records a failure.
  if (failures.empty()) return std::unexpected(std::string("no update endpoint is configured"));
  return std::unexpected(fmt::format("no usable update manifest: {}", fmt::join(failures, "; ")));
}

void Updater::run_install(const UpdateManifest& update) {
  using Stage = UpdateStanding::Stage;
  send_status("PENDING");
  deliver_(UpdatePending{});
  auto package = download(update.url);
  if (!package) return fail_install(package.error());
  // Progress is set to 100 whether or not the download knew its length.
  change_standing([](UpdateStanding& standing) {
    standing.stage = Stage::Installing;
    standing.progress = 100;
  });
  send_status("DOWNLOADED");
  deliver_(UpdateDownloaded{});

  auto installed = install_package(*package, update.signature);
  if (!installed) return fail_install(installed.error());
  change_standing([](UpdateStanding& standing) {
    standing.stage = Stage::Installed;
    standing.progress.reset();
  });
  send_status("DONE");
  deliver_(AppUpdated{});
}

// Nothing was offered: the page asked too early, or after the offer was withdrawn.
void Updater::refuse_install() {
  {
    std::lock_guard lock(mutex_);
    // The current standing is sent again so that a page still showing an old offer is corrected
    // before the error.
    send_standing();
  }
  fail("no update has been offered to install");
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
        // Only a 2xx answer's body is kept; for other statuses the chunks are accepted and
        // dropped, and the status is reported after the request.
        accepted = head.status >= 200 && head.status <= 299;
        content_length = head.content_length;
      },
      [&](std::span<const char> chunk) {
        if (!accepted) return true;
        package.append(chunk.data(), chunk.size());
        send("updater://download-progress",
             nlohmann::json{{"chunkLength", chunk.size()}, {"contentLength", optional_json(content_length)}});
        deliver_(UpdateDownloadProgress{chunk.size(), content_length});
        note_download(package.size(), content_length);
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

// The page hears of the download only when its whole percentage moves.
void Updater::note_download(std::uint64_t received, std::optional<std::uint64_t> length) {
  // Without a known length there is no percentage, so progress stays as it was.
  if (!length) return;
  std::uint32_t percentage = install_percentage(received, *length);
  change_standing([percentage](UpdateStanding& standing) { standing.progress = percentage; });
}

// Nothing of a package is unpacked before its signature has verified.
std::expected<void, std::string> Updater::install_package(const std::string& package,
                                                          const std::string& signature) const {
  auto key = TRY(decode_public_key(settings_.public_key));
  TRY_VOID(verify_signature(package, signature, key));
  // The path check comes after verification, so a package that fails its signature is reported as
  // such first.
  if (settings_.executable.empty()) return std::unexpected(std::string("the running executable's path is unknown"));

  auto scratch = TRY(ScratchFolder::create(settings_.scratch_parent));
  auto entries = TRY(unpack_zip(package, scratch.path()));
  auto file_name = settings_.executable.filename().string();
  // The new launcher is found in the package by the running executable's own file name.
  auto launcher = find_entry(entries, file_name);
  if (!launcher) return std::unexpected("the update package holds no " + file_name);
  return replace_executable(scratch.path() / *launcher, settings_.executable);
}

void Updater::send(std::string_view event, const nlohmann::json& payload) const {
  auto delivered = emit_(event, payload);
  // A failed send is only logged; the update goes on.
  if (!delivered) log::warn(log_target, "Error sending {}: {}", event, delivered.error());
}

void Updater::send_status(std::string_view status) const {
  send("updater://status", nlohmann::json{{"status", status}});
}

void Updater::fail(const std::string& error) const {
  send("updater://status", nlohmann::json{{"status", "ERROR"}, {"error", error}});
  deliver_(UpdateError{error});
}

void Updater::fail_install(const std::string& error) {
  // The error text is copied into the standing, so the failure card keeps it after fail returns.
  change_standing([&error](UpdateStanding& standing) {
    standing.stage = UpdateStanding::Stage::Failed;
    standing.progress.reset();
    standing.error = error;
  });
  fail(error);
}

}  // namespace kestovane::updater
