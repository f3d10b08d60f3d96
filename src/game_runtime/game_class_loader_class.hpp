#pragma once

#include <cstdint>
#include <span>

namespace kestovane {

// The class file of bootstrap/GameClassLoader.java, compiled when the launcher is built.
std::span<const std::uint8_t> game_class_loader_class_file();

}  // namespace kestovane
