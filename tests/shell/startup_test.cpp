/*
 * Checks main_routine, the launcher's start-up, against a fake ShellBuilder. It reads the log
 * level from the first argument, prints it as an "L: " line, registers logging, a command handler
 * and a setup hook in that order, then builds the shell and runs its loop. When build succeeds,
 * the setup hook starts the pipeline on a thread of its own with a loader state that the command
 * handler shares. When build fails, the cause is logged, start_game is set, no pipeline starts,
 * and the status is still zero.
 */
#include "main/startup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/log_capture.hpp"
#include "support/recording_shell.hpp"

namespace kestovane {
namespace {

using testing::LogCapture;
using testing::RecordingShell;

// Stands in for the window shell: records what start-up registers and in which order, and
// builds the way the GTK shell does (logging first, then the window, then the hook).
class FakeBuilder : public ShellBuilder {
 public:
  // When set, build() returns this text as its error after turning logging on, and the setup hook
  // is never called.
  std::optional<std::string> build_failure;
  std::vector<std::string> calls;
  CommandHandler handler;
  SetupHook setup;
  RecordingShell shell;
  // Handed to the setup hook by build(); the tests expect them back in the loader state's
  // saved_args.
  std::vector<std::string> shell_arguments;

  void register_logging(log::Level maximum) override {
    calls.push_back("logging " + std::string(log::level_name(maximum)));
    // The level is only stored here and takes effect in build(), as the GTK shell does it.
    level_ = maximum;
  }
  void register_command_handler(CommandHandler h) override {
    calls.push_back("commands");
    handler = std::move(h);
  }
  void register_setup(SetupHook hook) override {
    calls.push_back("setup");
    setup = std::move(hook);
  }
  std::expected<void, std::string> build() override {
    calls.push_back("build");
    // Activated before the failure check, so that start-up's fallback error record can pass the
    // level.
    log::activate(level_);
    if (build_failure) return std::unexpected(*build_failure);
    // The hook runs only on a successful build; this is where main_routine's pipeline gets
    // started.
    setup(shell, shell_arguments);
    return {};
  }
  // Only records the call and returns at once, so main_routine returns without an event loop.
  void run(RunEventCallback) override { calls.push_back("run"); }

  // Takes the answer through both layers of the handler's result. Tests call it only after
  // main_routine has registered the handler.
  nlohmann::json app_state() { return **handler("get_app_state", shell); }

