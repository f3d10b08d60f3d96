/*
 * Lets a test look into the shell's window by driving the GTK main loop itself. run_until spins
 * the default main context until a predicate holds or a time limit passes. the_view finds a web
 * view that is the direct child of a toplevel window. evaluate starts a script in that view and
 * uses run_until to wait for its asynchronous answer.
 */
#include "window_probe.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace kestovane::shell_gtk::window_probe {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool run_until(const std::function<bool()>& done, Clock::duration limit) {
  // A timer of its own, so that an idle loop still comes back to look.
  guint tick = g_timeout_add(20, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto deadline = Clock::now() + limit;
  // Checked before any iteration, so a predicate that already holds returns at once without
  // blocking.
  bool held = done();
  while (!held && Clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    held = done();
  }
  g_source_remove(tick);
  return held;
}

WebKitWebView* the_view() {
  GList* windows = gtk_window_list_toplevels();
  WebKitWebView* view = nullptr;
  for (GList* item = windows; item != nullptr && view == nullptr; item = item->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return view;
}

std::optional<std::string> evaluate(WebKitWebView* view, const char* script) {
  struct Answer {
    bool done = false;
    std::string text;
  };
  // Shared with the callback, which may come after this function has given up.
  auto answer = std::make_shared<Answer>();
  webkit_web_view_evaluate_javascript(
      view, script, -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back the heap copy of the shared pointer passed as user data, so it is freed when
        // the callback returns, whether or not evaluate still waits.
        std::unique_ptr<std::shared_ptr<Answer>> answer(static_cast<std::shared_ptr<Answer>*>(data));
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value != nullptr) {
          char* text = jsc_value_to_string(value);
          (*answer)->text = text;
          g_free(text);
          g_object_unref(value);
        }
        (*answer)->done = true;
      },
      new std::shared_ptr<Answer>(answer));
  // Gives none when no answer came within the limit; a later callback then writes only into the
  // shared Answer.
  if (!run_until([&] { return answer->done; }, 120s)) return std::nullopt;
  return answer->text;
}

}  // namespace kestovane::shell_gtk::window_probe
