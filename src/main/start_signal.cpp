/*
 * Implements the one-slot start channel: make_start_signal shares one Channel between a sender and
 * a receiver. try_send sets message_waiting under the mutex and wakes waiters. receive blocks
 * until a message is set or the sender count drops to zero. Destroying either end, or
 * move-assigning over it, releases it and updates the shared count or flags.
 */
#include "main/start_signal.hpp"

namespace kestovane {

StartSender::StartSender(std::shared_ptr<start_signal_detail::Channel> channel) : channel_(std::move(channel)) {
  std::lock_guard lock(channel_->mutex);
  ++channel_->senders;
}

StartSender& StartSender::operator=(StartSender&& other) noexcept {
  if (this != &other) {
    release();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

StartSender::~StartSender() { release(); }

void StartSender::release() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    --channel_->senders;
  }
  // The notify follows the count drop so that a receive waiting with no message wakes, sees zero
  // senders and returns Closed.
  channel_->changed.notify_all();
  channel_.reset();
}

std::optional<SendFailure> StartSender::try_send() {
  {
    std::lock_guard lock(channel_->mutex);
    if (!channel_->receiver_alive) return SendFailure::Closed;
    if (channel_->message_waiting) return SendFailure::Full;
    channel_->message_waiting = true;
  }
  channel_->changed.notify_all();
  return std::nullopt;
}

StartReceiver::StartReceiver(std::shared_ptr<start_signal_detail::Channel> channel) : channel_(std::move(channel)) {}

StartReceiver& StartReceiver::operator=(StartReceiver&& other) noexcept {
  if (this != &other) {
    release();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

StartReceiver::~StartReceiver() { release(); }

void StartReceiver::release() {
  if (!channel_) return;
  // Moving the pointer out first makes a second release do nothing; clearing message_waiting drops
  // a message nobody will take, and later sends report Closed.
  auto channel = std::move(channel_);
  std::lock_guard lock(channel->mutex);
  channel->receiver_alive = false;
  channel->message_waiting = false;
}

StartReceiver::Received StartReceiver::receive() {
  std::unique_lock lock(channel_->mutex);
  channel_->changed.wait(lock, [&] { return channel_->message_waiting || channel_->senders == 0; });
  // A waiting message wins over closure, so a sender that sent and was then destroyed still
  // delivers its message.
  if (!channel_->message_waiting) return Received::Closed;
  channel_->message_waiting = false;
  return Received::Message;
}

std::pair<StartSender, StartReceiver> make_start_signal() {
  auto channel = std::make_shared<start_signal_detail::Channel>();
  return {StartSender(channel), StartReceiver(channel)};
}

}  // namespace kestovane