 private:
  // Off until register_logging sets a level.
  log::Level level_ = log::Level::Off;
};

// Lets a test wait for a pipeline started on another thread and see which thread ran it and which
// state it got.
struct PipelineRecorder {
  std::promise<std::pair<std::thread::id, LoaderStateHandle>> started;
  Pipeline pipeline() {
    // A promise takes one value only, so each recorder serves one run.
    return [this](Shell&, LoaderStateHandle state) { started.set_value({std::this_thread::get_id(), state}); };
  }
};

// Captures everything main_routine prints to standard output into *printed.
int run_main(std::vector<std::string> arguments, FakeBuilder& builder, Pipeline pipeline, std::string* printed) {
  ::testing::internal::CaptureStdout();
  int status = main_routine(arguments, builder, std::move(pipeline));
  *printed = ::testing::internal::GetCapturedStdout();
  return status;
}

TEST(Startup, PrintsTheLevelOfTheFirstArgumentOnly) {
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  };
  // Only an exact lower-case level name in the first argument counts. The last row shows that a
  // level in a later argument is ignored.
  const std::vector<Case> cases{
      {{"kestovane"}, "L: OFF\n"},
      {{"kestovane", "info"}, "L: INFO\n"},
      {{"kestovane", "trace", "more"}, "L: TRACE\n"},
      {{"kestovane", "INFO"}, "L: OFF\n"},
      {{"kestovane", "Info"}, "L: OFF\n"},
      {{"kestovane", "info "}, "L: OFF\n"},
      {{"kestovane", "--info"}, "L: OFF\n"},
      {{"kestovane", "x", "debug"}, "L: OFF\n"},
  };
  for (const Case& c : cases) {
    FakeBuilder builder;
    // A failing build keeps the pipeline from starting, so no thread outlives the row.
    builder.build_failure = "no display";
    std::string printed;
    run_main(c.arguments, builder, [](Shell&, LoaderStateHandle) {}, &printed);
    // The fallback's record follows on standard output when the level lets it through.
    EXPECT_EQ(printed.substr(0, printed.find('\n') + 1), c.line) << c.arguments.back();
    // build() activated the row's level for the whole process; resetting it keeps that level out
    // of the next row and test.
    log::activate(log::Level::Off);
  }
}

TEST(Startup, RegistersInOrderThenBuildsAndRunsTheLoop) {
  LogCapture capture(log::Level::Off);
  FakeBuilder builder;
  // Includes an empty argument, to show that empty strings are kept in saved_args, not dropped.
  builder.shell_arguments = {"info", "--extra", ""};
  PipelineRecorder recorder;
  std::string printed;

  EXPECT_EQ(run_main({"kestovane", "info", "--extra", ""}, builder, recorder.pipeline(), &printed), 0);

  EXPECT_EQ(builder.calls, (std::vector<std::string>{"logging INFO", "commands", "setup", "build", "run"}));
  auto started = recorder.started.get_future();
  // The pipeline runs on another thread; the wait is bounded so that a pipeline which never starts
  // fails the test instead of hanging it.
  ASSERT_EQ(started.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto [thread, state] = started.get();
  EXPECT_NE(thread, std::this_thread::get_id()) << "the pipeline runs on a thread of its own";
  // The state is shared with the pipeline thread, so it is read under its mutex.
  std::lock_guard lock(state->mutex);
  EXPECT_EQ(state->state.saved_args, (std::vector<std::string>{"info", "--extra", ""}));
  // start_game stays false until the page sends play.
  EXPECT_FALSE(state->state.start_game);
}

TEST(Startup, CommandHandlerAnswersFromTheSameState) {
  LogCapture capture(log::Level::Off);
  FakeBuilder builder;
  PipelineRecorder recorder;
  std::string printed;
  run_main({"kestovane"}, builder, recorder.pipeline(), &printed);
  auto [thread, state] = recorder.started.get_future().get();

  // nlohmann::json keeps object keys sorted, so this text is stable whatever order the state was
  // filled in.
  EXPECT_EQ(builder.app_state().dump(), R"({"critical_error":"","finished_loading":false,"start_game":false})");
  // play answers null and sets start_game in the same state object the pipeline received.
  EXPECT_EQ(builder.handler("play", builder.shell).value(), nlohmann::json(nullptr));
  EXPECT_TRUE(state->state.start_game);
  // Command names are exact: a different case is not found, and the error names the command as
  // given.
  auto unknown = builder.handler("Play", builder.shell);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "command Play not found");
}

TEST(Startup, FallbackLogsTheCauseSetsStartGameAndStartsNothing) {
  LogCapture capture(log::Level::Trace);
  FakeBuilder builder;
  builder.build_failure = "cannot open display: :99";
  bool pipeline_started = false;
  std::string printed;

  int status = run_main({"kestovane", "error"}, builder, [&](Shell&, LoaderStateHandle) { pipeline_started = true; },
                        &printed);

  EXPECT_EQ(status, 0);
  // Only the level line reaches standard output; the error record goes to the capture.
  EXPECT_EQ(printed, "L: ERROR\n");
  EXPECT_EQ(capture.records(), (std::vector<std::string>{
                                   "[ERROR][kestovane] Error starting app, starting with a fallback: "
                                   "cannot open display: :99"}));
  // No "run" call: after a failed build, start-up falls back without the event loop.
  EXPECT_EQ(builder.calls, (std::vector<std::string>{"logging ERROR", "commands", "setup", "build"}));
  EXPECT_FALSE(pipeline_started);
  // The handler was registered before build, so it still answers, with start_game already set.
  EXPECT_TRUE(builder.app_state().at("start_game"));
}

TEST(Startup, FallbackWithLoggingOffLeavesOnlyTheLevelLine) {
  LogCapture capture(log::Level::Trace);
  FakeBuilder builder;
  builder.build_failure = "cannot open display";
  std::string printed;
  EXPECT_EQ(run_main({"kestovane"}, builder, [](Shell&, LoaderStateHandle) {}, &printed), 0);
  // The level from the arguments decides, so with no level argument nothing is recorded even
  // though the capture would take every level.
  EXPECT_EQ(printed, "L: OFF\n");
  EXPECT_TRUE(capture.records().empty());
}

}  // namespace
}  // namespace kestovane
