// The update card in the real GTK shell and its page, with the self-updater against a signed
// manifest on loopback, and the page reloaded while the package downloads. Runs in a
// display of its own (in_xvfb.sh).
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "install_road.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "window_probe.hpp"

namespace kestovane::shell_gtk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using window_probe::run_until;
using window_probe::the_view;

// The text of what `script` gives back in the page; empty when it gives nothing.
std::string evaluate(WebKitWebView* view, const char* script) {
  return window_probe::evaluate(view, script).value_or("");
}

// What the player sees of the card: hidden, or its title, status line, bar and buttons.
nlohmann::json card(WebKitWebView* view) {
  constexpr const char* script = R"js(
    (() => {
      const $ = (id) => document.getElementById(id);
      if (!$('update-overlay') || $('update-overlay').hidden) return JSON.stringify('hidden');
      const shown = (id) => !$(id).hidden && $(id).getBoundingClientRect().height > 0;
      return JSON.stringify({
        title: $('update-title').textContent,
        status: $('update-status').textContent,
        bar: shown('update-progress'),
        buttons: ['update-install', 'update-later', 'update-restart'].filter(shown).map((id) => $(id).textContent),
      });
    })())js";
  return nlohmann::json::parse(evaluate(view, script), nullptr, false);
}

void click(WebKitWebView* view, const char* id) {
  std::string script = std::string("document.getElementById('") + id + "').click(); true";
  evaluate(view, script.c_str());
}

const nlohmann::json offer_card{{"title", "A new launcher is available"},
                                {"status", ""},
                                {"bar", false},
                                {"buttons", {"Install", "Later"}}};
const nlohmann::json failure_card{
    {"title", "Update not installed"},
    {"status",
     "The update could not be downloaded or installed. Your launcher keeps working as before and offers the update "
     "again the next time it starts, if it is still available."},
    {"bar", false},
    {"buttons", {"Close"}}};
const nlohmann::json restart_card{{"title", "The new launcher is installed"},
                                  {"status", "The update is installed. Restart the launcher to use it."},
                                  {"bar", false},
                                  {"buttons", {"Later", "Restart"}}};

struct Window {
  GtkShell shell{{"update_card_test"}};
  int mounts = 0;  // the page asks for the state once its listeners are in place
  int restarts = 0;
  bool install_ended = false;
  std::shared_ptr<std::atomic<bool>> package_released;

  // The package of the next install. Its body waits until the reloaded page is back, so that
  // the reload lands inside the download however long a busy machine takes to reload.
  testing::Reply held_package() {
    package_released = std::make_shared<std::atomic<bool>>(false);
    testing::Reply reply;
    reply.held_until = package_released;
    return reply;
  }

  void wait_for_mount(int count) {
    ASSERT_TRUE(run_until([&] { return mounts >= count; }, 120s)) << "the page never asked for the state";
  }

  // The card settles on `expected`: said once it shows it and still shows it a moment later,
  // since the faults showed the right card and then put an offer over it.
  void expect_card_ends_as(WebKitWebView* view, const nlohmann::json& expected, const std::string& road) {
    nlohmann::json shown;
    for (auto deadline = Clock::now() + 120s; Clock::now() < deadline; run_until([] { return false; }, 100ms)) {
      shown = card(view);
      if (shown == expected) break;
    }
    run_until([] { return false; }, 1500ms);
    EXPECT_EQ(card(view), expected) << road << "; shown before: " << shown.dump();
  }

  // Install from the offer on the card, then reload the page while the package downloads.
  void install_and_reload(WebKitWebView* view, const std::string& road) {
    nlohmann::json shown;
    ASSERT_TRUE(run_until([&] { return (shown = card(view)) == offer_card; }, 120s)) << road << ": " << shown.dump();
    click(view, "update-install");
    ASSERT_TRUE(run_until([&] { shown = card(view); return shown.is_object() && shown["bar"] == true; }, 120s))
        << road << ": " << shown.dump();
    install_ended = false;
    int before = mounts;
    webkit_web_view_reload(view);
    wait_for_mount(before + 1);
    ASSERT_FALSE(install_ended) << road << ": the install ended before the page was back";
    *package_released = true;
  }
};

TEST(UpdateCard, AReloadDuringAnInstallEndsOnTheFailureCardAndThenOnTheRestartCard) {
  if (g_getenv("DISPLAY") == nullptr || *g_getenv("DISPLAY") == '\0') GTEST_SKIP() << "no display";
  testing::InstallRoad road;
  std::string package = road.package_with_launcher();
  Window window;
  road.serve(package, road.signature("another package"), window.held_package());

  window.shell.register_command_handler(
      [&](std::string_view command, Shell&) -> std::expected<std::optional<nlohmann::json>, std::string> {
        if (command == "restart_or_exit") {
          ++window.restarts;
          return std::optional<nlohmann::json>(false);
        }
        if (command != "get_app_state") return std::optional<nlohmann::json>(nullptr);
        ++window.mounts;
        return std::optional<nlohmann::json>(
            nlohmann::json{{"critical_error", ""}, {"finished_loading", false}, {"start_game", false}});
      });
  window.shell.use_updater_settings(road.settings());
  ASSERT_TRUE(window.shell.build().has_value());

  // The steps run inside the shell's own loop, which gives the self-updater to the page.
  std::function<void()> steps = [&] {
    window.wait_for_mount(1);
    WebKitWebView* view = the_view();
    ASSERT_NE(view, nullptr);

    window.install_and_reload(view, "a package whose signature does not verify");
    window.expect_card_ends_as(view, failure_card, "a package whose signature does not verify");
    EXPECT_EQ(std::string(testing::read_file(road.executable)), testing::old_launcher);

    // Once closed, the failure gives way to a fresh offer on the next page, of a good package.
    road.serve(package, road.signature(package), window.held_package());
    click(view, "update-later");
    int before = window.mounts;
    webkit_web_view_reload(view);
    window.wait_for_mount(before + 1);
    window.install_and_reload(view, "a good package");
    window.expect_card_ends_as(view, restart_card, "a good package");
    EXPECT_EQ(testing::read_file(road.executable), road.new_launcher);

    // A page that loads after the install is told it is installed, and Restart works there.
    before = window.mounts;
    webkit_web_view_reload(view);
    window.wait_for_mount(before + 1);
    window.expect_card_ends_as(view, restart_card, "a reload after the install");
    click(view, "update-restart");
    EXPECT_TRUE(run_until([&] { return window.restarts == 1; }, 120s)) << "Restart did not reach the shell";
    EXPECT_EQ(road.server.hits("/packages/kestovane-1.1.0.zip"), 2u) << "the installed update was fetched again";
  };
  window.shell.post_to_main([&] {
    steps();
    gtk_main_quit();
  });
  window.shell.run([&](Shell&, const RunEvent& event) {
    if (std::holds_alternative<UpdateError>(event) || std::holds_alternative<AppUpdated>(event)) {
      window.install_ended = true;
    }
  });
}

}  // namespace
}  // namespace kestovane::shell_gtk
