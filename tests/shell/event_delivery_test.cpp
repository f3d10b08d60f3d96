/*
 * Tests EventDelivery, which holds events until the page listens for their name and then hands
 * them over in emission order. For names that show only the newest event, it keeps at most one
 * call under way, and a waiting event gives way to a newer one. After page_replaced() starts a new
 * document, that document gets the last progress, every loader-error and the newest update state
 * again. Calls that went to the old document neither block nor release the new one. A scripted
 * harness plays Steps against a fresh EventDelivery and compares what each step hands over; a
 * randomized test checks order and bounds; EventOutbox is tested as the cross-thread queue.
 */
#include "shell/event_delivery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <utility>
#include <string>
#include <vector>

namespace kestovane {

// Lets gtest print PageEvent values in failure messages; it must sit in the type's own namespace
// for gtest to find it.
void PrintTo(const PageEvent& event, std::ostream* out) { *out << event.name << " " << event.payload; }

namespace {

// One thing that happens to the delivery, and what it must hand to the page at that moment.
struct Step {
  // Each kind maps to one EventDelivery call in run(): Emit to emit, Listen to listen, Replace to
  // page_replaced, and both Delivered kinds to delivered with the document the call went to.
  enum class Kind { Emit, Listen, Replace, Delivered, DeliveredToOld } kind;
  std::string name;
  std::string payload;
  // The events expected to be handed to the page because of this step, including whatever running
  // them at once releases in turn.
  std::vector<PageEvent> sent;
};

Step emit(std::string name, std::string payload, std::vector<PageEvent> sent = {}) {
  return {Step::Kind::Emit, std::move(name), std::move(payload), std::move(sent)};
}
Step listen(std::string name, std::vector<PageEvent> sent = {}) {
  return {Step::Kind::Listen, std::move(name), {}, std::move(sent)};
}
// Expects nothing, since page_replaced returns no events; a new document gets its replays only
// when it listens.
Step replace() { return {Step::Kind::Replace, {}, {}, {}}; }
// The page has run the call of `name` that was under way.
Step delivered(std::string name, std::vector<PageEvent> sent = {}) {
  return {Step::Kind::Delivered, std::move(name), {}, std::move(sent)};
}
// A call of `name` that went to a document before the last replace() ends only now.
Step delivered_to_old(std::string name, std::vector<PageEvent> sent = {}) {
  return {Step::Kind::DeliveredToOld, std::move(name), {}, std::move(sent)};
}

const PageEvent loading{"progress", R"({"progress":0,"status":"Loading..."})"};
const PageEvent preparing{"progress", R"({"progress":0,"status":"Preparing runtime..."})"};
const PageEvent checking{"progress", R"({"progress":0,"status":"Checking updates..."})"};
const PageEvent failed{"progress", R"({"progress":0,"status":"Failed to prepare runtime..."})"};
const PageEvent loaded{"progress", R"({"progress":100,"status":"Loaded"})"};
const PageEvent settings_error{"loader-error", R"({"errorType":"SettingsFetchError"})"};
const PageEvent runtime_error{"loader-error", R"({"errorType":"RuntimeDownloadError"})"};
const PageEvent up_to_date{"updater://status", R"({"status":"UPTODATE"})"};
const PageEvent pending{"updater://status", R"({"status":"PENDING"})"};
const PageEvent downloaded{"updater://status", R"({"status":"DOWNLOADED"})"};
const PageEvent update_10{"update-progress", R"({"progress":10})"};
const PageEvent update_20{"update-progress", R"({"progress":20})"};
const PageEvent state_downloading{"updater://state", R"({"progress":40,"stage":"downloading"})"};
const PageEvent state_failed{"updater://state", R"({"error":"bad signature","stage":"failed"})"};
const PageEvent state_installed{"updater://state", R"({"progress":null,"stage":"installed"})"};
const PageEvent chunk_1{"updater://download-progress", R"({"chunkLength":1,"contentLength":3})"};
const PageEvent chunk_2{"updater://download-progress", R"({"chunkLength":2,"contentLength":3})"};
const PageEvent chunk_3{"updater://download-progress", R"({"chunkLength":3,"contentLength":3})"};

// Overload for a prebuilt event, so cases read emit(loading, {loading}).
Step emit(const PageEvent& event, std::vector<PageEvent> sent = {}) {
  return emit(event.name, event.payload, std::move(sent));
}

struct Case {
  std::string title;
  std::vector<Step> steps;
  // Unless told otherwise, the page runs each call as soon as it is handed over, and what
  // that lets go counts as sent in the same step.
  bool page_runs_at_once = true;
  // Default limits unless a case sets kept_per_name.
  DeliveryLimits limits{};
};

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // A fresh EventDelivery per case, so no held events, listens or document carry over between
    // cases.
    EventDelivery delivery(c.limits);
    // The calls handed to the page and not run yet: the name and the document each went to.
    std::vector<std::pair<std::string, EventDelivery::Document>> under_way;
    // Finds the first call of the name whose document is, or is not, the current one, removes it
    // and reports its end with the document it went to; delivered_to_old thus passes the old
    // document, so delivery can tell that the call is stale. A missing call is a fault in the
    // script, not in the delivery.
    auto end_call = [&](const std::string& name, bool in_current_document) {
      auto call = std::ranges::find_if(under_way, [&](const auto& c) {
        return c.first == name && (c.second == delivery.document()) == in_current_document;
      });
      if (call == under_way.end()) {
        ADD_FAILURE() << "no call of " << name << " under way";
        return std::vector<PageEvent>{};
      }
      // Copied before the erase, which invalidates the iterator.
      EventDelivery::Document document = call->second;
      under_way.erase(call);
      return delivery.delivered(name, document);
    };
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      std::vector<PageEvent> sent;
      if (step.kind == Step::Kind::Emit) sent = delivery.emit(step.name, step.payload);
      if (step.kind == Step::Kind::Listen) sent = delivery.listen(step.name);
      if (step.kind == Step::Kind::Replace) delivery.page_replaced();
      if (step.kind == Step::Kind::Delivered) sent = end_call(step.name, true);
      if (step.kind == Step::Kind::DeliveredToOld) sent = end_call(step.name, false);
      // An index loop, because sent grows while it is walked: each event is run in the current
      // document at once, and anything its end lets go is appended and run in turn, so a step's
      // sent is the whole cascade.
      for (std::size_t run = 0; c.page_runs_at_once && run < sent.size(); ++run) {
        std::vector<PageEvent> next = delivery.delivered(sent[run].name, delivery.document());
        sent.insert(sent.end(), next.begin(), next.end());
      }
      // When calls wait, each handed event is recorded as under way in the current document, to be
      // ended by a later delivered or delivered_to_old step.
      if (!c.page_runs_at_once) {
        for (const PageEvent& event : sent) under_way.emplace_back(event.name, delivery.document());
      }
      EXPECT_EQ(sent, step.sent) << c.title << ", step " << i + 1;
    }
  }
}

