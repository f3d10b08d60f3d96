#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// When the events of the core may reach the page. Script that the shell runs in the page
// before the page listens is lost, so every event waits here until the page listens for
// its name. The page shows only the newest "progress" and "update-progress", which the core
// may send after every body chunk, and the newest "updater://state", which stands alone:
// one of those that has not reached the page yet gives way to a newer one, so that what
// waits stays small however fast the core sends. Plain code: the GTK shell feeds it and
// sends what it hands back.
namespace kestovane {

// One event as the page receives it: its name and its payload as JSON text.
struct PageEvent {
  std::string name;
  std::string payload;

  bool operator==(const PageEvent&) const = default;
};

// Whether the page shows only the newest event of this name.
bool shows_newest_only(std::string_view name);

// Events handed from any thread to the main thread, in order; a newer event that the page
// shows newest-only takes the place of a waiting one of its name.
class EventOutbox {
 public:
  // Adds an event; true when the outbox was empty, so the caller has to arrange a take().
  bool put(PageEvent event);
  // Everything put since the last take, oldest first.
  std::deque<PageEvent> take();

 private:
  std::mutex mutex_;
  std::deque<PageEvent> events_;
};

struct DeliveryLimits {
  // Events kept for one name that the page does not listen for, the newest; every
  // "loader-error" is kept whatever the number.
  std::size_t kept_per_name = 64;
};

// Used on one thread. The page takes one call at a time for a newest-only name: the next
// one goes when delivered() says the last one has been run. A call belongs to the document
// it went to: a document that is gone (reloaded, or its web process ended) may never end
// its call, or end it while the next document runs its own.
class EventDelivery {
 public:
  // Names the document that a call goes to; a new document gets a new number.
  using Document = std::uint64_t;

  explicit EventDelivery(DeliveryLimits limits = {});

  // The document that what is handed back now goes to.
  Document document() const { return document_; }

  // An event to send: gives back what may go to the page now, in order; the event itself
  // waits when the page does not listen for its name yet or is still running the last
  // call of its name. Never waits.
  std::vector<PageEvent> emit(std::string name, std::string payload);

  // The page listens for `name` now: gives back what may go now, the kept events of that
  // name among them, oldest first.
  std::vector<PageEvent> listen(std::string_view name);

  // The page has run the call that carried an event of `name` to `document` (or the call
  // failed): gives back what may go now. The end of a call to an earlier document changes
  // nothing.
  std::vector<PageEvent> delivered(std::string_view name, Document document);

  // A new document took the page's place, or the page is gone: it listens for nothing yet,
  // no call of the old one holds anything back, and what loading has shown so far (the last
  // "progress" and every "loader-error") and the last "updater://state" are kept for the
  // next one again.
  void page_replaced();

 private:
  struct Numbered {
    std::uint64_t number = 0;  // order of emission
    PageEvent event;
  };

  std::vector<PageEvent> release();
  void keep(Numbered numbered);

  DeliveryLimits limits_;
  Document document_ = 0;
  std::uint64_t next_number_ = 0;
  std::deque<Numbered> kept_;     // for names the page does not listen for, in order of emission
  std::deque<Numbered> waiting_;  // for names it listens for, held back behind a call under way
  std::set<std::string, std::less<>> listened_;
  std::set<std::string, std::less<>> in_flight_;  // newest-only names with a call under way in document_
  std::optional<Numbered> last_progress_;
  std::optional<Numbered> last_update_state_;
  std::vector<Numbered> loader_errors_;
};

}  // namespace kestovane
