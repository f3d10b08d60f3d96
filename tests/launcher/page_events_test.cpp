// The real GTK shell and its page under a flood of events from other threads, the way a fast
// server makes the pipeline report every body chunk. Runs in a display of its own
// (in_xvfb.sh).
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/gtk/gtk_shell.hpp"
#include "support/hostile_files.hpp"
#include "window_probe.hpp"

namespace kestovane::shell_gtk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using window_probe::run_until;
using window_probe::the_view;

constexpr std::uint64_t memory_bound = 100ull << 20;

// Builds the shell and runs its loop until the page has asked for the state, which it does
// once its listeners are in place; gives the page's view, or null when that never came.
WebKitWebView* build_until_the_page_listens(GtkShell& shell) {
  auto page_listens = std::make_shared<std::atomic<bool>>(false);
  shell.register_command_handler([page_listens](std::string_view command, Shell&)
                                     -> std::expected<std::optional<nlohmann::json>, std::string> {
    if (command != "get_app_state") return std::optional<nlohmann::json>(nullptr);
    *page_listens = true;
    return std::optional<nlohmann::json>(
        nlohmann::json{{"critical_error", ""}, {"finished_loading", false}, {"start_game", false}});
  });
  if (!shell.build()) return nullptr;
  if (!run_until([&] { return page_listens->load(); }, 120s)) return nullptr;
  return the_view();
}

// What the page shows: its status line, its progress bar, the update card's bar and the
// name on the error panel (empty while the panel is hidden).
nlohmann::json page_shows(WebKitWebView* view) {
  constexpr const char* script = R"js(
    JSON.stringify({
      status: document.getElementById('status').textContent,
      progress: document.getElementById('progress').getAttribute('aria-valuenow'),
      update: document.getElementById('update-progress-fill').style.width,
      error: document.getElementById('error-panel').hidden ? ''
                                                            : document.getElementById('error-name').textContent,
    }))js";
  auto text = window_probe::evaluate(view, script);
  if (!text) return nullptr;
  return nlohmann::json::parse(*text, nullptr, false);
}

// The stock actions of a right-click menu's items, separators as NO_ACTION.
std::vector<int> menu_actions(WebKitContextMenu* menu) {
  std::vector<int> actions;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    actions.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(item->data)));
  }
  return actions;
}

// What the web engine offered for one right-click, and what the shell let through to the
// screen (nothing when it showed no menu).
struct MenuSeen {
  int offered = 0;  // right-clicks that reached the view
  std::optional<std::vector<int>> shown;
  bool to_screen = false;  // let the menu reach the screen
};

gboolean on_offered(GSignalInvocationHint*, guint, const GValue*, gpointer data) {
  ++static_cast<MenuSeen*>(data)->offered;
  return TRUE;
}

// Connected after the shell's handler, so it runs only when the shell lets a menu through;
// it keeps the menu from the screen, where it would hold the pointer.
gboolean on_shown(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  auto* seen = static_cast<MenuSeen*>(data);
  seen->shown = menu_actions(menu);
  return !seen->to_screen;
}

// Whether a right-click menu's window is mapped.
bool menu_on_screen() {
  bool mapped = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr && !mapped; item = item->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    mapped = child != nullptr && GTK_IS_MENU(child) && gtk_widget_get_mapped(GTK_WIDGET(item->data));
  }
  g_list_free(windows);
  return mapped;
}