TEST(EventDelivery, HandsEachEventToThePageWhenItListens) {
  run({
      {"events before the page listens wait, then come in their order",
       {emit(pending), emit(loading), emit(downloaded), emit(runtime_error),
        listen("updater://status", {pending, downloaded}), listen("progress", {loading}),
        listen("loader-error", {runtime_error})}},
      {"once the page listens, an event goes at once",
       {listen("progress"), emit(loading, {loading}), emit(loaded, {loaded})}},
      {"a name the page does not listen for yet holds back no other name",
       {emit(up_to_date), emit(loading), listen("progress", {loading}), emit(loaded, {loaded}),
        listen("updater://status", {up_to_date})}},
      {"an event is handed over once, however often the page listens",
       {emit(loading), listen("progress", {loading}), listen("progress"), emit(loaded, {loaded})}},
      {"after a reload the last progress and every loader-error come again, in their order",
       {listen("progress"), listen("loader-error"), emit(loading, {loading}), emit(settings_error, {settings_error}),
        emit(preparing, {preparing}), emit(runtime_error, {runtime_error}), replace(), emit(up_to_date),
        listen("progress", {preparing}), listen("loader-error", {settings_error, runtime_error})}},
      {"events sent while the new page is not listening yet wait for it",
       {listen("loader-error"), emit(settings_error, {settings_error}), replace(), emit(runtime_error),
        listen("loader-error", {settings_error, runtime_error})}},
      {"events that were kept through a reload come once",
       {emit(loading), emit(up_to_date), replace(), listen("progress", {loading}),
        listen("updater://status", {up_to_date})}},
      {"two reloads in a row bring the page back once",
       {listen("loader-error"), emit(runtime_error, {runtime_error}), replace(), replace(),
        listen("loader-error", {runtime_error})}},
      {"other events are not sent again after a reload",
       {listen("updater://status"), emit(up_to_date, {up_to_date}), replace(), listen("updater://status")}},
      {"a reload before anything was sent keeps nothing",
       {replace(), listen("progress"), listen("loader-error"), emit(loading, {loading})}},
  });
}

