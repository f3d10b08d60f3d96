#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// When the events of the core may reach the page. Script that the shell runs in the page
// before the page listens is lost, so every event waits here until the page listens for
// its name. Plain code: the GTK shell feeds it from its main thread and sends what it hands
// back.
namespace kestovane {

// One event as the page receives it: its name and its payload as JSON text.
struct PageEvent {
  std::string name;
  std::string payload;

  bool operator==(const PageEvent&) const = default;
};

class EventDelivery {
 public:
  // An event to send: gives it back at once when the page listens for its name, otherwise
  // keeps it for later. Never waits.
  std::vector<PageEvent> emit(std::string name, std::string payload);

  // The page listens for `name` now: gives back the kept events of that name, oldest first.
  std::vector<PageEvent> listen(std::string_view name);

  // A new document took the page's place: it listens for nothing yet, and what loading has
  // shown so far (the last "progress" and every "loader-error") is kept for it again.
  void page_replaced();

 private:
  struct Numbered {
    std::uint64_t number = 0;  // order of emission
    PageEvent event;
  };

  std::uint64_t next_number_ = 0;
  std::deque<Numbered> kept_;  // in order of emission
  std::set<std::string, std::less<>> listened_;
  std::optional<Numbered> last_progress_;
  std::vector<Numbered> loader_errors_;
};

}  // namespace kestovane
