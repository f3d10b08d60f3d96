#include "main/loader_state.hpp"

namespace kestovane {

// Creates the shared state and stores both ends of one new start signal in it. play's sender and
// wait_for_start's receiver therefore share one channel.
LoaderStateHandle make_loader_state() {
  auto shared = std::make_shared<SharedLoaderState>();
  auto [sender, receiver] = make_start_signal();
  shared->state.start_sender.emplace(std::move(sender));
  shared->state.start_receiver.emplace(std::move(receiver));
  return shared;
}

}  // namespace kestovane