// The page shows only the newest progress and update-progress: one that has not reached it
// gives way to a newer one, so that a core that sends after every chunk fills nothing up.
TEST(EventDelivery, AProgressThatWaitsGivesWayToANewerOne) {
  // In the cases that pass false, a call stays under way until a delivered step ends it, and
  // meanwhile a newer progress overwrites the waiting one. In "a progress after a loader-error",
  // loading is under way, preparing waits and settings_error queues behind it. Checking cannot
  // replace preparing across settings_error, so it waits after it, and loaded then replaces
  // checking. Ending loading sends preparing and settings_error; ending preparing sends loaded.
  run({
      {"a progress waiting for the page to listen",
       {emit(loading), emit(preparing), emit(failed), listen("progress", {failed})}},
      {"an update-progress waiting for the page to listen",
       {emit(update_10), emit(update_20), listen("update-progress", {update_20})}},
      {"a progress sent while a reloaded page does not listen yet, over the one shown before",
       {listen("progress"), emit(loading, {loading}), replace(), emit(preparing), listen("progress", {preparing})}},
      {"the page runs one progress call at a time; the newest waiting one goes when it ends",
       {listen("progress"), emit(loading, {loading}), emit(preparing), emit(failed), delivered("progress", {failed}),
        delivered("progress"), emit(loaded, {loaded})},
       false},
      {"a loader-error after a waiting progress reaches the page after it",
       {listen("progress"), listen("loader-error"), emit(loading, {loading}), emit(failed), emit(runtime_error),
        delivered("progress", {failed, runtime_error})},
       false},
      {"a progress after a loader-error does not take the place of one before it",
       {listen("progress"), listen("loader-error"), emit(loading, {loading}), emit(preparing), emit(settings_error),
        emit(checking), emit(loaded), delivered("progress", {preparing, settings_error}),
        delivered("progress", {loaded})},
       false},
      {"with no progress waiting, a loader-error goes at once, behind the call under way",
       {listen("progress"), listen("loader-error"), emit(loading, {loading}), emit(runtime_error, {runtime_error})},
       false},
      {"a progress and an update-progress do not hold each other back",
       {listen("progress"), listen("update-progress"), emit(loading, {loading}), emit(update_10, {update_10}),
        emit(preparing), emit(update_20), delivered("update-progress", {update_20}),
        delivered("progress", {preparing})},
       false},
      {"a reload while a progress waits: the new page gets the newest as soon as it listens",
       {listen("progress"), emit(loading, {loading}), emit(preparing), replace(), listen("progress", {preparing}),
        delivered_to_old("progress")},
       false},
      {"an event held behind a progress at a reload is kept for the new page",
       {listen("progress"), listen("updater://status"), emit(loading, {loading}), emit(preparing), emit(up_to_date),
        replace(), listen("updater://status", {up_to_date})},
       false},
  });
}

