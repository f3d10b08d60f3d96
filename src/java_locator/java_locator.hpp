#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The search for a Java 8 x64 runtime already on the machine.
namespace kestovane {

enum class Architecture { X86, X64 };

// What the search knows of one Java installation.
struct JavaRelease {
  std::string version;
  std::string operating_system;
  Architecture architecture = Architecture::X86;

  bool operator==(const JavaRelease&) const = default;
};

// "x86" or "x64".
std::string_view architecture_display(Architecture architecture);
// JavaRelease { version: "...", operating_system: "...", architecture: X64 }
std::string debug_java_release(const JavaRelease& release);

// Candidate folders, in order: the launcher's runtime folder walked, JAVA_HOME, the parents
// of PATH entries that name a JDK or JRE, the system's Java folder walked.
std::vector<std::filesystem::path> java_candidates();

// The parent folders of the PATH entries that contain "jdk" or "jre", without repeats.
std::vector<std::filesystem::path> java_dirs_from_path();

// Every folder at or below `root` whose name contains "jdk" or "jre", in walk order.
std::vector<std::filesystem::path> find_java_dirs(std::filesystem::path root);

// The release described by the folder's `release` file, or inferred from the folder's name
// when the file cannot be opened, read or is empty.
std::optional<JavaRelease> read_java_release(const std::filesystem::path& folder);

// A release guessed from a folder name such as jre1.8.0_202.
std::optional<JavaRelease> infer_java_release(const std::filesystem::path& folder);

// The first candidate that holds a Java 8 runtime for x64, exactly as it stood in the list.
std::optional<std::filesystem::path> find_java_runtime(std::vector<std::filesystem::path> candidates);

// The Java VM library (libjvm.so) under a Java home, from the folders where runtimes keep it.
std::optional<std::filesystem::path> find_jvm_library(const std::filesystem::path& java_home);

}  // namespace kestovane
