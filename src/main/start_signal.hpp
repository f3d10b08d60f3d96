#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kestovane {

// A channel of capacity 1 carrying empty messages, from `play` to the loading pipeline.
namespace start_signal_detail {
struct Channel {
  std::mutex mutex;
  std::condition_variable changed;
  bool message_waiting = false;
  bool receiver_alive = true;
  int senders = 0;
};
}  // namespace start_signal_detail

enum class SendFailure { Full, Closed };

// "no available capacity" or "channel closed".
inline const char* send_failure_text(SendFailure failure) {
  return failure == SendFailure::Full ? "no available capacity" : "channel closed";
}

class StartSender {
 public:
  explicit StartSender(std::shared_ptr<start_signal_detail::Channel> channel);
  StartSender(StartSender&& other) noexcept = default;
  StartSender& operator=(StartSender&& other) noexcept;
  StartSender(const StartSender&) = delete;
  StartSender& operator=(const StartSender&) = delete;
  ~StartSender();

  // Places one message without waiting; fails when one is waiting already or the
  // receiving end is gone.
  std::optional<SendFailure> try_send();

 private:
  void release();
  std::shared_ptr<start_signal_detail::Channel> channel_;
};

class StartReceiver {
 public:
  explicit StartReceiver(std::shared_ptr<start_signal_detail::Channel> channel);
  StartReceiver(StartReceiver&& other) noexcept = default;
  StartReceiver& operator=(StartReceiver&& other) noexcept;
  StartReceiver(const StartReceiver&) = delete;
  StartReceiver& operator=(const StartReceiver&) = delete;
  ~StartReceiver();

  enum class Received { Message, Closed };
  // Waits for the next message, or for the channel to close (no sender left, nothing buffered).
  Received receive();

 private:
  void release();
  std::shared_ptr<start_signal_detail::Channel> channel_;
};

std::pair<StartSender, StartReceiver> make_start_signal();

}  // namespace kestovane
