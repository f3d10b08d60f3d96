#include "shell/event_delivery.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kestovane {

std::vector<PageEvent> EventDelivery::emit(std::string name, std::string payload) {
  Numbered numbered{next_number_++, {std::move(name), std::move(payload)}};
  if (numbered.event.name == "progress") last_progress_ = numbered;
  if (numbered.event.name == "loader-error") loader_errors_.push_back(numbered);
  if (listened_.contains(numbered.event.name)) return {std::move(numbered.event)};
  kept_.push_back(std::move(numbered));
  return {};
}

std::vector<PageEvent> EventDelivery::listen(std::string_view name) {
  listened_.emplace(name);
  std::vector<PageEvent> released;
  std::deque<Numbered> still_kept;
  for (Numbered& kept : kept_) {
    if (kept.event.name == name) {
      released.push_back(std::move(kept.event));
    } else {
      still_kept.push_back(std::move(kept));
    }
  }
  kept_ = std::move(still_kept);
  return released;
}

void EventDelivery::page_replaced() {
  listened_.clear();
  std::vector<Numbered> shown(loader_errors_);
  if (last_progress_) shown.push_back(*last_progress_);
  std::ranges::sort(shown, {}, &Numbered::number);

  // Events still kept were never shown; each event is kept once, in order of emission.
  std::deque<Numbered> merged;
  auto by_number = [](const Numbered& a, const Numbered& b) { return a.number < b.number; };
  std::ranges::set_union(kept_, shown, std::back_inserter(merged), by_number);
  kept_ = std::move(merged);
}

}  // namespace kestovane
