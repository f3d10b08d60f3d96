/*
 * Tests how build_jvm_options turns a class path and configured arguments into the VM's option
 * strings, and how start_java_vm runs that build before it loads the VM library. The table cases
 * check several things: arguments keep their order, and a non-empty class path is appended last as
 * -Djava.class.path. Exact hook names are dropped, a trailing NUL is dropped while an inner NUL
 * fails with the whole option, and options are written in the given character set under a length
 * limit. The start_java_vm cases check the kind of each failure, and that the log lines are
 * written before the option build can fail.
 */
#include <gtest/gtest.h>

#include "game_runtime/java_vm.hpp"
#include "loader_config/loader_config.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace kestovane {
namespace {

using namespace std::string_literals;

// One table row: name labels a failure, and expected is the exact option vector, so order and
// count both matter.
struct OptionCase {
  const char* name;
  std::string class_path;
  std::vector<std::string> arguments;
  std::vector<std::string> expected;
};

TEST(BuildJvmOptions, PassesTheArgumentsInOrderWithTheClassPathLast) {
  // 2,000,000 bytes plus the 7-byte prefix. Under UTF-8 it is expected unchanged, while the
  // Latin-1 table below fails past 1,048,576 bytes.
  std::string long_option = "-Dlong=" + std::string(2'000'000, 'x');
  // An empty class path adds no class-path option at all. "\0"s is a one-byte string, so its
  // trailing-NUL rule leaves an empty option. Only the exact names exit, abort and vfprintf are
  // dropped; a trailing space, other case or a prefix keeps the option.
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
    auto options = build_jvm_options(test.class_path, test.arguments, "UTF-8");
    // The streamed message is evaluated only when the assertion fails, so error() is never called
    // on a value.
    ASSERT_TRUE(options) << test.name << ": " << options.error().debug();
    EXPECT_EQ(*options, test.expected) << test.name;
  }
}

// The error names the first bad option in full; the valid "-Dlater" after it is never reached in
// the report.
TEST(BuildJvmOptions, ANulInsideAnOptionFailsWithThatOption) {
  // The s suffix keeps the embedded NUL; a plain literal would end at it.
  auto in_argument = build_jvm_options("", {"-Xmx1G", "-Da=\0b"s, "-Dlater"}, "UTF-8");
  ASSERT_FALSE(in_argument);
  EXPECT_EQ(in_argument.error().option, "-Da=\0b"s);

  // The class path is checked as the assembled option, prefix included, and the NUL fails under
  // Latin-1 as it does under UTF-8.
  auto in_class_path = build_jvm_options("/a\0b.jar:"s, {"-Xmx1G"}, "ISO-8859-1");
  ASSERT_FALSE(in_class_path);
  EXPECT_EQ(in_class_path.error().option, "-Djava.class.path=/a\0b.jar:"s);
}

// The configuration keeps a NUL in a JVM option as it is; the option build applies its own
// rules to it.
TEST(BuildJvmOptions, TakesTheConfiguredOptionsWithTheirNuls) {
  auto config = decode_loader_configuration(R"([[], [], ["\u0000", "-Dx=1\u0000", ""], "1.8", "1.8"])");
  ASSERT_TRUE(config) << config.error();
  auto options = build_jvm_options("", config->jvm_arguments, "UTF-8");
  ASSERT_TRUE(options) << options.error().debug();
  EXPECT_EQ(*options, (std::vector<std::string>{"", "-Dx=1", ""}));

  auto inside = decode_loader_configuration(R"([[], [], ["-Xmx1G", "a\u0000b"], "1.8", "1.8"])");
  ASSERT_TRUE(inside) << inside.error();
  auto failed = build_jvm_options("", inside->jvm_arguments, "ISO-8859-1");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().option, "a\0b"s);
}

