#include "java_downloader/java_downloader.hpp"

#include <array>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "archive_unpack/archive_unpack.hpp"
#include "game_storage/game_storage.hpp"
#include "http_client/http_client.hpp"
#include "loader_error/try.hpp"
#include "log/debug_form.hpp"
#include "log/log.hpp"
#include "platform/files.hpp"
#include "platform/work_folder.hpp"
#include "ui_events/download.hpp"
#include "ui_events/ui_events.hpp"

namespace kestovane {
namespace {

// The expected size when the server announces none; only the percentage uses it.
constexpr std::uint64_t default_archive_size = 61'440'000;

constexpr std::string_view log_target = "kestovane::java_downloader";

// What an unpack makes in its work folder, and so all that a folder it left may hold: the
// unpacked archive, and the runtime folder's entries that its entries replace.
constexpr std::string_view unpacked_folder = "unpacked";
constexpr std::string_view replaced_folder = "replaced";
constexpr std::array work_folder_contents{unpacked_folder, replaced_folder};

std::expected<std::filesystem::path, LoaderError> ensure_runtime_folder(Shell& shell) {
  auto folder = runtime_directory();
  if (!folder) {
    emit_progress(shell, "Runtime error: Could not create directory...", 0);
    return std::unexpected(
        LoaderError::directory_creation("", IoError::custom("the loader directory cannot be resolved")));
  }
  std::error_code error;
  if (std::filesystem::is_directory(*folder, error)) return *folder;
  std::filesystem::create_directories(*folder, error);
  if (!error && std::filesystem::is_directory(*folder, error)) return *folder;
  emit_progress(shell, "Runtime error: Could not create directory...", 0);
  if (!error) error = std::make_error_code(std::errc::not_a_directory);
  return std::unexpected(LoaderError::directory_creation(lossy_utf8(folder->native()), IoError::from_error_code(error)));
}

// A plain line, not a log record: it is printed whatever the log level.
void print_archive_size(std::uint64_t size) {
  std::string line = fmt::format("Downloading java archive, size: {}\n", size);
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

std::expected<std::string, LoaderError> download_archive(Shell& shell, std::string_view url) {
  auto client = http::Client::build(http::http_client());
  if (!client) return std::unexpected(LoaderError::runtime_download(std::string(url), client.error()));

  auto archive = download_with_progress(shell, *client, url, http::StatusCheck::None, "Downloading runtime...",
                                        default_archive_size, print_archive_size,
                                        http::default_limits().runtime_archive_bytes);
  if (!archive) return std::unexpected(LoaderError::runtime_download(std::string(url), archive.error()));
  return std::move(*archive);
}

IoError install_error(std::string_view what, const std::filesystem::path& path, const std::error_code& error) {
  return IoError::custom(
      fmt::format("cannot {} {}: {}", what, debug_path(path), IoError::from_error_code(error).message()));
}

// Each top-level entry of the unpacked archive takes its name in the runtime folder in one
// rename, replacing the entry of that name whole. An entry named like a work folder would be
// passed over by the search, so it is left out.
std::expected<void, IoError> move_into_place(const std::filesystem::path& unpacked,
                                             const std::filesystem::path& replaced,
                                             const std::filesystem::path& runtime_folder) {
  auto names = platform::folder_names(unpacked);
  if (!names) return std::unexpected(install_error("list", unpacked, names.error()));
  for (const auto& name : *names) {
    if (is_runtime_unpack_name(name)) {
      log::warn(log_target, "Left out of the runtime folder, an archive entry named like a runtime unpack's work folder: {}",
                debug_text(name));
      continue;
    }
    auto moved = platform::replace_entry(unpacked / name, runtime_folder / name, replaced / name);
    if (!moved) return std::unexpected(install_error("move into place", runtime_folder / name, moved.error()));
  }
  return {};
}

std::expected<std::filesystem::path, IoError> make_work_folder_part(const platform::WorkFolder& work,
                                                                    std::string_view name) {
  auto folder = work.make_folder(name);
  if (!folder) return std::unexpected(install_error("make", work.path() / name, folder.error()));
  return std::move(*folder);
}

// The archive is unpacked in a work folder inside the runtime folder, which the search passes
// over, so that the move into place is a rename on one file system wherever the player put
// the runtime folder, and nothing is written outside it. The runtime folder only ever
// receives whole top-level entries: however the process ends, the search never finds a
// runtime cut short.
std::expected<void, IoError> install_runtime(std::span<const char> archive,
                                             const std::filesystem::path& runtime_folder) {
  auto work = platform::WorkFolder::create(runtime_folder, runtime_unpack_prefix);
  if (!work) return std::unexpected(install_error("make a folder in", runtime_folder, work.error()));
  const std::filesystem::path unpacked = TRY(make_work_folder_part(*work, unpacked_folder));
  const std::filesystem::path replaced = TRY(make_work_folder_part(*work, replaced_folder));
  TRY_VOID(unpack_archive(archive, unpacked, ArchiveFormat::TarGz));
  return move_into_place(unpacked, replaced, runtime_folder);
}

void remove_leftovers_in(const std::filesystem::path& folder) {
  auto cleanup = platform::remove_abandoned_folders(folder, runtime_unpack_prefix, work_folder_contents);
  if (cleanup.cleared_by_another) {
    log::debug(log_target, "Left alone, another launcher is clearing what interrupted runtime unpacks left in it: {}",
               debug_path(folder));
    return;
  }
  for (const auto& [name, outcome, error] : cleanup.leftovers) {
    std::filesystem::path path = folder / name;
    switch (outcome) {
      case platform::LeftoverOutcome::Removed:
        log::debug(log_target, "Removed what an interrupted runtime unpack left: {}", debug_path(path));
        break;
      case platform::LeftoverOutcome::InUse:
        log::debug(log_target, "Left alone, a runtime unpack is working in it: {}", debug_path(path));
        break;
      case platform::LeftoverOutcome::NotOurs:
        log::debug(log_target, "Left alone, not left by a runtime unpack: {}", debug_path(path));
        break;
      case platform::LeftoverOutcome::Unreadable:
        log::warn(log_target, "Could not look into a folder named like a runtime unpack's, left alone: {} - {}",
                  debug_path(path), IoError::from_error_code(error).message());
        break;
      case platform::LeftoverOutcome::NotRemoved:
        log::warn(log_target, "Could not remove what an interrupted runtime unpack left: {} - {}", debug_path(path),
                  IoError::from_error_code(error).message());
        break;
    }
  }
}

}  // namespace

std::expected<std::filesystem::path, LoaderError> download_runtime(Shell& shell, std::string_view url) {
  std::filesystem::path folder = TRY(ensure_runtime_folder(shell));
  std::string archive = TRY(download_archive(shell, url));

  emit_progress(shell, "Extracting runtime...", 0);
  auto unpacked = install_runtime(archive, folder);
  if (!unpacked) {
    emit_progress(shell, "Runtime error: Could not extract...", 0);
    return std::unexpected(LoaderError::runtime_extract("Error extracting runtime", unpacked.error()));
  }
  return folder;
}

void remove_unpack_leftovers() {
  auto runtime = runtime_directory();
  if (!runtime) return;
  remove_leftovers_in(*runtime);
  // Where the unpack worked before it moved into the runtime folder.
  remove_leftovers_in(runtime->parent_path());
}

}  // namespace kestovane