// Where the update stands is one state that stands alone: the page needs only the newest,
// and a new document needs it as much as the old one did.
TEST(EventDelivery, TheNewestUpdateStateReachesThePageAndEveryNewDocument) {
  run({
      {"states waiting for the page to listen give way to the newest",
       {emit(state_downloading), emit(state_failed), listen("updater://state", {state_failed})}},
      {"a state the old document showed comes again after a reload",
       {listen("updater://state"), emit(state_downloading, {state_downloading}), emit(state_failed, {state_failed}),
        replace(), listen("updater://state", {state_failed})}},
      {"a state sent before the new document listens takes the place of the kept one",
       {listen("updater://state"), emit(state_downloading, {state_downloading}), replace(), emit(state_installed),
        listen("updater://state", {state_installed})}},
      {"the newest state comes after any reloads, once",
       {listen("updater://state"), emit(state_failed, {state_failed}), replace(), replace(),
        listen("updater://state", {state_failed}), emit(state_installed, {state_installed})}},
      {"a state held behind the old document's call goes to the new one as soon as it listens",
       {listen("updater://state"), emit(state_downloading, {state_downloading}), emit(state_failed), replace(),
        listen("updater://state", {state_failed}), delivered_to_old("updater://state")},
       false},
      {"a state does not wait behind a progress call, nor a progress behind a state",
       {listen("progress"), listen("updater://state"), emit(loading, {loading}),
        emit(state_downloading, {state_downloading}), emit(preparing), emit(state_installed),
        delivered("progress", {preparing}), delivered("updater://state", {state_installed})},
       false},
  });
}

// A call that went to a document that is gone (reloaded, or its web process ended) may
// never end, or end while the next document runs a call of its own: it holds nothing back
// for the new document and lets nothing go early to it.
TEST(EventDelivery, ACallToAGoneDocumentNeitherBlocksNorReleasesTheNewOne) {
  // Calls are told apart by document: after a replace, a call still under way in the old document
  // does not count for the new one, so the new document gets its progress at listen, and ending
  // the old call later releases nothing. In the second case, loading is under way in the new
  // document, preparing waits and failed replaces it, delivered_to_old sends nothing, and only the
  // new document's delivered sends failed.
  run({
      {"the old document never ends its progress call: the new one gets the last progress and the next",
       {listen("progress"), emit(loading, {loading}), replace(), listen("progress", {loading}), emit(preparing),
        delivered("progress", {preparing}), delivered("progress"), emit(loaded, {loaded})},
       false},
      {"the old call ends after the new one took its own: what waits stays behind the new call",
       {listen("progress"), emit(loading, {loading}), replace(), listen("progress", {loading}), emit(preparing),
        emit(failed), delivered_to_old("progress"), delivered("progress", {failed})},
       false},
      {"the old call ends before the new document listens: the new one still gets the last progress once",
       {listen("progress"), emit(loading, {loading}), emit(preparing), replace(), delivered_to_old("progress"),
        listen("progress", {preparing}), delivered("progress"), emit(loaded, {loaded})},
       false},
      {"an update-progress call of the old document holds back none of the new one",
       {listen("update-progress"), emit(update_10, {update_10}), replace(), listen("update-progress"),
        emit(update_20, {update_20}), delivered_to_old("update-progress"), emit(update_10),
        delivered("update-progress", {update_10})},
       false},
      {"a loader-error behind an old progress call reaches the new document once, in its order",
       {listen("progress"), listen("loader-error"), emit(loading, {loading}), emit(failed), emit(runtime_error),
        replace(), listen("loader-error", {runtime_error}), listen("progress", {failed}),
        delivered_to_old("progress"), delivered("progress")},
       false},
      {"the page goes twice before the old call ends: only the newest document's calls count",
       {listen("progress"), emit(loading, {loading}), replace(), replace(), listen("progress", {loading}),
        emit(loaded), delivered_to_old("progress"), delivered("progress", {loaded})},
       false},
  });
}

