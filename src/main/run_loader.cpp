/*
 * Runs the loading pipeline in this order: fetch the configuration, prepare the Java runtime,
 * update assets, download and unscramble the game pack, mark loading finished, wait for "Play Now"
 * unless it was already pressed, start the game runtime, then hide the main window. A failed
 * runtime, game-pack or Java step sends a progress text and an error name to the page and ends the
 * pipeline. A failed version list is reported, but loading goes on with no resource files. The
 * shared state is touched only under its mutex, in finish_loading and wait_for_start.
 */
#include "main/run_loader.hpp"

#include <optional>
#include <utility>

#include "build_settings.hpp"
#include "game_runtime/game_runtime.hpp"
#include "game_runtime/prepare_runtime.hpp"
#include "game_storage/game_storage.hpp"
#include "loader_config/loader_config.hpp"
#include "log/debug_form.hpp"
#include "log/log.hpp"
#include "main/game_pack.hpp"
#include "main/path_variable.hpp"
#include "pack_downloader/pack_downloader.hpp"
#include "platform/environment.hpp"
#include "ui_events/ui_events.hpp"

namespace kestovane {
namespace {

constexpr std::string_view log_target = "kestovane";

// The page sees one of four runtime error names. Any other kind is reported as
// RuntimeNotFoundError.
std::string_view runtime_failure_name(const LoaderError& error) {
  switch (error.kind()) {
    case LoaderErrorKind::RuntimeDownloadError:
    case LoaderErrorKind::RuntimeExtractError:
    case LoaderErrorKind::RuntimeNotFoundError:
    case LoaderErrorKind::RuntimeLibraryNotFoundError: return error.name();
    default: return "RuntimeNotFoundError";
  }
}

std::string_view game_pack_failure_name(const LoaderError& error) {
  // Every kind other than a fetch error is reported as a download error.
  return error.kind() == LoaderErrorKind::GamePackFetchError ? "GamePackFetchError" : "GamePackDownloadError";
}

std::string_view java_failure_name(const LoaderError& error) {
  switch (error.kind()) {
    case LoaderErrorKind::JVMArgumentBuildError:
    case LoaderErrorKind::JVMStartupError:
    case LoaderErrorKind::JVMInstantiateError: return error.name();
    // Any kind outside the three JVM ones is reported as JVMBootstrapError.
    default: return "JVMBootstrapError";
  }
}

std::optional<PreparedRuntime> runtime_step(Shell& shell, const LoaderConfiguration& config) {
  emit_progress(shell, "Preparing runtime...", 0);
  log::info(log_target, "Preparing runtime...");
  auto runtime = prepare_runtime(shell, config);
  if (!runtime) {
    log::error(log_target, "Failed to prepare runtime: {}", runtime.error().debug());
    emit_progress(shell, "Failed to prepare runtime...", 0);
    emit_loader_error(shell, runtime_failure_name(runtime.error()));
    return std::nullopt;
  }
  log::info(log_target, "JRE: {}", debug_path(runtime->java_home));
  // A PATH failure is only logged inside update_path_variable; the step still succeeds. The trace
  // shows None when PATH could not be read.
  auto path = update_path_variable(*runtime);
  log::trace(log_target, "ENV: {}", debug_optional_text(path));
  return std::move(*runtime);
}

std::vector<ResourceFile> asset_step(Shell& shell, const LoaderConfiguration& config) {
  emit_progress(shell, "Checking updates...", 0);
  log::info(log_target, "Checking assets updates...");
  std::vector<ResourceFile> kept;
  auto list = fetch_version_list(config.updater);
  if (list) {
    kept = std::move(*list);
  } else {
    // The errors come as a list and are logged together in one line.
    log::error(log_target, "Failed to fetch version list: {}",
               debug_list(list.error(), [](const LoaderError& error) { return error.debug(); }));
    emit_progress(shell, "Failed to fetch updates...", 0);
    // Loading goes on with an empty list, so update_assets and the class path see no files.
    emit_loader_error(shell, "SettingsFetchError");
  }
  log::info(log_target, "Version List {}", debug_resource_list(kept));
  // Without a loader directory (already logged by storage) there is nowhere to keep assets.
  if (auto directory = loader_directory()) update_assets(shell, config, kept, *directory);
  return kept;
}

std::expected<std::vector<std::uint8_t>, LoaderError> download_from_first_server(Shell& shell,
                                                                                const std::vector<Server>& updater) {
  // Building a fetch error here makes game_pack_failure_name report GamePackFetchError.
  if (updater.empty()) {
    return std::unexpected(LoaderError::game_pack_fetch(
        "", HttpError{HttpError::Kind::Request, "", 0, "the configuration names no content server"}));
  }
  // Only the first server is used; the others are never tried.
  return download_game_pack(shell, updater.front());
}

std::optional<std::vector<std::uint8_t>> game_pack_step(Shell& shell, const LoaderConfiguration& config) {
  log::info(log_target, "Downloading game...");
  emit_progress(shell, "Downloading game...", 0);
  auto downloaded = download_from_first_server(shell, config.updater);
  if (!downloaded) {
    log::error(log_target, "Failed to download game: {}", downloaded.error().debug());
    emit_progress(shell, "Failed to download game...", 0);
    emit_loader_error(shell, game_pack_failure_name(downloaded.error()));
    return std::nullopt;
  }
  auto game_pack = unscramble_game_pack(std::move(*downloaded));
  log::info(log_target, "Finished downloading...");
  return game_pack;
}

// Returns whether the user had already pressed "Play Now". Setting finished_loading and
// reading start_game under one hold of the lock is what keeps a press from being lost.
bool finish_loading(Shell& shell, SharedLoaderState& shared) {
  bool start_game = false;
  {
    std::lock_guard lock(shared.mutex);
    shared.state.finished_loading = true;
    start_game = shared.state.start_game;
  }
  // Sent after the lock is released, so the page's commands are not held up while it goes out.
  emit_progress(shell, "Loaded", 100);
  return start_game;
}

void wait_for_start(SharedLoaderState& shared) {
  log::info(log_target, "Waiting for user to start the game...");
  std::optional<StartReceiver> receiver;
  {
    std::lock_guard lock(shared.mutex);
    // A moved-from optional stays engaged, so the reset is what leaves it empty. A second call
    // then finds no receiver and returns at once.
    receiver = std::move(shared.state.start_receiver);
    shared.state.start_receiver.reset();
  }
  // A message or a closed channel both end the wait; dropping the receiver then closes it.
  if (receiver) receiver->receive();
}

void hide_main_window(Shell& shell) {
  // Checked first so that a missing window gets its own message.
  if (!shell.has_window("main")) {
    log::error(log_target, "Failed to get window: main");
    return;
  }
  if (auto hidden = shell.hide_window("main"); !hidden) {
    log::error(log_target, "Failed to hide window: {}", hidden.error());
  }
}

bool java_step(Shell& shell, const PreparedRuntime& runtime, const std::string& class_path,
               const LoaderConfiguration& config, std::vector<std::uint8_t>& game_pack) {
  // Raised before the start and lowered again only on failure.
  shell.game_starting(true);
  log::info(log_target, "Initializing Java Runtime...");
  // The game pack is passed by reference. The caller frees it once the start succeeds.
  auto started = start_game_runtime(runtime.jvm_library, class_path, config.jvm_arguments, game_pack, launcher_version);
  if (!started) {
    shell.game_starting(false);
    log::error(log_target, "Failed to load client: {}", started.error().debug());
    emit_progress(shell, "Failed to load client...", 0);
    emit_loader_error(shell, java_failure_name(started.error()));
    return false;
  }
  return true;
}

// A ".jar" entry inside the loader directory. A path with the path-list separator in it
// would put a second, server-chosen entry on the class path, so it is no library either.
bool is_library(std::string_view file_path) {
  // "libs/a.jar" passes. With a ':' separator, "a.jar:b.jar" does not.
  return file_path.ends_with(".jar") && keeps_path_limit(file_path) &&
         file_path.find(platform::path_list_separator) == std::string_view::npos;
}

}  // namespace

std::string build_class_path(const std::vector<ResourceFile>& kept) {
  std::vector<std::string> libraries;
  for (const auto& entry : kept) {
    // Libraries keep the list's order, and the class path follows that order.
    if (is_library(entry.file_path)) libraries.push_back(entry.file_path);
  }
  log::info(log_target, "Libraries: {}", debug_text_list(libraries));

  auto directory = loader_directory();
  if (!directory) {
    log::error(log_target, "No loader directory: the class path stays empty");
    return "";
  }
  std::string class_path;
  for (const auto& library : libraries) {
    // Each library is prefixed with the loader directory and followed by a separator. Directory
    // "/d" with "a.jar" and "b/c.jar" gives "/d/a.jar:/d/b/c.jar:" where the separator is ':'.
    class_path += (*directory / library).string();
    class_path += platform::path_list_separator;
  }
  return class_path;
}

void run_loader_with_endpoints(Shell& shell, LoaderStateHandle state,
                               std::span<const std::string> configuration_endpoints) {
  log::info(log_target, "Loading Kestovane Launcher: {} - linux - x64", launcher_version);
  emit_progress(shell, "Loading...", 0);
  emit_progress(shell, "Contacting server...", 0);
  log::info(log_target, "Fetching loader settings...");
  // Always yields a configuration here; no failure path leaves this call.
  LoaderConfiguration config = load_loader_configuration(configuration_endpoints);

  auto runtime = runtime_step(shell, config);
  if (!runtime) return;

  // Asset failures never stop the pipeline.
  std::vector<ResourceFile> kept = asset_step(shell, config);

  auto game_pack = game_pack_step(shell, config);
  if (!game_pack) return;

  // Marked before the class path is built and before the wait, so the page can show Loaded and
  // accept a press. The flag comes from the same hold of the lock.
  bool play_pressed = finish_loading(shell, *state);
  std::string class_path = build_class_path(kept);
  // When play was pressed first, the wait is skipped and the receiver stays in the state.
  if (!play_pressed) wait_for_start(*state);

  if (!java_step(shell, *runtime, class_path, config, *game_pack)) return;
  // Once the runtime has started, the pack bytes and this thread's state reference are released.
  // Other holders of the state keep it alive.
  game_pack.reset();
  state.reset();
  hide_main_window(shell);
}

void run_loader(Shell& shell, LoaderStateHandle state) {
  // Copies the build's endpoints into owned strings so that they can be passed as a span.
  std::vector<std::string> endpoints(build_settings::config_endpoints.begin(), build_settings::config_endpoints.end());
  run_loader_with_endpoints(shell, std::move(state), endpoints);
}

}  // namespace kestovane
