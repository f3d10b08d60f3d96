/*
 * Owns one file descriptor and closes it when destroyed or reset. Moves hand the number over and
 * leave -1 behind, so each descriptor is closed once.
 */
#pragma once

#include <unistd.h>

#include <utility>

namespace kestovane::platform {

// An open file descriptor, closed with the object; -1 holds none.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
  }

  int get() const { return descriptor_; }
  explicit operator bool() const { return descriptor_ >= 0; }
  // release gives the number to the caller, who must close it from then on; the object holds none.
  int release() { return std::exchange(descriptor_, -1); }
  void reset() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
  }

 private:
  int descriptor_ = -1;
};

}  // namespace kestovane::platform
