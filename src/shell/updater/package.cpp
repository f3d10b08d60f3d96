#include "shell/updater/package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "platform/contained_tree.hpp"

namespace kestovane::updater {
namespace {

namespace fs = std::filesystem;

std::string system_error_text(std::string_view what, const fs::path& path, int code) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(code);
}

struct ReadArchiveDeleter {
  void operator()(archive* handle) const { archive_read_free(handle); }
};
struct WriteArchiveDeleter {
  void operator()(archive* handle) const { archive_write_free(handle); }
};
using ReadArchive = std::unique_ptr<archive, ReadArchiveDeleter>;
using WriteArchive = std::unique_ptr<archive, WriteArchiveDeleter>;

std::expected<ReadArchive, std::string> open_zip(std::string_view bytes) {
  ReadArchive reader(archive_read_new());
  if (!reader) std::abort();
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return std::unexpected("the package is not a ZIP archive: " + std::string(archive_error_string(reader.get())));
  }
  return reader;
}

std::vector<std::string_view> parts_of(std::string_view name) {
  std::vector<std::string_view> parts;
  while (!name.empty()) {
    auto end = name.find('/');
    parts.push_back(name.substr(0, end));
    if (end == std::string_view::npos) break;
    name.remove_prefix(end + 1);
  }
  return parts;
}

bool is_contained_name(std::string_view name) {
  if (name.empty() || name.starts_with('/')) return false;
  for (auto part : parts_of(name)) {
    if (part == "..") return false;
  }
  return true;
}

// A link's target is resolved from the link's own folder, whose depth counts its names.
bool is_contained_link(std::string_view link_name, std::string_view target) {
  auto link_parts = parts_of(link_name);
  std::size_t depth = 0;
  for (std::size_t i = 0; i + 1 < link_parts.size(); ++i) {
    if (!link_parts[i].empty() && link_parts[i] != ".") ++depth;
  }
  return platform::link_target_stays_inside(depth, target);
}

std::expected<ArchiveEntry, std::string> checked_entry(archive_entry* entry) {
  const char* raw_name = archive_entry_pathname(entry);
  std::string name = raw_name != nullptr ? raw_name : "";
  if (!is_contained_name(name)) return std::unexpected("the package has an entry outside its folder: " + name);

  const char* hardlink = archive_entry_hardlink(entry);
  if (hardlink != nullptr && !is_contained_name(hardlink)) {
    return std::unexpected("the package links " + name + " to a file outside its folder");
  }
  auto type = archive_entry_filetype(entry);
  if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    if (target == nullptr || !is_contained_link(name, target)) {
      return std::unexpected("the package links " + name + " to a place outside its folder");
    }
  } else if (type != AE_IFREG && type != AE_IFDIR) {
    return std::unexpected("the package has an entry that is no file, folder or link: " + name);
  }
  return ArchiveEntry{name, type == AE_IFREG && hardlink == nullptr};
}

// Reads every entry's header without writing, so a refused archive leaves no trace.
std::expected<std::vector<ArchiveEntry>, std::string> checked_entries(std::string_view archive_bytes) {
  auto reader = open_zip(archive_bytes);
  if (!reader) return std::unexpected(reader.error());
  std::vector<ArchiveEntry> entries;
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(reader->get(), &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
    auto checked = checked_entry(entry);
    if (!checked) return std::unexpected(checked.error());
    entries.push_back(std::move(*checked));
  }
  if (status != ARCHIVE_EOF) {
    return std::unexpected("the package's ZIP archive is damaged: " + std::string(archive_error_string(reader->get())));
  }
  return entries;
}

std::expected<void, std::string> copy_data(archive* reader, archive* writer) {
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return {};
    if (status < ARCHIVE_WARN) {
      return std::unexpected("the package's ZIP archive is damaged: " + std::string(archive_error_string(reader)));
    }
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
      return std::unexpected("cannot unpack the package: " + std::string(archive_error_string(writer)));
    }
  }
}