TEST(PageEvents, TheRightClickMenuShowsOnlyWhatWorksInTheLauncher) {
  if (g_getenv("DISPLAY") == nullptr || *g_getenv("DISPLAY") == '\0') GTEST_SKIP() << "no display";
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "no xdotool";
  GtkShell shell({"page_events_test"});
  WebKitWebView* view = build_until_the_page_listens(shell);
  ASSERT_NE(view, nullptr) << "the page never asked for the state";
  MenuSeen seen;
  gulong hook = g_signal_add_emission_hook(g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW), 0, on_offered,
                                           &seen, nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_shown), &seen);
  int left = 0, top = 0;
  gtk_window_get_position(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), &left, &top);

  struct Place {
    const char* what;
    int x, y;  // in the window
    std::optional<std::vector<int>> shown;
  };
  const std::vector<Place> places{
      {"the page", 400, 250, std::vector<int>{WEBKIT_CONTEXT_MENU_ACTION_RELOAD}},
      {"a link", 375, 24, std::vector<int>{WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD}},
      {"the logo", 28, 24, std::nullopt},
  };
  for (const Place& place : places) {
    int offered = seen.offered;
    seen.shown.reset();
    std::string click = "xdotool mousemove --sync " + std::to_string(left + place.x) + " " +
                        std::to_string(top + place.y) + " click 3";
    ASSERT_EQ(std::system(click.c_str()), 0) << place.what;
    EXPECT_TRUE(run_until([&] { return seen.offered > offered; }, 120s)) << "no menu asked for on " << place.what;
    run_until([] { return false; }, 300ms);
    EXPECT_EQ(seen.shown, place.shown) << place.what;
  }

  // The item kept on a link does what it says.
  gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  seen.to_screen = true;
  seen.shown.reset();
  std::string click = "xdotool mousemove --sync " + std::to_string(left + 375) + " " + std::to_string(top + 24) +
                      " click 3";
  ASSERT_EQ(std::system(click.c_str()), 0);
  ASSERT_TRUE(run_until([&] { return seen.shown.has_value(); }, 120s)) << "no menu on the link";
  // The menu maps in the main loop after the signal; the keys must find it on the screen.
  ASSERT_TRUE(run_until(menu_on_screen, 120s)) << "the menu on the link never showed";
  gdk_display_sync(gdk_display_get_default());
  ASSERT_EQ(std::system("xdotool key Down key Return"), 0);
  std::string copied;
  run_until(
      [&] {
        gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        copied = text != nullptr ? text : "";
        g_free(text);
        return !copied.empty();
      },
      120s);
  EXPECT_EQ(copied, "https://kestovane.example/discord");
  g_signal_remove_emission_hook(g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW), hook);
}

TEST(PageEvents, AFloodOfProgressKeepsMemoryFlatAndThePageEndsOnTheLastEvents) {
  if (g_getenv("DISPLAY") == nullptr || *g_getenv("DISPLAY") == '\0') GTEST_SKIP() << "no display";
  GtkShell shell({"page_events_test"});
  WebKitWebView* view = build_until_the_page_listens(shell);
  ASSERT_NE(view, nullptr) << "the page never asked for the state";

  testing::PeakMemory memory;
  std::atomic<bool> over_bound{false};
  std::atomic<int> running{2};
  // Each thread sends as fast as it can, and stops early once the bound is passed, so that
  // a fault does not take the machine's memory with it.
  auto flood = [&](std::string event, std::function<nlohmann::json(std::uint32_t)> payload,
                   std::function<void()> last) {
    return std::thread([&, event = std::move(event), payload = std::move(payload), last = std::move(last)] {
      const auto until = Clock::now() + 5s;
      for (std::uint32_t i = 0; Clock::now() < until && !over_bound; ++i) {
        if (!shell.emit_to_all(event, payload(i))) {
          ADD_FAILURE() << "emit_to_all failed";
          break;
        }
        if (i % 1024 == 0 && memory.growth() > memory_bound) over_bound = true;
      }
      last();
      --running;
    });
  };
  std::thread progress = flood(
      "progress", [](std::uint32_t i) { return nlohmann::json{{"progress", i % 100}, {"status", "Downloading game..."}}; },
      [&shell] {
        (void)shell.emit_to_all("progress", {{"progress", 0}, {"status", "Failed to download game..."}});
        (void)shell.emit_to_all("loader-error", {{"errorType", "GamePackDownloadError"}});
      });
  auto downloading = [](std::uint32_t percentage) {
    return nlohmann::json{{"stage", "downloading"}, {"version", "1.1.0"}, {"progress", percentage}};
  };
  std::thread update = flood(
      "updater://state", [downloading](std::uint32_t i) { return downloading(i % 50); },
      [&shell, downloading] { (void)shell.emit_to_all("updater://state", downloading(64)); });
  run_until([&] { return running == 0; }, 60s);
  progress.join();
  update.join();

  const nlohmann::json settled{{"status", "Failed to download game..."},
                               {"progress", "0"},
                               {"update", "64%"},
                               {"error", "GamePackDownloadError"}};
  nlohmann::json shown = page_shows(view);
  // The page works through what it was sent; a busy machine takes many times as long.
  for (auto deadline = Clock::now() + 120s; shown != settled && Clock::now() < deadline; shown = page_shows(view)) {
    run_until([] { return false; }, 200ms);
  }
  EXPECT_EQ(shown, settled);
  EXPECT_FALSE(over_bound) << "the flood was stopped at " << (memory.growth() >> 20) << " MiB";
  EXPECT_LT(memory.growth(), memory_bound) << (memory.growth() >> 20) << " MiB";
  RecordProperty("peak_growth_mib", std::to_string(memory.growth() >> 20));
}

}  // namespace
}  // namespace kestovane::shell_gtk
