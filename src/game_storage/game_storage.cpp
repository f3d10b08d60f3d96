/*
 * Resolves and creates the launcher's folders on disk, checksums files and opens new asset files
 * under them. Checksums come from checksum_of, which chains crc32c_extend block by block. A file
 * that cannot be opened or read is logged by checksum_or_empty and gets the checksum of no bytes,
 * so callers compare plain numbers rather than handle errors. A new asset file starts in
 * asset_folder_and_name, which splits the local path into a folder and a file name before a
 * ReplacementFile is created beside the target.
 */
#include "game_storage/game_storage.hpp"

#include <memory>
#include <utility>

#include "game_storage/crc32c.hpp"
#include "log/debug_form.hpp"
#include "log/log.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"
#include "platform/work_folder.hpp"

namespace kestovane {
namespace {

constexpr std::string_view log_target = "kestovane::game_storage";

// Uses the error_code overloads so that no filesystem exception escapes. The error itself is
// dropped, and only the final is_directory answer counts, so a path that exists as a plain file
// gives false.
bool ensure_directory(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return true;
  std::filesystem::create_directories(path, error);
  return std::filesystem::is_directory(path, error);  // also true when another process made it meanwhile
}

// The CRC-32C of what the file holds from its position on.
std::expected<std::uint32_t, std::error_code> checksum_of(platform::ReadableFile& file) {
  // Large enough that reading costs few calls, small enough that its pages stay cached.
  constexpr std::size_t block_size = 1024 * 1024;
  // for_overwrite leaves the 1 MiB buffer unzeroed; read_some fills every byte that is used.
  auto block = std::make_unique_for_overwrite<char[]>(block_size);
  // Extending from the checksum of no bytes makes the result the crc32c of everything read, by
  // crc32c_extend's rule. An empty file returns this start value unchanged, and a read error drops
  // the partial checksum.
  std::uint32_t checksum = crc32c({});
  while (true) {
    auto count = file.read_some({block.get(), block_size});
    if (!count) return std::unexpected(count.error());
    if (*count == 0) return checksum;
    checksum = crc32c_extend(checksum, std::span(reinterpret_cast<const std::uint8_t*>(block.get()), *count));
  }
}

// Turns a failed open or read into the checksum of no bytes, after logging. A caller comparing
// checksums then sees a mismatch unless its expected hash is that of empty content.
std::uint32_t checksum_or_empty(std::expected<std::uint32_t, std::error_code> checksum,
                                const std::filesystem::path& path) {
  if (checksum) return *checksum;
  log::error(log_target, "Unable to read file, returning empty data: {} - {}", debug_path(path),
             IoError::from_error_code(checksum.error()).message());
  return crc32c({});
}

// The folder that an asset's file lies in and its name there; none when the path ends in a
// folder ("assets/lib/"), since no file can be written there.
std::expected<std::pair<std::filesystem::path, std::string>, std::error_code> asset_folder_and_name(
    const std::filesystem::path& loader_directory, std::string_view file_path) {
  std::filesystem::path local_path = loader_directory / file_path;
  std::string name = local_path.filename().string();
  // The filename is empty for "assets/lib/", and it is "." or ".." for "assets/lib/." or
  // "assets/..", and each of these names a folder. "textures/a.png" gives the loader directory's
  // "textures" folder and "a.png".
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  return std::pair{local_path.parent_path(), std::move(name)};
}

}  // namespace

std::optional<std::filesystem::path> loader_directory() {
  auto profile = platform::profile_folder();
  auto roaming = platform::roaming_data_folder();
  auto local = platform::local_data_folder();
  // All three known folders must resolve, though only the roaming one forms the path; a failure in
  // any of them gives none.
  if (!profile || !roaming || !local) {
    log::error(log_target, "Unable to create loader directories");
    return std::nullopt;
  }
  std::filesystem::path directory = *roaming / ".Kestovane" / "loader";
  if (!ensure_directory(directory)) {
    log::error(log_target, "Unable to create loader directory");
    return std::nullopt;
  }
  return directory;
}

std::optional<std::filesystem::path> runtime_directory() {
  // Calling loader_directory creates the loader directory, even though the runtime folder itself
  // is left uncreated.
  auto loader = loader_directory();
  if (!loader) return std::nullopt;
  return *loader / "runtime";
}

bool is_runtime_unpack_name(std::string_view name) {
  return platform::is_work_folder_name(name, runtime_unpack_prefix);
}

std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path, std::size_t max_size) {
  auto file = platform::ReadableFile::open(path);
  if (!file) return std::unexpected(IoError::from_error_code(file.error()));
  auto content = file->read_all(max_size);
  if (!content) return std::unexpected(IoError::from_error_code(content.error()));
  return std::move(*content);
}

std::uint32_t file_checksum(const std::filesystem::path& path) {
  auto file = platform::ReadableFile::open(path);
  return checksum_or_empty(file ? checksum_of(*file) : std::unexpected(file.error()), path);
}

bool is_file_up_to_date(const std::filesystem::path& loader_directory, std::string_view file_path,
                        std::uint32_t file_hash) {
  std::filesystem::path local_path = loader_directory / file_path;
  auto file = platform::ReadableFile::open_regular(local_path);
  // A missing file is simply out of date. A file that is there but cannot be opened as a regular
  // file falls through and is compared as the checksum of no bytes, so it counts as up to date
  // only when file_hash is that value.
  if (!file && !file.error().file_there) return false;
  std::uint32_t checksum =
      checksum_or_empty(file ? checksum_of(*file) : std::unexpected(file.error().code), local_path);
  log::debug(log_target, "File checksum: {} - {} / {}", display_text(file_path), checksum, file_hash);
  return checksum == file_hash;
}

void create_asset_directories(std::string_view file_path) {
  auto loader = loader_directory();
  if (!loader) {
    log::error(log_target, "Unable to create assets directories");
    return;
  }
  // With a trailing separator ("assets/lib/"), the parent path is that folder itself, so the
  // folder is created too.
  std::filesystem::path path = *loader / file_path;
  std::filesystem::path parent = path.parent_path();
  if (!ensure_directory(parent)) {
    log::error(log_target, "Unable to create assets directory");
    return;
  }
  log::debug(log_target, "Asset parent: {},{}", debug_path(path), debug_path(parent));
}

std::expected<platform::ReplacementFile, IoError> start_asset_file(const std::filesystem::path& loader_directory,
                                                                  std::string_view file_path) {
  auto place = asset_folder_and_name(loader_directory, file_path);
  if (!place) return std::unexpected(IoError::from_error_code(place.error()));
  // The file is created beside the target with permission bits 0666; nothing at the final name
  // changes until the caller commits it.
  auto file = platform::ReplacementFile::create(place->first, place->second, 0666);
  if (!file) return std::unexpected(IoError::from_error_code(file.error()));
  return std::move(*file);
}

void remove_leftover_temporary_files(const std::filesystem::path& folder) {
  for (const std::string& name : platform::remove_stale_replacements(folder)) {
    log::debug(log_target, "Removed leftover temporary file: {}", debug_path(folder / name));
  }
}

}  // namespace kestovane