// Joined as text: path's operator/ would let an absolute name replace the folder.
std::string inside(const fs::path& folder, const char* name) { return folder.string() + "/" + name; }

std::expected<void, std::string> extract_all(std::string_view archive_bytes, const fs::path& folder) {
  auto reader = open_zip(archive_bytes);
  if (!reader) return std::unexpected(reader.error());
  WriteArchive writer(archive_write_disk_new());
  if (!writer) std::abort();
  // Names are made absolute below, so the absolute-name refusal would refuse them all;
  // the check pass has refused absolute names already.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(reader->get(), &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
    archive_entry_set_pathname(entry, inside(folder, archive_entry_pathname(entry)).c_str());
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      archive_entry_set_hardlink(entry, inside(folder, hardlink).c_str());
    }
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
      return std::unexpected("cannot unpack the package: " + std::string(archive_error_string(writer.get())));
    }
    auto copied = copy_data(reader->get(), writer.get());
    if (!copied) return copied;
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      return std::unexpected("cannot unpack the package: " + std::string(archive_error_string(writer.get())));
    }
  }
  if (status != ARCHIVE_EOF) {
    return std::unexpected("the package's ZIP archive is damaged: " + std::string(archive_error_string(reader->get())));
  }
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
    return std::unexpected("cannot unpack the package: " + std::string(archive_error_string(writer.get())));
  }
  return {};
}

std::expected<std::string, std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return std::unexpected("cannot read " + path.string());
  return content;
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return std::unexpected(system_error_text("cannot write", path, errno));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Writes the new file completely before it takes the target's name, so a crash at any
// moment leaves either the old launcher or the new one, never a torn file.
std::expected<void, std::string> write_durably(int fd, std::string_view content, const fs::path& path) {
  auto written = write_all(fd, content, path);
  if (!written) return written;
  if (::fchmod(fd, 0755) != 0) return std::unexpected(system_error_text("cannot make executable", path, errno));
  if (::fsync(fd) != 0) return std::unexpected(system_error_text("cannot flush", path, errno));
  return {};
}

}  // namespace

std::expected<ScratchFolder, std::string> ScratchFolder::create(const fs::path& parent) {
  std::string pattern = (parent / "kestovane-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(system_error_text("cannot create a folder in", parent, errno));
  }
  std::error_code error;
  fs::path real = fs::canonical(pattern, error);
  if (error) {
    fs::remove_all(pattern, error);
    return std::unexpected("cannot resolve the folder " + pattern);
  }
  return ScratchFolder(std::move(real));
}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::expected<std::vector<ArchiveEntry>, std::string> unpack_zip(std::string_view archive, const fs::path& folder) {
  auto entries = checked_entries(archive);
  if (!entries) return std::unexpected(entries.error());
  auto extracted = extract_all(archive, folder);
  if (!extracted) return std::unexpected(extracted.error());
  return entries;
}

std::optional<std::string> find_entry(const std::vector<ArchiveEntry>& entries, std::string_view file_name) {
  for (const auto& entry : entries) {
    if (entry.regular_file && fs::path(entry.name).filename() == file_name) return entry.name;
  }
  return std::nullopt;
}

std::expected<void, std::string> replace_executable(const fs::path& source, const fs::path& target) {
  auto content = read_whole_file(source);
  if (!content) return std::unexpected(content.error());

  fs::path folder = target.parent_path();
  std::string temporary = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) return std::unexpected(system_error_text("cannot create a file in", folder, errno));
  auto written = write_durably(fd, *content, temporary);
  if (::close(fd) != 0 && written) written = std::unexpected(system_error_text("cannot write", temporary, errno));
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    int code = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(system_error_text("cannot replace", target, code));
  }

  // The rename is done; flushing the folder only makes it survive a power cut sooner, so
  // a folder that cannot be flushed does not undo the update.
  int folder_fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (folder_fd >= 0) {
    ::fsync(folder_fd);
    ::close(folder_fd);
  }
  return {};
}

}  // namespace kestovane::updater
