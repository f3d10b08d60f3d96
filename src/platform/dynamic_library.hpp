#pragma once

#include <expected>
#include <filesystem>
#include <string>

// Shared libraries loaded at run time.
namespace kestovane::platform {

// A loaded shared library; destroying it unloads the library unless keep_loaded() was called.
class DynamicLibrary {
 public:
  // Loads with every symbol bound at once and none added to the global namespace.
  // The error is the loader's own text.
  static std::expected<DynamicLibrary, std::string> load(const std::filesystem::path& path);

  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  ~DynamicLibrary();

  // The address of an exported symbol, or the loader's text (also for a null address).
  std::expected<void*, std::string> symbol(const char* name) const;

  // The library stays in the process until it ends, whatever happens to this object.
  void keep_loaded();

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace kestovane::platform
