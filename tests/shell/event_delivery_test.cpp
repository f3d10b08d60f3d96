#include "shell/event_delivery.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace kestovane {
namespace {

// One thing that happens to the delivery, and what it must hand to the page at that moment.
struct Step {
  enum class Kind { Emit, Listen, Replace } kind;
  std::string name;
  std::string payload;
  std::vector<PageEvent> sent;
};

Step emit(std::string name, std::string payload, std::vector<PageEvent> sent = {}) {
  return {Step::Kind::Emit, std::move(name), std::move(payload), std::move(sent)};
}
Step listen(std::string name, std::vector<PageEvent> sent = {}) {
  return {Step::Kind::Listen, std::move(name), {}, std::move(sent)};
}
Step replace() { return {Step::Kind::Replace, {}, {}, {}}; }

const PageEvent loading{"progress", R"({"progress":0,"status":"Loading..."})"};
const PageEvent preparing{"progress", R"({"progress":0,"status":"Preparing runtime..."})"};
const PageEvent failed{"progress", R"({"progress":0,"status":"Failed to prepare runtime..."})"};
const PageEvent loaded{"progress", R"({"progress":100,"status":"Loaded"})"};
const PageEvent settings_error{"loader-error", R"({"errorType":"SettingsFetchError"})"};
const PageEvent runtime_error{"loader-error", R"({"errorType":"RuntimeDownloadError"})"};
const PageEvent up_to_date{"updater://status", R"({"status":"UPTODATE"})"};

Step emit(const PageEvent& event, std::vector<PageEvent> sent = {}) {
  return emit(event.name, event.payload, std::move(sent));
}

struct Case {
  std::string title;
  std::vector<Step> steps;
};

TEST(EventDelivery, HandsEachEventToThePageWhenItListens) {
  const std::vector<Case> cases{
      {"events before the page listens wait, then come in their order",
       {emit(loading), emit(preparing), emit(failed), emit(runtime_error),
        listen("progress", {loading, preparing, failed}), listen("loader-error", {runtime_error})}},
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
       {listen("progress"), emit(loading, {loading}), replace(), emit(preparing), listen("progress", {loading, preparing})}},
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
  };
  for (const Case& c : cases) {
    EventDelivery delivery;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      std::vector<PageEvent> sent;
      if (step.kind == Step::Kind::Emit) sent = delivery.emit(step.name, step.payload);
      if (step.kind == Step::Kind::Listen) sent = delivery.listen(step.name);
      if (step.kind == Step::Kind::Replace) delivery.page_replaced();
      EXPECT_EQ(sent, step.sent) << c.title << ", step " << i + 1;
    }
  }
}

// Wherever the page's listens fall among the events, each name's events reach it exactly
// once and in the order in which they were emitted.
TEST(EventDelivery, NoEventIsLostOrReorderedWhereverTheListensFall) {
  const std::vector<std::string> names{"progress", "loader-error", "update-progress"};
  std::mt19937 random(20240501);
  for (int round = 0; round < 200; ++round) {
    EventDelivery delivery;
    std::map<std::string, std::vector<std::string>> emitted, received;
    auto receive = [&](const std::vector<PageEvent>& sent) {
      for (const PageEvent& event : sent) received[event.name].push_back(event.payload);
    };
    std::vector<std::string> to_listen = names;
    std::shuffle(to_listen.begin(), to_listen.end(), random);
    for (int i = 0; i < 30; ++i) {
      if (!to_listen.empty() && random() % 8 == 0) {
        receive(delivery.listen(to_listen.back()));
        to_listen.pop_back();
      }
      const std::string& name = names[random() % names.size()];
      std::string payload = std::to_string(i);
      emitted[name].push_back(payload);
      receive(delivery.emit(name, payload));
    }
    for (const std::string& name : to_listen) receive(delivery.listen(name));
    EXPECT_EQ(received, emitted) << "round " << round;
  }
}

}  // namespace
}  // namespace kestovane
