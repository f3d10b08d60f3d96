#pragma once

#include <string>
#include <vector>

namespace kestovane::testing {

struct ZipEntry {
  enum class Kind { File, Folder, Symlink };
  std::string name;
  std::string content;  // the file's bytes, or the link's target
  Kind kind = Kind::File;
};

// A ZIP archive of the entries, in order, names exactly as given.
std::string make_zip(const std::vector<ZipEntry>& entries);

}  // namespace kestovane::testing
