#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "loader_error/causes.hpp"
#include "platform/replacement_file.hpp"

// The launcher's place on disk: <data folder>/.Kestovane/loader and its "runtime" folder.
namespace kestovane {

// The loader directory, created when missing; none when it cannot be resolved or created.
std::optional<std::filesystem::path> loader_directory();

// The loader directory's "runtime" folder (not created here); none without a loader directory.
std::optional<std::filesystem::path> runtime_directory();

// The start of the names of the folders that a runtime unpack works in.
inline constexpr std::string_view runtime_unpack_prefix = ".runtime-unpack-";

// Whether `name` has the form of the folders that a runtime unpack works in, at the top of
// the runtime folder: the Java search passes every folder of that name over.
bool is_runtime_unpack_name(std::string_view name);

// The whole content of a file of at most `max_size` bytes (a larger one is an error).
std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path, std::size_t max_size);

// The CRC-32C of the file's content, read block by block; of empty content when the file
// cannot be read.
std::uint32_t file_checksum(const std::filesystem::path& path);

// Whether loader_directory / file_path leads, through whatever links are on the way, to an
// existing regular file whose checksum is file_hash.
bool is_file_up_to_date(const std::filesystem::path& loader_directory, std::string_view file_path,
                        std::uint32_t file_hash);

// Creates the folders that the asset's local path lies in, where the links on the way lead;
// failures are logged.
void create_asset_directories(std::string_view file_path);

// A new file for the asset at loader_directory / file_path, written beside it; it replaces
// what stands at the local path, a link included, only when committed, and never writes
// through a link at that name. A local path that leads to a folder, through links or not, is
// refused as a folder (EISDIR).
std::expected<platform::ReplacementFile, IoError> start_asset_file(const std::filesystem::path& loader_directory,
                                                                  std::string_view file_path);

// Removes from an asset folder the temporary files that downloads killed on the way left.
void remove_leftover_temporary_files(const std::filesystem::path& folder);

}  // namespace kestovane
