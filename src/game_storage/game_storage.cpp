#include "game_storage/game_storage.hpp"

#include <algorithm>
#include <memory>

#include "game_storage/crc32c.hpp"
#include "log/debug_form.hpp"
#include "log/log.hpp"
#include "log/split.hpp"
#include "platform/files.hpp"
#include "platform/known_folders.hpp"

namespace kestovane {
namespace {

constexpr std::string_view log_target = "kestovane::game_storage";

bool ensure_directory(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return true;
  std::filesystem::create_directories(path, error);
  return std::filesystem::is_directory(path, error);  // also true when another process made it meanwhile
}

// The names of an asset's local path below the loader directory; "." names and doubled
// separators drop out, as they do when the path is joined.
std::expected<platform::TreePath, std::error_code> asset_names(std::string_view file_path) {
  auto is_a_folder = std::make_error_code(std::errc::is_a_directory);
  if (file_path.ends_with('/')) return std::unexpected(is_a_folder);
  platform::TreePath names;
  for (std::string_view name : path_segments(file_path)) {
    if (name == "..") return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    names.emplace_back(name);
  }
  if (names.empty()) return std::unexpected(is_a_folder);
  return names;
}

// The CRC-32C of what the file holds from its position on.
std::expected<std::uint32_t, std::error_code> checksum_of(platform::ReadableFile& file) {
  // Large enough that reading costs few calls, small enough that its pages stay cached.
  constexpr std::size_t block_size = 1024 * 1024;
  auto block = std::make_unique_for_overwrite<char[]>(block_size);
  std::uint32_t checksum = crc32c({});
  while (true) {
    auto count = file.read_some({block.get(), block_size});
    if (!count) return std::unexpected(count.error());
    if (*count == 0) return checksum;
    checksum = crc32c_extend(checksum, std::span(reinterpret_cast<const std::uint8_t*>(block.get()), *count));
  }
}

std::uint32_t checksum_or_empty(std::expected<std::uint32_t, std::error_code> checksum,
                                const std::filesystem::path& path) {
  if (checksum) return *checksum;
  log::error(log_target, "Unable to read file, returning empty data: {} - {}", debug_path(path),
             IoError::from_error_code(checksum.error()).message());
  return crc32c({});
}

// Whether `path` is `root` or lies below it, both already free of links and dots.
bool is_within(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

// An asset's place: the loader directory's real path, and below it the real names of the
// asset's folders, with every link on the way resolved, then the asset's own name, which is
// not. The names are opened one by one without following links, so a link that takes the
// place of a folder after this lookup fails the operation rather than leads elsewhere.
struct AssetPlace {
  std::filesystem::path root;
  platform::TreePath names;
};

std::expected<AssetPlace, std::error_code> asset_place(const std::filesystem::path& loader_directory,
                                                       std::string_view file_path) {
  auto names = asset_names(file_path);
  if (!names) return std::unexpected(names.error());
  std::error_code error;
  std::filesystem::path root = std::filesystem::canonical(loader_directory, error);
  if (error) return std::unexpected(error);
  std::filesystem::path folder = root;
  for (auto name = names->begin(); name != names->end() - 1; ++name) folder /= *name;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(folder, error);
  if (error) return std::unexpected(error);
  // A link that leads out fails as a link met on the way does.
  auto leads_out = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  if (!is_within(root, resolved)) return std::unexpected(leads_out);
  AssetPlace place{root, {}};
  for (const auto& name : resolved.lexically_relative(root)) {
    if (name != ".") place.names.push_back(name.string());
  }
  place.names.push_back(names->back());
  return place;
}

bool make_parent_folders(const AssetPlace& place) {
  auto tree = platform::ContainedTree::open(place.root);
  return tree && tree->make_parent_folders(place.names);
}

}  // namespace

std::optional<std::filesystem::path> loader_directory() {
  auto profile = platform::profile_folder();
  auto roaming = platform::roaming_data_folder();
  auto local = platform::local_data_folder();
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
  auto loader = loader_directory();
  if (!loader) return std::nullopt;
  return *loader / "runtime";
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
  auto names = asset_names(file_path);
  if (!names) return false;
  // The file that is checksummed is the one a single lookup found. Most assets lie on a
  // path without links, which the first lookup opens as it stands; only where it fails are
  // the links on the way resolved.
  auto file = platform::ReadableFile::open_below(loader_directory, *names);
  if (!file) {
    auto place = asset_place(loader_directory, file_path);
    if (!place) return false;
    file = platform::ReadableFile::open_below(place->root, place->names);
  }
  if (!file && !file.error().file_there) return false;
  std::uint32_t checksum = checksum_or_empty(file ? checksum_of(*file) : std::unexpected(file.error().code),
                                              loader_directory / file_path);
  log::debug(log_target, "File checksum: {} - {} / {}", display_text(file_path), checksum, file_hash);
  return checksum == file_hash;
}

void create_asset_directories(std::string_view file_path) {
  auto loader = loader_directory();
  if (!loader) {
    log::error(log_target, "Unable to create assets directories");
    return;
  }
  std::filesystem::path path = *loader / file_path;
  std::filesystem::path parent = path.parent_path();
  auto place = asset_place(*loader, file_path);
  if (!place || !make_parent_folders(*place)) {
    log::error(log_target, "Unable to create assets directory");
    return;
  }
  log::debug(log_target, "Asset parent: {},{}", debug_path(path), debug_path(parent));
}

std::expected<platform::ReplacementFile, IoError> start_asset_file(const std::filesystem::path& loader_directory,
                                                                  std::string_view file_path) {
  auto place = asset_place(loader_directory, file_path);
  if (!place) return std::unexpected(IoError::from_error_code(place.error()));
  auto tree = platform::ContainedTree::open(place->root);
  if (!tree) return std::unexpected(IoError::from_error_code(tree.error()));
  auto file = tree->create_replacement(place->names, 0666);
  if (!file) return std::unexpected(IoError::from_error_code(file.error()));
  return std::move(*file);
}

void remove_leftover_temporary_files(const std::filesystem::path& loader_directory, std::string_view file_path) {
  auto place = asset_place(loader_directory, file_path);
  if (!place) return;
  auto tree = platform::ContainedTree::open(place->root);
  if (!tree) return;
  platform::TreePath folder(place->names.begin(), place->names.end() - 1);
  for (const std::string& name : tree->remove_stale_replacements(folder)) {
    log::debug(log_target, "Removed leftover temporary file: {}",
               debug_path((loader_directory / file_path).parent_path() / name));
  }
}

AssetLocation locate_asset(const std::filesystem::path& loader_directory, std::string_view file_path) {
  std::error_code error;
  std::filesystem::path root = std::filesystem::canonical(loader_directory, error);
  if (error) return AssetLocation::Outside;
  std::filesystem::path local_path = loader_directory / file_path;
  if (platform::is_too_long(local_path)) return AssetLocation::TooLong;
  // weakly_canonical stops at a link whose target is missing; writing would create that target.
  auto status = std::filesystem::symlink_status(local_path, error);
  if (std::filesystem::is_symlink(status) && !std::filesystem::exists(local_path, error)) return AssetLocation::Outside;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(local_path, error);
  if (error == std::errc::filename_too_long) return AssetLocation::TooLong;
  if (error) return AssetLocation::Outside;
  return is_within(root, resolved) ? AssetLocation::Inside : AssetLocation::Outside;
}

}  // namespace kestovane
