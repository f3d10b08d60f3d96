/*
 * Wraps a dlopen handle so the library's lifetime follows one owning object. load clears any
 * pending loader error and opens the file, and symbol looks names up through the handle. Moving
 * transfers the handle and nulls the source, the destructor closes whatever handle remains, and
 * keep_loaded drops the handle without closing it.
 */
#include "platform/dynamic_library.hpp"

#include <dlfcn.h>

#include <utility>

namespace kestovane::platform {
namespace {

std::string last_loader_error(const char* fallback) {
  const char* text = ::dlerror();
  return text != nullptr ? text : fallback;
}

}  // namespace

std::expected<DynamicLibrary, std::string> DynamicLibrary::load(const std::filesystem::path& path) {
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // dlerror was cleared just before, so its text here belongs to this open; the fallback covers a
  // loader that set none.
  if (handle == nullptr) return std::unexpected(last_loader_error("unknown error"));
  return DynamicLibrary(handle);
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

std::expected<void*, std::string> DynamicLibrary::symbol(const char* name) const {
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  // A symbol that resolves to null is of no use to a caller either.
  if (address == nullptr) return std::unexpected(last_loader_error("the symbol resolves to a null address"));
  return address;
}

void DynamicLibrary::keep_loaded() { handle_ = nullptr; }

}  // namespace kestovane::platform
