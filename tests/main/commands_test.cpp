/*
 * Tests the launcher's commands against a state made by make_loader_state. It covers
 * get_app_state's JSON, and play's log lines and start message across every loading and channel
 * state. It also covers a race between play and the loading pipeline, dispatch by exact name in
 * invoke_handler, and restart_or_exit with and without saved arguments. LogCapture collects log
 * records for exact comparison, and RecordingShell remembers restart arguments and fails on
 * request.
 */
#include "main/commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/log_capture.hpp"
#include "support/recording_shell.hpp"

namespace kestovane {
namespace {

using testing::LogCapture;
using testing::RecordingShell;

TEST(GetAppState, RightAfterStartHasSortedKeysAndFalseFlags) {
  auto shared = make_loader_state();
  // nlohmann's default object keeps keys sorted, so dump() can be compared as an exact string.
  EXPECT_EQ(get_app_state(*shared).dump(), R"({"critical_error":"","finished_loading":false,"start_game":false})");
  shared->state.critical_error = "boom";
  EXPECT_EQ(get_app_state(*shared).at("critical_error"), "boom");
}

// How the start channel is prepared before play: room for a message, one message already waiting,
// or the receiver dropped.
enum class Channel { Room, MessageWaiting, ReceiverGone };

struct PlayCase {
  std::string name;
  bool finished_loading;
  bool sender_present;
  Channel channel;
  // The exact log records expected, in order.
  std::vector<std::string> log;
  // Whether a start message is left for the receiver after play.
  bool message_waits_after;
};

// Every case expects a null reply and start_game set, even when loading is unfinished or sending
// fails. In "loaded, full", one message sent before play leaves no capacity, so play's send fails,
// yet that earlier message still waits.
TEST(Play, EveryOutcomeByState) {
  const std::vector<PlayCase> cases{
      {"not loaded", false, true, Channel::Room, {"[WARN][kestovane] Play Now: Game has not finished loading yet"},
       false},
      {"loaded, room", true, true, Channel::Room,
       {"[INFO][kestovane] Action: Play Now", "[INFO][kestovane] Starting the game"}, true},
      {"loaded, full", true, true, Channel::MessageWaiting,
       {"[INFO][kestovane] Action: Play Now", "[INFO][kestovane] Starting the game",
        "[ERROR][kestovane] Failed to send message to start the game: no available capacity"},
       true},
      {"loaded, closed", true, true, Channel::ReceiverGone,
       {"[INFO][kestovane] Action: Play Now", "[INFO][kestovane] Starting the game",
        "[ERROR][kestovane] Failed to send message to start the game: channel closed"},
       false},
      {"loaded, no sender", true, false, Channel::Room,
       {"[INFO][kestovane] Action: Play Now", "[ERROR][kestovane] Failed to get sender reference."}, false},
  };
  for (const auto& c : cases) {
    auto shared = make_loader_state();
    LoaderState& state = shared->state;
    state.finished_loading = c.finished_loading;
    // One earlier message is enough to leave play's send no capacity, as the "full" case's
    // expected error shows.
    if (c.channel == Channel::MessageWaiting) state.start_sender->try_send();
    if (c.channel == Channel::ReceiverGone) state.start_receiver.reset();
    // Moving out of an optional leaves the source engaged with a moved-from value, hence the reset
    // after it; the receiver is kept here to be read after play.
    std::optional<StartReceiver> receiver = std::move(state.start_receiver);
    state.start_receiver.reset();
    if (!c.sender_present) state.start_sender.reset();

    LogCapture capture;
    EXPECT_TRUE(play(*shared).is_null()) << c.name;
    EXPECT_EQ(capture.records(), c.log) << c.name;
    EXPECT_TRUE(state.start_game) << c.name;
    if (c.message_waits_after) {
      ASSERT_TRUE(receiver) << c.name;
      state.start_sender.reset();  // so that receive() cannot wait for ever
      EXPECT_EQ(receiver->receive(), StartReceiver::Received::Message) << c.name;
    }
  }
}

TEST(Play, BeforeLoadingIsSeenByALaterGetAppState) {
  auto shared = make_loader_state();
  LogCapture capture;
  play(*shared);
  EXPECT_EQ(get_app_state(*shared).dump(), R"({"critical_error":"","finished_loading":false,"start_game":true})");
}

// The pipeline's side of the hand-shake, as it finishes loading.
bool finish_loading(SharedLoaderState& shared) {
  // Takes the same mutex as play, so each side sees the other's change either wholly before or
  // wholly after its own.
  std::lock_guard lock(shared.mutex);
  shared.state.finished_loading = true;
  return shared.state.start_game;
}

TEST(Play, NoPressIsLostWhenLoadingFinishesAtTheSameTime) {
  // Logging is off, since only the channel and the returned flag are checked across the rounds.
  LogCapture capture(log::Level::Off);
  for (int round = 0; round < 2000; ++round) {
    auto shared = make_loader_state();
    std::atomic<bool> go{false};
    // Spinning on `go` starts play as close as possible to finish_loading, so the 2000 rounds meet
    // both orders.
    std::thread presser([&] {
      while (!go) {
      }
      play(*shared);
    });
    go = true;
    bool pipeline_saw_press = finish_loading(*shared);
    presser.join();

    std::optional<StartReceiver> receiver = std::move(shared->state.start_receiver);
    // Dropping the sender lets receive() return at once when play sent nothing.
    shared->state.start_sender.reset();
    bool message_waits = receiver->receive() == StartReceiver::Received::Message;
    // Exactly one side must act on the press: both would start the game twice, and neither would
    // lose the press.
    ASSERT_NE(pipeline_saw_press, message_waits) << "round " << round;
  }
}

TEST(InvokeHandler, RunsTheNamedCommandAndRejectsOthers) {
  auto shared = make_loader_state();
  RecordingShell shell;
  LogCapture capture;

  auto state = invoke_handler("get_app_state", *shared, shell);
  // The outer result says the command was found, the inner one holds its reply.
  ASSERT_TRUE(state && *state);
  EXPECT_EQ(state->value().at("start_game"), false);

  auto played = invoke_handler("play", *shared, shell);
  ASSERT_TRUE(played && *played);
  EXPECT_TRUE(played->value().is_null());
  EXPECT_TRUE(shared->state.start_game);

  // Names must match exactly: a different case, a trailing blank and an empty name are all
  // rejected, with the name quoted in the error.
  for (std::string name : {"Play", "get_app_state ", "log", ""}) {
    auto rejected = invoke_handler(name, *shared, shell);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error(), "command " + name + " not found");
  }
}

TEST(RestartOrExit, RepliesFalseWithoutSavedArguments) {
  auto shared = make_loader_state();
  RecordingShell shell;
  auto reply = restart_or_exit(*shared, shell);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, false);
  EXPECT_FALSE(shell.restarted_with());
}

