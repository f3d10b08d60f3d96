#include "shell/event_delivery.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>

namespace kestovane {
namespace {

// Adds `item` at the end of `queue`, or in the place of a waiting event of its name when
// only newest-only events follow that one: a newer progress takes an older one's place,
// but never moves ahead of an event that has to reach the page after it (a loader-error).
template <typename Item, typename EventOf>
void enqueue(std::deque<Item>& queue, Item item, EventOf event_of) {
  const std::string& name = event_of(item).name;
  if (shows_newest_only(name)) {
    for (auto waiting = queue.rbegin(); waiting != queue.rend() && shows_newest_only(event_of(*waiting).name);
         ++waiting) {
      if (event_of(*waiting).name != name) continue;
      *waiting = std::move(item);
      return;
    }
  }
  queue.push_back(std::move(item));
}

}  // namespace

bool shows_newest_only(std::string_view name) {
  return name == "progress" || name == "update-progress" || name == "updater://state";
}

bool EventOutbox::put(PageEvent event) {
  std::lock_guard lock(mutex_);
  bool was_empty = events_.empty();
  enqueue(events_, std::move(event), std::identity{});
  return was_empty;
}

std::deque<PageEvent> EventOutbox::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(events_, {});
}

EventDelivery::EventDelivery(DeliveryLimits limits) : limits_(limits) {}

std::vector<PageEvent> EventDelivery::emit(std::string name, std::string payload) {
  Numbered numbered{next_number_++, {std::move(name), std::move(payload)}};
  if (numbered.event.name == "progress") last_progress_ = numbered;
  if (numbered.event.name == "updater://state") last_update_state_ = numbered;
  if (numbered.event.name == "loader-error") loader_errors_.push_back(numbered);
  if (!listened_.contains(numbered.event.name)) {
    keep(std::move(numbered));
    return {};
  }
  enqueue(waiting_, std::move(numbered), [](const Numbered& n) -> const PageEvent& { return n.event; });
  return release();
}

void EventDelivery::keep(Numbered numbered) {
  const std::string& name = numbered.event.name;
  if (name != "loader-error") {
    std::size_t room = shows_newest_only(name) ? 1 : limits_.kept_per_name;
    if (room == 0) return;
    auto same_name = [&name](const Numbered& kept) { return kept.event.name == name; };
    while (static_cast<std::size_t>(std::ranges::count_if(kept_, same_name)) >= room) {
      kept_.erase(std::ranges::find_if(kept_, same_name));
    }
  }
  kept_.push_back(std::move(numbered));
}

std::vector<PageEvent> EventDelivery::listen(std::string_view name) {
  listened_.emplace(name);
  std::deque<Numbered> still_kept;
  for (Numbered& kept : kept_) {
    if (kept.event.name == name) {
      enqueue(waiting_, std::move(kept), [](const Numbered& n) -> const PageEvent& { return n.event; });
    } else {
      still_kept.push_back(std::move(kept));
    }
  }
  kept_ = std::move(still_kept);
  return release();
}

std::vector<PageEvent> EventDelivery::delivered(std::string_view name, Document document) {
  if (document != document_) return {};
  if (auto call = in_flight_.find(name); call != in_flight_.end()) in_flight_.erase(call);
  return release();
}

// A newest-only event goes when no call of its name is under way, past newest-only events
// of other names that wait; any other event goes only when nothing waits before it.
std::vector<PageEvent> EventDelivery::release() {
  std::vector<PageEvent> released;
  for (auto waiting = waiting_.begin(); waiting != waiting_.end();) {
    const std::string& name = waiting->event.name;
    bool newest_only = shows_newest_only(name);
    if (!newest_only && waiting != waiting_.begin()) break;
    if (newest_only && in_flight_.contains(name)) {
      ++waiting;
      continue;
    }
    if (newest_only) in_flight_.emplace(name);
    released.push_back(std::move(waiting->event));
    waiting = waiting_.erase(waiting);
  }
  return released;
}

void EventDelivery::page_replaced() {
  ++document_;
  listened_.clear();
  in_flight_.clear();
  // What waited for the old document never reached it; what loading has shown, and where
  // the update stands, is shown again. Each event is kept once, in order of emission.
  std::vector<Numbered> again(std::make_move_iterator(kept_.begin()), std::make_move_iterator(kept_.end()));
  again.insert(again.end(), std::make_move_iterator(waiting_.begin()), std::make_move_iterator(waiting_.end()));
  again.insert(again.end(), loader_errors_.begin(), loader_errors_.end());
  if (last_progress_) again.push_back(*last_progress_);
  if (last_update_state_) again.push_back(*last_update_state_);
  std::ranges::sort(again, {}, &Numbered::number);
  auto duplicates = std::ranges::unique(again, {}, &Numbered::number);
  again.erase(duplicates.begin(), duplicates.end());
  kept_.assign(std::make_move_iterator(again.begin()), std::make_move_iterator(again.end()));
  waiting_.clear();
}

}  // namespace kestovane