TEST(EventDelivery, KeepsABoundedNumberForANameNobodyListensTo) {
  // kept_per_name limits how many events are held for a name nobody listens to yet, keeping the
  // newest: with 2, chunk_1 is dropped and chunk_2 and chunk_3 arrive. The limit is counted per
  // name, and loader-errors and the last progress are exempt, both before a listen and in the
  // replay after a reload.
  run({
      {"the newest events of such a name are kept",
       {emit(chunk_1), emit(chunk_2), emit(chunk_3), listen("updater://download-progress", {chunk_2, chunk_3})},
       true,
       {.kept_per_name = 2}},
      {"the bound is per name",
       {emit(chunk_1), emit(up_to_date), emit(chunk_2), listen("updater://status", {up_to_date}),
        listen("updater://download-progress", {chunk_2})},
       true,
       {.kept_per_name = 1}},
      {"every loader-error and the last progress are kept whatever the bound",
       {emit(settings_error), emit(loading), emit(runtime_error), emit(failed),
        listen("loader-error", {settings_error, runtime_error}), listen("progress", {failed})},
       true,
       {.kept_per_name = 1}},
      {"after a reload as well",
       {listen("progress"), listen("loader-error"), emit(settings_error, {settings_error}), emit(failed, {failed}),
        emit(runtime_error, {runtime_error}), replace(), emit(up_to_date),
        listen("loader-error", {settings_error, runtime_error}), listen("progress", {failed})},
       true,
       {.kept_per_name = 1}},
  });
}

// What other threads hand to the main thread: one take() for as many events as came in by
// then, a waiting progress given way to a newer one, never past an event between them.
TEST(EventOutbox, HandsOverInOrderAndLetsAWaitingProgressGiveWay) {
  EventOutbox outbox;
  // put returns true only when the outbox was empty before it, so the caller schedules one take on
  // the main thread per batch; take empties the outbox, and the next put asks again.
  EXPECT_TRUE(outbox.put(loading)) << "the first event asks for a take";
  EXPECT_FALSE(outbox.put(update_10));
  EXPECT_FALSE(outbox.put(preparing));
  EXPECT_FALSE(outbox.put(runtime_error));
  EXPECT_FALSE(outbox.put(failed));
  EXPECT_FALSE(outbox.put(update_20));
  EXPECT_FALSE(outbox.put(chunk_1));
  EXPECT_FALSE(outbox.put(chunk_2));
  // preparing takes loading's place at the front, because only update_10, another newest-only
  // event, stands between them. failed does not replace preparing, and update_20 does not replace
  // update_10, because runtime_error lies between each pair. Both download-progress chunks are
  // kept.
  EXPECT_EQ(outbox.take(), (std::deque<PageEvent>{preparing, update_10, runtime_error, failed, update_20, chunk_1,
                                                  chunk_2}));
  EXPECT_TRUE(outbox.put(loaded)) << "an emptied outbox asks for a take again";
  EXPECT_EQ(outbox.take(), (std::deque<PageEvent>{loaded}));
}