TEST(RestartOrExit, RestartsWithExactlyTheSavedArguments) {
  auto shared = make_loader_state();
  RecordingShell shell;
  shared->state.saved_args = std::vector<std::string>{"debug", "--flag with blank"};
  EXPECT_FALSE(restart_or_exit(*shared, shell));  // no reply: the process would end here
  EXPECT_EQ(shell.restarted_with(), (std::vector<std::string>{"debug", "--flag with blank"}));

  // An empty saved list still restarts: whether saved_args is set decides, not its contents.
  shared->state.saved_args = std::vector<std::string>{};
  EXPECT_FALSE(restart_or_exit(*shared, shell));
  EXPECT_EQ(shell.restarted_with(), std::vector<std::string>{});
}

TEST(RestartOrExit, RepliesFalseAndLogsWhenTheNewProcessCannotStart) {
  auto shared = make_loader_state();
  RecordingShell shell;
  // The shell's failure text appears verbatim after the log line's fixed prefix, and the reply is
  // false instead of absent.
  shell.fail_restart("Permission denied");
  shared->state.saved_args = std::vector<std::string>{};
  LogCapture capture;
  auto reply = restart_or_exit(*shared, shell);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, false);
  EXPECT_EQ(capture.records(),
            std::vector<std::string>{"[ERROR][kestovane] Failed to restart the launcher: Permission denied"});
}

}  // namespace
}  // namespace kestovane
