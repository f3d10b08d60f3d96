/*
 * Checks how read_java_release parses a Java folder's release file, which errors it logs before
 * falling back to inferring a release from the folder name, how infer_java_release reads folder
 * names, and how debug_java_release prints a release. The parsing cases run in folders named
 * jre1.8.0_202, and the release inferred from that name differs from every expected value. Each
 * parsing case must log nothing, and each failure case must log exactly one error and return the
 * inferred release.
 */
#include <gmock/gmock.h>

#include "java_locator/java_locator.hpp"
#include "locator_fixture.hpp"
#include "support/hostile_files.hpp"
#include "support/log_capture.hpp"

namespace kestovane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Builds an expected JavaRelease with its fields in the order version, operating system,
// architecture.
JavaRelease release(std::string version, std::string operating_system, Architecture architecture) {
  return JavaRelease{std::move(version), std::move(operating_system), architecture};
}

class ReleaseFile : public testing::LocatorTest {};

TEST_F(ReleaseFile, IsReadLineByLine) {
  struct Case {
    std::string name;
    std::string content;
    std::optional<JavaRelease> expected;
  };
  const auto X64 = Architecture::X64;
  const auto X86 = Architecture::X86;
  // The table fixes the parser's rules. A key counts only at the start of a line and in upper
  // case, and the value ends at a second '='. Every quote is dropped, and a later line replaces an
  // earlier one, even with an empty value. OS_ARCH i586 or no OS_ARCH gives X86, while amd64,
  // x86_64 and 64 give X64. A missing OS_NAME or an empty JAVA_VERSION gives none, and a file of
  // exactly 1 MiB is still read.
  const std::vector<Case> cases{
      {"crlf", "JAVA_VERSION=\"1.8.0_202\"\r\nOS_NAME=\"Windows\"\r\nOS_ARCH=\"amd64\"\r\n",
       release("1.8.0_202", "Windows", X64)},
      {"i586", "JAVA_VERSION=\"1.8.0_202\"\nOS_NAME=\"Windows\"\nOS_ARCH=\"i586\"", release("1.8.0_202", "Windows", X86)},
      {"no arch", "JAVA_VERSION=\"1.8.0_202\"\nOS_NAME=\"Linux\"\n", release("1.8.0_202", "Linux", X86)},
      {"second equals", "JAVA_VERSION=\"1.8.0=x\"\nOS_NAME=Linux\nOS_ARCH=x86_64", release("1.8.0", "Linux", X64)},
      {"quotes inside", "JAVA_VERSION=1\".8\".0\nOS_NAME=\"\"Li\"nux\"", release("1.8.0", "Linux", X86)},
      {"later line wins", "JAVA_VERSION=\"11\"\nOS_NAME=\"Linux\"\nJAVA_VERSION=\"1.8.0_66\"\n",
       release("1.8.0_66", "Linux", X86)},
      {"later empty wins", "JAVA_VERSION=\"1.8.0_202\"\nOS_NAME=\"Linux\"\nJAVA_VERSION=\n", std::nullopt},
      {"no os name", "JAVA_VERSION=\"1.8.0_202\"\nOS_ARCH=\"amd64\"\n", std::nullopt},
      {"key must open the line", " JAVA_VERSION=\"1.8.0\"\njava_version=1.8.0\nOS_NAME=Linux\n", std::nullopt},
      {"comments and others", "# JAVA_VERSION=9\nIMPLEMENTOR=\"x\"\nJAVA_VERSION=\"1.8.0\"\nOS_NAME=L\nOS_ARCH=\"64\"",
       release("1.8.0", "L", X64)},
      {"one empty line", "\n", std::nullopt},
      {"exactly 1 MiB", java8() + std::string((1 << 20) - java8().size(), '#'), release("1.8.0_202", "Linux", X64)},
  };
  for (const auto& [name, content, expected] : cases) {
    // The folder's name would infer a release, so a wrong fall-back to inference shows.
    auto folder = make_java(temp.path() / name / "jre1.8.0_202", content);
    // Capture starts after the file is written, so only records from the read are checked.
    testing::LogCapture capture;
    EXPECT_EQ(read_java_release(folder), expected) << name;
    EXPECT_THAT(capture.records(), IsEmpty()) << name;
  }
}