// Wherever the page's listens fall among the events, and however late the page runs its
// calls: each name's events reach it in the order of emission, none twice; every event of
// a name that is not newest-only arrives, and of a newest-only name at least the last;
// a newest-only event (or a newer one of its name) arrives before any other event that was
// emitted after it while both names were listened to; and at most one call of a
// newest-only name is under way at a time.
TEST(EventDelivery, KeepsOrderAndBoundsWhereverTheListensAndTheCallsFall) {
  const std::vector<std::string> names{"progress", "loader-error", "update-progress", "updater://status",
                                       "updater://state"};
  // A fixed seed makes every round reproducible, and the round number in each message identifies a
  // failing one.
  std::mt19937 random(20240501);
  for (int round = 0; round < 300; ++round) {
    EventDelivery delivery;
    struct Emitted {
      std::string name;
      bool listened = false;  // was the name listened to when it was emitted
    };
    std::vector<Emitted> emitted;
    std::vector<std::size_t> arrived;  // numbers of emission, in the order the page ran them
    std::deque<PageEvent> calls;       // handed to the page, not yet run
    std::set<std::string> listened;
    // Queues handed events in order; for newest-only names it first checks that no call of the
    // same name is already waiting, as one-at-a-time requires.
    auto hand = [&](const std::vector<PageEvent>& sent) {
      for (const PageEvent& event : sent) {
        if (shows_newest_only(event.name)) {
          EXPECT_EQ(std::ranges::count(calls, event.name, &PageEvent::name), 0)
              << "round " << round << ": two calls of " << event.name << " under way";
        }
        calls.push_back(event);
      }
    };
    // Runs the oldest call in the current document; its payload is the emission number, turned
    // back into an index, and whatever its end releases is queued.
    auto run_one = [&] {
      PageEvent call = calls.front();
      calls.pop_front();
      arrived.push_back(std::stoul(call.payload));
      hand(delivery.delivered(call.name, delivery.document()));
    };
    std::vector<std::string> to_listen = names;
    std::shuffle(to_listen.begin(), to_listen.end(), random);
    // Forty emissions per round. Before each, a name not yet listened to gets a listen with a
    // chance of 1 in 8, and queued calls run with a chance of 1 in 3 each, so listens and call
    // ends fall at varied points.
    for (int i = 0; i < 40; ++i) {
      if (!to_listen.empty() && random() % 8 == 0) {
        listened.insert(to_listen.back());
        hand(delivery.listen(to_listen.back()));
        to_listen.pop_back();
      }
      while (!calls.empty() && random() % 3 == 0) run_one();
      const std::string& name = names[random() % names.size()];
      emitted.push_back({name, listened.contains(name)});
      hand(delivery.emit(name, std::to_string(emitted.size() - 1)));
    }
    // Listening to the remaining names and draining every call lets each held event arrive before
    // the checks.
    for (const std::string& name : to_listen) hand(delivery.listen(name));
    while (!calls.empty()) run_one();

    std::map<std::string, std::vector<std::size_t>> by_name_emitted, by_name_arrived;
    for (std::size_t n = 0; n < emitted.size(); ++n) by_name_emitted[emitted[n].name].push_back(n);
    for (std::size_t n : arrived) by_name_arrived[emitted[n].name].push_back(n);
    for (const auto& [name, numbers] : by_name_emitted) {
      const std::vector<std::size_t>& got = by_name_arrived[name];
      // Sorted with no equal neighbours means arrival in emission order with nothing twice.
      EXPECT_TRUE(std::ranges::is_sorted(got) && std::ranges::adjacent_find(got) == got.end())
          << "round " << round << ", " << name;
      if (shows_newest_only(name)) {
        // A newest-only name may lose events that gave way, but its last one must arrive.
        EXPECT_TRUE(!got.empty() && got.back() == numbers.back()) << "round " << round << ", " << name;
      } else {
        EXPECT_EQ(got, numbers) << "round " << round << ", " << name;
      }
    }
    auto position = [&](std::size_t n) { return std::ranges::find(arrived, n) - arrived.begin(); };
    // For each newest-only event r and each later event e of another kind, both emitted while
    // their names were listened to, some event of r's name numbered from r up to e must arrive
    // before e. For example, with progress emitted as 3 and loader-error as 5, progress 3 or a
    // progress 4 must run before 5. Events emitted before their name was listened to are left out
    // of this check.
    for (std::size_t r = 0; r < emitted.size(); ++r) {
      if (!shows_newest_only(emitted[r].name) || !emitted[r].listened) continue;
      for (std::size_t e = r + 1; e < emitted.size(); ++e) {
        if (shows_newest_only(emitted[e].name) || !emitted[e].listened) continue;
        bool before = std::ranges::any_of(arrived, [&](std::size_t n) {
          return n >= r && n < e && emitted[n].name == emitted[r].name && position(n) < position(e);
        });
        EXPECT_TRUE(before) << "round " << round << ": nothing of event " << r << " arrived before event " << e;
      }
    }
  }
}

}  // namespace
}  // namespace kestovane
