#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/descriptor.hpp"

// A file that takes the place of another only once it is whole.
namespace kestovane::platform {

// A regular file written under a temporary name in the folder of its final name, which it
// takes in one rename when committed, replacing what stood there: a link at the name is
// replaced, not followed, and until then the old file is untouched. A name that leads to a
// folder, itself or through links, is never replaced: both create and commit refuse it with
// EISDIR, commit since a folder can take the name meanwhile, so that no caller puts a file
// in the place of a link to the player's folder. Dropped uncommitted, it is removed. It
// holds a lock on its file until then, which tells it from one that a killed process left.
class ReplacementFile {
 public:
  // A new file for `name` in `folder`; the folder may be reached through links.
  static std::expected<ReplacementFile, std::error_code> create(const std::filesystem::path& folder,
                                                                const std::string& name, unsigned mode);
  ~ReplacementFile();
  ReplacementFile(ReplacementFile&& other) noexcept = default;
  ReplacementFile& operator=(ReplacementFile&&) = delete;

  // Appends the bytes.
  std::expected<void, std::error_code> write(std::span<const char> bytes);
  std::expected<void, std::error_code> commit();

 private:
  ReplacementFile(Descriptor folder, Descriptor file, std::string temporary_name, std::string name)
      : folder_(std::move(folder)), file_(std::move(file)), temporary_name_(std::move(temporary_name)),
        name_(std::move(name)) {}
  void remove_temporary();

  Descriptor folder_;
  Descriptor file_;
  std::string temporary_name_;  // empty once committed or removed
  std::string name_;
};

// Removes from `folder` every temporary file of a ReplacementFile that no ReplacementFile
// holds any more, in this process or another, and gives their names.
std::vector<std::string> remove_stale_replacements(const std::filesystem::path& folder);

}  // namespace kestovane::platform
