// Two sides end the process at the same moment, as the launcher's main thread (its display
// went away, so Xlib calls exit) and the game (System.exit, from a thread of the Java VM)
// can:
//   ending_probe <first> <second> [held]
// Each side is one of:
//   display  exit(21) on the main thread;
//   game     exit(22) from a shared library loaded the way the Java VM is, on another thread;
//   loop     exit_process(23) on the main thread, as the launcher ends when its event loop ends;
//   again    exit(21) on the main thread, and an exit handler that calls exit(24);
//   none     a thread that does not end the process.
// With "held", the second side holds a lock while it ends that the first side's exit
// handler then needs, as Xlib's lock of a lost display is held by the thread that lost it.
//
// The exit handlers are arranged so that a second side that runs them while the first one
// does is caught in the act: the first side's newest handler waits until another thread has
// run the next one; that one waits until the first side has gone past it and freed the
// C library's block of handlers that both were working on.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/process.hpp"

namespace {

using namespace std::chrono_literals;

std::atomic<bool> first_is_ending{false};
std::atomic<std::thread::id> first_side;
std::atomic<bool> second_ran_a_handler{false};
std::atomic<bool> first_went_past{false};
std::atomic<bool> lock_is_held{false};
std::mutex held_lock;
bool end_again = false;
bool hold = false;

// Whether `flag` was set within `limit`.
bool wait_for(const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!flag && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  return flag;
}

void say(std::string_view text) { [[maybe_unused]] auto written = ::write(1, text.data(), text.size()); }

void last_handler() {
  say("the ending ran to its end\n");
  first_went_past = true;
  // Time for a second side to go wrong before the process is gone.
  if (second_ran_a_handler) std::this_thread::sleep_for(2s);
}

void second_newest_handler() {
  if (!first_is_ending || std::this_thread::get_id() == first_side.load()) return;
  second_ran_a_handler = true;
  wait_for(first_went_past, 2s);
}

void newest_handler() {
  if (end_again) std::exit(24);
  first_side = std::this_thread::get_id();
  first_is_ending = true;
  if (hold && wait_for(lock_is_held, 10s)) std::lock_guard wait_for_the_second_side(held_lock);
  wait_for(second_ran_a_handler, 300ms);
}

[[noreturn]] void exit_from_library(int code) {
  void* library = ::dlopen(KESTOVANE_ENDING_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  auto library_exit = library == nullptr ? nullptr : reinterpret_cast<void (*)(int)>(::dlsym(library, "library_exit"));
  if (library_exit == nullptr) std::abort();
  library_exit(code);
  std::abort();
}

[[noreturn]] void end_as(std::string_view side) {
  if (side == "game") exit_from_library(22);
  if (side == "loop") kestovane::platform::exit_process(23);
  end_again = side == "again";
  std::exit(21);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string_view first = argv[1];
  std::string_view second = argv[2];
  hold = argc > 3 && std::string_view(argv[3]) == "held";
  kestovane::platform::set_ending_limit(1000ms);

  // More handlers than one block of the C library holds, so that the newest ones live in a
  // block of their own that is freed once it has run.
  std::atexit(last_handler);
  for (int i = 0; i < 40; ++i) std::atexit(+[] {});
  std::atexit(second_newest_handler);
  std::atexit(newest_handler);

  bool thread_first = first == "game";
  std::string_view on_thread = thread_first ? first : second;
  std::string_view on_main = thread_first ? second : first;
  std::thread([=] {
    if (on_thread == "none") return;
    if (!thread_first) wait_for(first_is_ending, 10s);
    end_as(on_thread);
  }).detach();
  if (!thread_first) end_as(on_main);
  wait_for(first_is_ending, 10s);
  // Held until the process is gone.
  if (hold) held_lock.lock();
  lock_is_held = hold;
  end_as(on_main);
}
