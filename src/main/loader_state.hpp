#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/start_signal.hpp"

namespace kestovane {

// The one piece of state that the UI commands, the run-event callback and the loading
// pipeline share. Fields are only touched under `mutex`, each holder briefly.
struct LoaderState {
  std::optional<std::string> critical_error;
  std::uint64_t update_downloaded = 0;
  std::optional<StartReceiver> start_receiver;
  std::optional<StartSender> start_sender;
  std::optional<std::vector<std::string>> saved_args;
  bool finished_loading = false;
  bool start_game = false;
};

struct SharedLoaderState {
  std::mutex mutex;
  LoaderState state;
};

using LoaderStateHandle = std::shared_ptr<SharedLoaderState>;

// A new state with both ends of a new start signal in it.
LoaderStateHandle make_loader_state();

}  // namespace kestovane
