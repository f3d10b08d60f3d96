#include "shell/updater/package.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "archive_unpack/archive_unpack.hpp"
#include "log/debug_form.hpp"
#include "log/split.hpp"
#include "platform/files.hpp"

namespace kestovane::updater {
namespace {

namespace fs = std::filesystem;

std::string system_error_text(std::string_view what, const fs::path& path, int code) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(code);
}

// More than any launcher holds; an unpacked file may declare any size at all.
constexpr std::size_t max_launcher_size = std::size_t{256} << 20;

std::expected<std::string, std::string> read_whole_file(const fs::path& path) {
  auto file = platform::ReadableFile::open(path);
  auto content = file ? file->read_all(max_launcher_size) : std::unexpected(file.error());
  if (!content) return std::unexpected(system_error_text("cannot read", path, content.error().value()));
  return std::move(*content);
}

#if defined(__x86_64__)
constexpr std::uint16_t this_machine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t this_machine = EM_AARCH64;
#else
#error "no ELF machine number is known for this processor"
#endif
constexpr unsigned char this_byte_order = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

std::uint16_t half_at(std::string_view content, std::size_t offset) {
  std::uint16_t value = 0;
  std::memcpy(&value, content.data() + offset, sizeof value);
  return value;
}

// What keeps this machine's kernel from starting `content` as a program, if anything. A
// signed package may still carry a launcher that cannot run here; once it is renamed over the
// old one, the restart fails and nothing is left to start.
std::optional<std::string> not_runnable_here(std::string_view content) {
  if (content.empty()) return "the file is empty";
  if (!content.starts_with(ELFMAG)) return "it is no ELF file";
  if (content.size() < sizeof(Elf64_Ehdr)) return "its ELF header is cut short";
  if (content[EI_CLASS] != ELFCLASS64) return "it is no 64-bit ELF file";
  if (static_cast<unsigned char>(content[EI_DATA]) != this_byte_order) return "its byte order is not this machine's";
  std::uint16_t machine = half_at(content, offsetof(Elf64_Ehdr, e_machine));
  if (machine != this_machine) return fmt::format("it is made for ELF machine {}", machine);
  std::uint16_t type = half_at(content, offsetof(Elf64_Ehdr, e_type));
  if (type != ET_EXEC && type != ET_DYN) return fmt::format("its ELF type {} is no program", type);
  return std::nullopt;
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

// The first path that two entries name, as the unpack reads names: doubled separators and
// "." names do not count. The folder itself ("./") writes nothing and may stand anywhere.
std::optional<std::string> repeated_path(const std::vector<ArchiveEntry>& entries) {
  std::set<std::vector<std::string_view>> seen;
  for (const auto& entry : entries) {
    std::vector<std::string_view> path = path_segments(entry.name);
    if (!path.empty() && !seen.insert(std::move(path)).second) return entry.name;
  }
  return std::nullopt;
}

}  // namespace

std::expected<ScratchFolder, std::string> ScratchFolder::create(const fs::path& parent) {
  std::string pattern = (parent / "kestovane-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(system_error_text("cannot create a folder in", parent, errno));
  }
  return ScratchFolder(std::move(pattern));
}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::expected<std::vector<ArchiveEntry>, std::string> unpack_zip(std::string_view archive, const fs::path& folder) {
  // Every entry is checked before the first one is written, so a refused package leaves no trace.
  auto entries = list_archive(archive, ArchiveFormat::Zip);
  if (!entries) return std::unexpected("the package cannot be unpacked: " + entries.error().message());
  // The launcher is picked by its entry, but the disk keeps what the last entry of that
  // path wrote: only a package whose every path is written once installs what was picked.
  if (auto repeated = repeated_path(*entries)) {
    return std::unexpected("the package names " + debug_text(*repeated) + " twice");
  }
  auto unpacked = unpack_archive(archive, folder, ArchiveFormat::Zip);
  if (!unpacked) return std::unexpected("the package cannot be unpacked: " + unpacked.error().message());
  return std::move(*entries);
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
  if (auto reason = not_runnable_here(*content)) {
    return std::unexpected(source.filename().string() + " is not an executable for this machine: " + *reason);
  }

  fs::path folder = target.parent_path();
  std::string name = ".";
  name += target.filename().string();
  name += ".update-XXXXXX";
  std::string temporary = (folder / name).string();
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