TEST_F(ReleaseFile, AFileThatCannotBeUsedIsLoggedAndTheNameInferred) {
  struct Case {
    std::string name;
    std::optional<std::string> content;  // none: no file; "/": a folder in its place
    std::string record;
    std::uint64_t sparse_size = 0;  // instead of the content, a file of this size that is all hole
  };
  // The file one byte over 1 MiB and the sparse 1 TiB file are both expected to give this same
  // record.
  const std::string too_large = "Error: Could not read release file at {}, error: File too large (os error 27)";
  const std::vector<Case> cases{
      {"missing", std::nullopt, "Error: Could not open release file at {}, error: No such file or directory (os error 2)"},
      {"folder", "/", "Error: Could not read release file at {}, error: Is a directory (os error 21)"},
      {"not utf-8", "JAVA_VERSION=\"1.8.0_202\xff\"\nOS_NAME=\"Linux\"\n",
       "Error: Could not read release file at {}, error: stream did not contain valid UTF-8"},
      {"empty", "", "The release file at {} is empty"},
      {"one byte past 1 MiB", java8() + std::string((1 << 20) + 1 - java8().size(), '#'), too_large},
      {"sparse 1 TiB", std::nullopt, too_large, std::uint64_t{1} << 40},
  };
  for (const auto& [name, content, record, sparse_size] : cases) {
    auto folder = make_java(temp.path() / name / "jre1.8.0_202", content == "/" ? std::nullopt : content);
    // A directory takes the release file's place, so the expected record is a read failure rather
    // than an open failure.
    if (content == "/") std::filesystem::create_directory(folder / "release");
    if (sparse_size != 0) testing::make_sparse_file(folder / "release", sparse_size);
    testing::LogCapture capture;

    // Every failure yields the release inferred from jre1.8.0_202: version 1.8, system unknown,
    // X64.
    EXPECT_EQ(read_java_release(folder), release("1.8", "unknown", Architecture::X64)) << name;
    std::string message = record;
    // Each record holds one {}, which stands for the release file's path.
    message.replace(message.find("{}"), 2, (folder / "release").string());
    EXPECT_THAT(capture.records(),
                ElementsAre("[ERROR][kestovane::java_locator] " + message + " - inferring Java Version..."))
        << name;
  }
}

// Inference accepts jre or jdk in either case directly followed by the version, even with a
// trailing slash, and picks X86 when the name holds X86 or 32. Names such as openjdk-1.8.0 or
// jdk-11, a trailing .. and the root give none.
TEST(Inference, ReadsTheFolderName) {
  struct Case {
    std::filesystem::path folder;
    std::optional<Architecture> architecture;  // of the release "1.8", "unknown"; none: no release
  };
  const std::vector<Case> cases{
      {"/Java/jre1.8.0_202", Architecture::X64},
      {"/Java/jre1.8.0_202/", Architecture::X64},
      {"/Java/JRE1.8.0_202", Architecture::X64},
      {"/Java/jdk1.8.0_321", Architecture::X86},  // "32" in the update number
      {"/Java/jre1.8.0_202-X86", Architecture::X86},
      {"/Java/openjdk-1.8.0", std::nullopt},
      {"/Java/OpenJDK-1.8.0", std::nullopt},
      {"/Java/jdk-11", std::nullopt},
      {"/Java/jdk1.8.0_202/..", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& [folder, architecture] : cases) {
    auto inferred = infer_java_release(folder);
    if (!architecture) {
      EXPECT_EQ(inferred, std::nullopt) << folder;
      continue;
    }
    EXPECT_EQ(inferred, release("1.8", "unknown", *architecture)) << folder;
  }
}

TEST(ReleaseDebugForm, QuotesAndEscapesItsTexts) {
  // Texts are quoted, with inner quotes and tabs escaped, and the architecture is printed bare.
  EXPECT_EQ(debug_java_release(release("1.8.0_202", "Win\"dows\t", Architecture::X64)),
            R"(JavaRelease { version: "1.8.0_202", operating_system: "Win\"dows\t", architecture: X64 })");
}

}  // namespace
}  // namespace kestovane
