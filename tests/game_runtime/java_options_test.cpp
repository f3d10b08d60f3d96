#include <gtest/gtest.h>

#include "game_runtime/java_vm.hpp"
#include "support/log_capture.hpp"

namespace kestovane {
namespace {

using namespace std::string_literals;

struct OptionCase {
  const char* name;
  std::string class_path;
  std::vector<std::string> arguments;
  std::vector<std::string> expected;
};

TEST(BuildJvmOptions, PassesTheArgumentsInOrderWithTheClassPathLast) {
  std::string long_option = "-Dlong=" + std::string(2'000'000, 'x');
  const OptionCase cases[] = {
      {"the defaults and two libraries", "/l/a.jar:/l/b.jar:", {"-Xms350M", "-Xmx1G"},
       {"-Xms350M", "-Xmx1G", "-Djava.class.path=/l/a.jar:/l/b.jar:"}},
      {"hook names are left out, look-alikes passed", "",
       {"-Xss1m", "exit", "abort", "vfprintf", "exit ", "Exit", "-Dexit"},
       {"-Xss1m", "exit ", "Exit", "-Dexit"}},
      {"empty entries and a lone NUL are empty options", "", {"", "\0"s, "-Da"}, {"", "", "-Da"}},
      {"a NUL at the very end is the terminator", "", {"-Dx=1\0"s}, {"-Dx=1"}},
      {"a configured class path stays ahead of the launcher's", "/mine.jar:", {"-Djava.class.path=/other.jar"},
       {"-Djava.class.path=/other.jar", "-Djava.class.path=/mine.jar:"}},
      {"UTF-8 of any length passes unchanged", "/home/\xC5\x81ukasz/a.jar:", {"-Dplace=\xC4\xB2sselmeer", long_option},
       {"-Dplace=\xC4\xB2sselmeer", long_option, "-Djava.class.path=/home/\xC5\x81ukasz/a.jar:"}},
      {"nothing at all", "", {}, {}},
  };
  for (const auto& test : cases) {
    auto options = build_jvm_options(test.class_path, test.arguments);
    ASSERT_TRUE(options) << test.name << ": " << options.error().debug();
    EXPECT_EQ(*options, test.expected) << test.name;
  }
}

TEST(BuildJvmOptions, ANulInsideAnOptionFailsWithThatOption) {
  auto in_argument = build_jvm_options("", {"-Xmx1G", "-Da=\0b"s, "-Dlater"});
  ASSERT_FALSE(in_argument);
  EXPECT_EQ(in_argument.error().option, "-Da=\0b"s);

  auto in_class_path = build_jvm_options("/a\0b.jar:"s, {"-Xmx1G"});
  ASSERT_FALSE(in_class_path);
  EXPECT_EQ(in_class_path.error().option, "-Djava.class.path=/a\0b.jar:"s);
}

TEST(StartJavaVm, RejectsTheOptionsBeforeLoadingTheLibraryAndStillLogsThem) {
  testing::LogCapture capture;
  auto started = start_java_vm("/no/such/dir/libjvm.so", "/l/a.jar:", {"-Xmx1G", "a\0b"s});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), LoaderErrorKind::JVMArgumentBuildError);
  EXPECT_EQ(capture.records(),
            (std::vector<std::string>{
                R"([INFO][kestovane::game_runtime] JVM libjvm: "/no/such/dir/libjvm.so")",
                R"([DEBUG][kestovane::game_runtime] Initializing JVM with classpath: /l/a.jar: and arguments: ["-Xmx1G", "a\0b"])"}));
}

TEST(StartJavaVm, ALibraryThatIsNotThereIsAStartupError) {
  testing::LogCapture capture;
  auto started = start_java_vm("/no/such/dir/libjvm.so", "", {"exit"});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), LoaderErrorKind::JVMStartupError);
  const auto& cause = std::get<JvmStartupError>(started.error().cause());
  EXPECT_EQ(cause.kind, JvmStartupError::Kind::LoadLibrary);
  EXPECT_EQ(cause.library, "/no/such/dir/libjvm.so");
  EXPECT_NE(cause.detail.find("No such file"), std::string::npos) << cause.detail;
  // No class path: no class-path line.
  EXPECT_EQ(capture.records().size(), 1u);
}

TEST(StartJavaVm, ALibraryWithoutTheEntryPointIsAStartupError) {
  auto started = start_java_vm(KESTOVANE_TEST_LIBZ, "", {});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), LoaderErrorKind::JVMStartupError);
  const auto& cause = std::get<JvmStartupError>(started.error().cause());
  EXPECT_EQ(cause.kind, JvmStartupError::Kind::MissingEntryPoint);
  EXPECT_EQ(cause.library, KESTOVANE_TEST_LIBZ);
  EXPECT_NE(cause.detail.find("JNI_CreateJavaVM"), std::string::npos) << cause.detail;
}

}  // namespace
}  // namespace kestovane