// A VM reads its options in the character set of the process's locale. Configured options
// are texts and are written in it; the class path names files by their bytes on disk, which
// the VM reads in that set and writes back in it to open them, so they pass unchanged when
// the set reads them, and fail otherwise.
TEST(BuildJvmOptions, WritesTheOptionsForTheLocalesCharacterSet) {
  // The name the C library reports for ASCII in the C locale.
  const std::string ascii = "ANSI_X3.4-1968";
  const std::string latin = "ISO-8859-1";
  const std::string home = "/home/h\xC3\xA4m\xC3\xB6/a.jar:";  // "hämö" in UTF-8
  // With the 7-byte "-Dlong=" prefix, the option is exactly 1,048,576 bytes; one byte more fails.
  const std::string limit(1'048'576 - 7, 'x');
  struct Case {
    std::string name;
    std::string charset;
    std::string class_path;
    std::vector<std::string> arguments;
    std::optional<std::vector<std::string>> expected;  // none: the build fails
    std::string failing_option = "";
  };
  // Configured texts are converted from UTF-8: under Latin-1, the two bytes C3 A9 become the
  // single byte E9. The class path is not converted, so it passes byte for byte when every byte is
  // readable in the set. An unknown set fails on the first option, "-Xmx1G".
  const std::vector<Case> cases{
      {"ASCII passes unchanged in ASCII", ascii, "/l/a.jar:", {"-Xmx1G"}, {{"-Xmx1G", "-Djava.class.path=/l/a.jar:"}}},
      {"a home folder that ASCII cannot read", ascii, home, {"-Xmx1G"}, std::nullopt,
       "-Djava.class.path=" + home},
      {"a configured text that ASCII cannot write", ascii, "", {"-Xmx1G", "-Dplace=\xC4\xB2sselmeer", "-Dlater"},
       std::nullopt, "-Dplace=\xC4\xB2sselmeer"},
      {"a configured text written in Latin-1", latin, "", {"-Dname=caf\xC3\xA9"}, {{"-Dname=caf\xE9"}}},
      {"a configured text that Latin-1 cannot write", latin, "", {"-Dname=\xC5\x81ukasz"}, std::nullopt,
       "-Dname=\xC5\x81ukasz"},
      {"a class path that Latin-1 reads goes byte for byte", latin, home, {},
       {{"-Djava.class.path=" + home}}},
      {"an option of the longest length", latin, "", {"-Dlong=" + limit}, {{"-Dlong=" + limit}}},
      {"an option beyond it", latin, "", {"-Dlong=" + limit + "x"}, std::nullopt, "-Dlong=" + limit + "x"},
      {"a character set the system does not know", "NO-SUCH-CHARSET", "", {"-Xmx1G"}, std::nullopt, "-Xmx1G"},
      {"UTF-8 takes the bytes as they are, even those that are no UTF-8", "UTF-8", "/l/\xFF.jar:",
       {"-Dname=caf\xC3\xA9"}, {{"-Dname=caf\xC3\xA9", "-Djava.class.path=/l/\xFF.jar:"}}},
  };
  for (const auto& c : cases) {
    // Adds the case name to every failure reported in this iteration.
    SCOPED_TRACE(c.name);
    auto options = build_jvm_options(c.class_path, c.arguments, c.charset);
    if (c.expected) {
      ASSERT_TRUE(options) << options.error().debug();
      EXPECT_EQ(*options, *c.expected);
      continue;
    }
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error().option, c.failing_option);
    // Each failure must also carry a readable reason, not only the option.
    EXPECT_FALSE(options.error().reason.empty());
  }
}

// A home folder "hämö" under LANG=C reached the VM as "h??m??", and the game's library was
// missing without an error. The locale comes from the environment, as the VM takes it.
TEST(StartJavaVm, ALocaleThatCannotCarryTheClassPathFailsBeforeTheLibraryLoads) {
  // LC_ALL and LC_CTYPE both override LANG for the character set, so both are unset to let LANG
  // alone decide.
  testing::ScopedEnv all("LC_ALL", std::nullopt);
  testing::ScopedEnv ctype("LC_CTYPE", std::nullopt);
  const std::string class_path = "/home/h\xC3\xA4m\xC3\xB6/lib.jar:";
  struct Case {
    std::string lang;
    LoaderErrorKind kind;
  };
  // C and POSIX give ASCII, which cannot read the UTF-8 bytes of the class path. C.UTF-8 passes
  // the build and then fails on the missing library.
  const std::vector<Case> cases{
      {"C", LoaderErrorKind::JVMArgumentBuildError},
      {"POSIX", LoaderErrorKind::JVMArgumentBuildError},
      {"C.UTF-8", LoaderErrorKind::JVMStartupError},  // the options pass; the library is not there
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    testing::ScopedEnv lang("LANG", c.lang);
    // A fresh capture per iteration, so records() holds only this case's lines.
    testing::LogCapture capture;
    auto started = start_java_vm("/no/such/dir/libjvm.so", class_path, {"-Xmx1G"});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind(), c.kind) << started.error().debug();
    // The debug line is still the last record when the build fails, so it is written before the
    // build.
    EXPECT_EQ(capture.records().back(), "[DEBUG][kestovane::game_runtime] Initializing JVM with classpath: " +
                                            class_path + " and arguments: [\"-Xmx1G\"]");
  }
}

// The library path does not exist, yet the error is an argument build error, which shows the build
// runs before the library is loaded.
TEST(StartJavaVm, RejectsTheOptionsBeforeLoadingTheLibraryAndStillLogsThem) {
  testing::LogCapture capture;
  auto started = start_java_vm("/no/such/dir/libjvm.so", "/l/a.jar:", {"-Xmx1G", "a\0b"s});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), LoaderErrorKind::JVMArgumentBuildError);
  // Exactly two records: the library line, then the debug line with the NUL shown escaped as \0.
  EXPECT_EQ(capture.records(),
            (std::vector<std::string>{
                R"([INFO][kestovane::game_runtime] JVM libjvm: "/no/such/dir/libjvm.so")",
                R"([DEBUG][kestovane::game_runtime] Initializing JVM with classpath: /l/a.jar: and arguments: ["-Xmx1G", "a\0b"])"}));
}

TEST(StartJavaVm, ALibraryThatIsNotThereIsAStartupError) {
  testing::LogCapture capture;
  // "exit" is a dropped hook name, so the build passes and the missing library is what fails.
  auto started = start_java_vm("/no/such/dir/libjvm.so", "", {"exit"});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind(), LoaderErrorKind::JVMStartupError);
  const auto& cause = std::get<JvmStartupError>(started.error().cause());
  EXPECT_EQ(cause.kind, JvmStartupError::Kind::LoadLibrary);
  EXPECT_EQ(cause.library, "/no/such/dir/libjvm.so");
  // The detail carries the system's loader message for the missing file.
  EXPECT_NE(cause.detail.find("No such file"), std::string::npos) << cause.detail;
  // No class path: no class-path line.
  EXPECT_EQ(capture.records().size(), 1u);
}

TEST(StartJavaVm, ALibraryWithoutTheEntryPointIsAStartupError) {
  // This library loads but has no JNI_CreateJavaVM, which gives the MissingEntryPoint kind rather
  // than LoadLibrary.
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
