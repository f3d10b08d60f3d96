/*
 * Tests a start channel that holds one message. The first try_send fills it, and a second one
 * reports Full until receive takes the message. Once the receiver is destroyed, sends report
 * Closed. receive blocks until a message arrives from any thread, and returns Closed once no
 * sender is left.
 */
#include "main/start_signal.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace kestovane {
namespace {

TEST(StartSignal, HoldsOneMessageAndReportsFullAndClosed) {
  auto [sender, receiver] = make_start_signal();
  EXPECT_EQ(sender.try_send(), std::nullopt);
  EXPECT_EQ(sender.try_send(), SendFailure::Full);
  EXPECT_EQ(receiver.receive(), StartReceiver::Received::Message);
  EXPECT_EQ(sender.try_send(), std::nullopt);
  { StartReceiver gone = std::move(receiver); }
  // The receiver was moved into the inner block's local and destroyed at its end, so this send
  // finds no receiver, not a full slot.
  EXPECT_EQ(sender.try_send(), SendFailure::Closed);
  EXPECT_STREQ(send_failure_text(SendFailure::Full), "no available capacity");
  EXPECT_STREQ(send_failure_text(SendFailure::Closed), "channel closed");
}

TEST(StartSignal, ReceiveWaitsForAMessageFromAnotherThread) {
  auto [sender, receiver] = make_start_signal();
  std::thread presser([&sender] {
    // The delay makes it likely that receive is already blocked when the message is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sender.try_send();
  });
  EXPECT_EQ(receiver.receive(), StartReceiver::Received::Message);
  presser.join();
}

TEST(StartSignal, ReceiveEndsWhenNoSenderIsLeft) {
  auto [sender, receiver] = make_start_signal();
  // The sender is moved into the thread and destroyed there, so the receiver sees the close come
  // from another thread.
  std::thread dropper([moved = std::move(sender)]() mutable { StartSender gone = std::move(moved); });
  dropper.join();
  EXPECT_EQ(receiver.receive(), StartReceiver::Received::Closed);
}

}  // namespace
}  // namespace kestovane
