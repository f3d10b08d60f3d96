/*
 * Test fixture that gives each Java locator test an isolated machine, plus helpers that lay out a
 * Java folder under its temporary root, with or without a release file.
 */
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/isolated_machine.hpp"

namespace kestovane::testing {

class LocatorTest : public ::testing::Test, public IsolatedMachine {
 protected:
  // A folder with a release file (none when `release` is absent).
  std::filesystem::path make_java(const std::filesystem::path& folder, std::optional<std::string> release) const {
    std::filesystem::create_directories(folder);
    // temp.write takes a path relative to temp.path(), so the release path is made relative to it
    // first.
    if (release) temp.write(std::filesystem::relative(folder / "release", temp.path()), *release);
    return folder;
  }

  static std::string java8(std::string_view arch = "amd64") {
    return "JAVA_VERSION=\"1.8.0_202\"\nOS_NAME=\"Linux\"\nOS_ARCH=\"" + std::string(arch) + "\"\n";
  }
};

}  // namespace kestovane::testing
