/*
 * Tests build_class_path, which keeps only the listed paths that end in exactly ".jar"
 * (case-sensitive), are relative, stay inside the loader directory and contain no ':'. It logs one
 * "Libraries:" record of the kept paths. Kept paths are prefixed with the loader directory and
 * joined in list order, each followed by ':'.
 */
#include <gtest/gtest.h>

#include "main/run_loader.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace kestovane {
namespace {

TEST(BuildClassPath, TakesJarEntriesInsideTheLoaderDirectoryInListOrder) {
  testing::TempDir home;
  // With HOME set and XDG_DATA_HOME unset, the loader directory is taken under HOME's
  // .local/share.
  testing::ScopedEnv home_variable("HOME", home.path().string());
  testing::ScopedEnv data_variable("XDG_DATA_HOME", std::nullopt);
  std::string loader = (home.path() / ".local/share/.Kestovane/loader").string();

  struct Case {
    std::vector<std::string> paths;
    std::string libraries_record;
    std::string class_path;
  };
  const std::vector<Case> cases{
      {{}, "Libraries: []", ""},
      {{"assets/data/readme.txt", "assets/x.gz"}, "Libraries: []", ""},
      {{"assets/b.jar", "assets/a.jar"}, R"(Libraries: ["assets/b.jar", "assets/a.jar"])",
       loader + "/assets/b.jar:" + loader + "/assets/a.jar:"},
      {{"assets/A.JAR", "assets/a.jar.bak", "jar", ".jar"}, R"(Libraries: [".jar"])", loader + "/.jar:"},
      {{"../outside.jar", "/etc/absolute.jar", "assets/../../up.jar", "assets/in.jar"},
       R"(Libraries: ["assets/in.jar"])", loader + "/assets/in.jar:"},
      {{"ab:/tmp/injected.jar", "assets/in.jar"}, R"(Libraries: ["assets/in.jar"])", loader + "/assets/in.jar:"},
  };
  for (const auto& c : cases) {
    std::vector<ResourceFile> kept;
    for (const auto& path : c.paths) kept.push_back({path, 0});
    testing::LogCapture capture;
    EXPECT_EQ(build_class_path(kept), c.class_path);
    // Exactly one record per call, even when nothing is kept.
    EXPECT_EQ(capture.messages("kestovane"), std::vector<std::string>{c.libraries_record});
  }
}

}  // namespace
}  // namespace kestovane
