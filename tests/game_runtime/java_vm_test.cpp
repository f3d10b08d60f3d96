/*
 * Starts a real Java VM through start_java_vm and start_game_runtime, each call made on a worker
 * thread by on_worker_thread, and checks the VM's state with the JNI helpers from
 * jvm_test_support. Game packs are either the unscrambled sample game or archives built in memory
 * with ZipWriter. The cases cover a full sample run that writes a record file, class-path order,
 * an unknown VM option, a main frame that throws or is missing, and packs too large for the heap
 * or for a Java array.
 */
#include <sys/mman.h>

#include <gtest/gtest.h>

#include "game_runtime/game_runtime.hpp"
#include "game_runtime/java_vm.hpp"
#include "game_runtime/jvm_test_support.hpp"
#include "main/game_pack.hpp"
#include "support/temp_dir.hpp"

// Each test here creates the process's one Java VM, so each runs as a process of its own.
namespace kestovane {
namespace {

using testing::on_worker_thread;

// current_thread_attached looks up the same library, already loaded, to find the VM.
const std::filesystem::path libjvm = KESTOVANE_TEST_LIBJVM;

// Holds only the src/ folder entry and the compiled src/Jframe.class, which is expected to refuse
// version 10.0.
std::vector<std::uint8_t> throwing_game_pack() {
  return testing::ZipWriter()
      .add("src/")
      .add("src/Jframe.class", testing::read_file(KESTOVANE_TEST_PACK_CLASSES "/src/Jframe.class"))
      .finish();
}

// Empty class path and version 10.0. result is written inside the thread, and on_worker_thread
// joins before it is read here.
std::expected<void, LoaderError> start_on_worker(std::span<const std::uint8_t> game_pack,
                                                 std::vector<std::string> arguments = {"-Xmx128m"}) {
  std::expected<void, LoaderError> result;
  on_worker_thread([&] { result = start_game_runtime(libjvm, "", arguments, game_pack, 10.0f); });
  return result;
}

TEST(StartGameRuntime, RunsTheSampleGameWithTheLauncherVersionAndDetaches) {
  testing::TempDir dir;
  auto record = dir.path() / "record.txt";
  std::string scrambled = testing::read_file(KESTOVANE_SAMPLE_GAME_SCRAMBLED);
  auto game_pack = unscramble_game_pack({scrambled.begin(), scrambled.end()});
  // "exit" is dropped by the option build. The record property names the file the sample game
  // writes to.
  std::vector<std::string> arguments{"-Xmx128m", "exit", "-Djava.awt.headless=true",
                                     "-Dkestovane.sample.record=" + record.string()};
  std::string class_path = std::string(KESTOVANE_TEST_CLASSPATH_JAR) + ":";

  std::expected<void, LoaderError> result;
  // Starts true, so a thread that never reaches the check leaves the expectation below failing.
  bool attached_afterwards = true;
  on_worker_thread([&] {
    result = start_game_runtime(libjvm, class_path, arguments, game_pack, 10.0f);
    // Checked on the same thread right after the start returns, so it shows the runtime detached
    // that thread.
    attached_afterwards = testing::current_thread_attached();
  });

  ASSERT_TRUE(result) << result.error().debug();
  // "10.0" is the version passed above, written back by the game.
  EXPECT_EQ(testing::read_file(record), "10.0\nHello from the Kestovane sample game\n");
  EXPECT_FALSE(attached_afterwards);
}

TEST(StartJavaVm, PutsTheClassPathOfTwoJarsLastAndAttachesThisThread) {
  on_worker_thread([] {
    // The configured class path comes first and the launcher's is appended, so the launcher's must
    // be the value the VM reports.
    auto started = start_java_vm(libjvm, "/x/first.jar:/x/second.jar:", {"-Djava.class.path=/elsewhere.jar", "-Xmx64m"});
    // An ASSERT inside the lambda ends only the lambda, not the test.
    ASSERT_TRUE(started) << started.error().debug();
    // A later -D wins in the VM, so this shows which option came last.
    EXPECT_EQ(testing::system_property(started->attachment.env(), "java.class.path"), "/x/first.jar:/x/second.jar:");
    // The attachment detaches when it is destroyed; until then this thread stays attached.
    EXPECT_TRUE(started->attachment.detaches_at_end());
    EXPECT_TRUE(testing::current_thread_attached());
  });
}

TEST(StartJavaVm, AnOptionTheVmDoesNotKnowIsAStartupError) {
  std::optional<LoaderError> error;
  on_worker_thread([&] {
    auto started = start_java_vm(libjvm, "", {"-Xmx64m", "-Xkestovane-no-such-option"});
    // The error is copied out because started ends with the lambda.
    if (!started) error = started.error();
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), LoaderErrorKind::JVMStartupError);
  const auto& cause = std::get<JvmStartupError>(error->cause());
  EXPECT_EQ(cause.kind, JvmStartupError::Kind::CreateFailed);
  EXPECT_NE(cause.jni_result, JNI_OK);
}

TEST(StartGameRuntime, AThrowingMainFrameIsPrintedAndTheStartStillSucceeds) {
  auto game_pack = throwing_game_pack();
  std::expected<void, LoaderError> result;
  // The Java exception only reaches standard error; the start itself still reports success.
  std::string printed = testing::captured_stderr([&] { result = start_on_worker(game_pack); });
  ASSERT_TRUE(result) << result.error().debug();
  EXPECT_NE(printed.find("java.lang.reflect.InvocationTargetException"), std::string::npos) << printed;
  EXPECT_NE(printed.find("the main frame refuses version 10.0"), std::string::npos) << printed;
}

TEST(StartGameRuntime, AnEmptyGamePackStartsAndPrintsTheMissingMainFrame) {
  std::expected<void, LoaderError> result;
  // An empty pack has no src.Jframe, so the class lookup fails and a NullPointerException follows.
  std::string printed = testing::captured_stderr([&] { result = start_on_worker({}); });
  ASSERT_TRUE(result) << result.error().debug();
  EXPECT_NE(printed.find("java.lang.ClassNotFoundException: src.Jframe"), std::string::npos) << printed;
  EXPECT_NE(printed.find("java.lang.NullPointerException"), std::string::npos) << printed;
}

// The OutOfMemoryError stays pending; the VM reports it itself when the thread detaches.
TEST(StartGameRuntime, APackTheHeapCannotHoldFailsAtTheBufferArray) {
  // 96 MiB of zeros cannot fit a 32 MiB heap, so NewByteArray leaves an OutOfMemoryError pending.
  std::vector<std::uint8_t> game_pack(96u << 20);
  auto result = start_on_worker(game_pack, {"-Xmx32m"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), LoaderErrorKind::JVMBootstrapError);
  EXPECT_EQ(result.error().source(), "Failed to instantiate buffer array.");
  const auto& cause = std::get<JniError>(result.error().cause());
  EXPECT_EQ(cause.kind, JniError::Kind::PendingException);
  EXPECT_EQ(cause.call, "NewByteArray");
}

TEST(StartGameRuntime, APackTooLongForAJavaArrayFailsBeforeNewByteArray) {
  // Address space only: the pages are never touched, so nothing is really allocated.
  constexpr std::size_t length = std::size_t{1} << 31;
  // MAP_NORESERVE reserves no swap for the 2 GiB region.
  void* pages = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  auto result = start_on_worker(std::span(static_cast<const std::uint8_t*>(pages), length));
  ::munmap(pages, length);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().source(), "Failed to instantiate buffer array.");
  EXPECT_EQ(std::get<JniError>(result.error().cause()).kind, JniError::Kind::Other);
}

}  // namespace
}  // namespace kestovane
