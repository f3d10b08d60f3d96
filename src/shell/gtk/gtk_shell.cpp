/*
 * Runs the launcher's one window, whose WebKit view loads embedded assets through the kestovane
 * scheme and talks to native code through a script-message bridge. build() starts logging and GTK,
 * creates the window and calls the setup hook; run() then creates the updater and enters gtk_main.
 * A page message is checked for the own origin, parsed, and handled as a built-in page operation
 * or by the command handler, answering through a shared PendingReply. Native events go into the
 * outbox, are taken by a main-loop task and sent as JavaScript calls whose ends let EventDelivery
 * release more; other threads leave GTK work to post_to_main.
 */
#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "build_settings.hpp"
#include "log/debug_form.hpp"
#include "platform/process.hpp"
#include "shell/context_menu.hpp"
#include "shell/event_delivery.hpp"
#include "shell/gtk/asset_set.hpp"
#include "shell/gtk/bridge_script.hpp"
#include "shell/gtk/display_loss.hpp"
#include "shell/gtk/glib_log.hpp"
#include "shell/gtk/page_operations.hpp"
#include "shell/gtk/window_icon.hpp"
#include "shell/page_process_ends.hpp"

namespace kestovane::shell_gtk {
namespace {

constexpr std::string_view log_target = "kestovane::shell";
constexpr std::string_view origin = "kestovane://localhost";
constexpr const char* entry_page = "kestovane://localhost/index.html";
constexpr int window_width = 765;
constexpr int window_height = 460;

bool is_own_origin(std::string_view uri) {
  return uri == origin || (uri.starts_with(origin) && uri.substr(origin.size()).starts_with("/"));
}

// Text that GLib and JavaScriptCore accept: invalid UTF-8 is replaced, never thrown on.
std::string json_text(const nlohmann::json& value) {
  // An indent of -1 gives compact one-line output, and ensure_ascii false keeps non-ASCII
  // characters as UTF-8 instead of escapes.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One answer owed to the page; the promise on the page side settles with it.
class PendingReply {
 public:
  // Takes its own references to the reply and the JavaScript context, so the answer can be given
  // after on_message has returned; the destructor drops both, and copying is deleted so they are
  // released once, with sharing done through the shared_ptr Reply.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // The value reaches the page as a parsed JSON value, never as script source.
  void value(const nlohmann::json& answer) {
    // The context is needed to build a JSCValue from JSON text; json_text has already replaced
    // invalid UTF-8, so the parse sees valid text.
    JSCValue* result = jsc_value_new_from_json(context_, json_text(answer).c_str());
    webkit_script_message_reply_return_value(reply_, result);
    g_object_unref(result);
  }
  void error(const std::string& text) { webkit_script_message_reply_return_error_message(reply_, text.c_str()); }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

using Reply = std::shared_ptr<PendingReply>;

// An unknown or empty name gives nullopt, which the log operation turns into Info.
std::optional<log::Level> level_named(std::string_view name) {
  if (name == "error") return log::Level::Error;
  if (name == "warn") return log::Level::Warn;
  if (name == "info") return log::Level::Info;
  if (name == "debug") return log::Level::Debug;
  if (name == "trace") return log::Level::Trace;
  return std::nullopt;
}

// A missing key and a non-string value both give an empty string, so callers cannot tell them
// apart; {"event": 5} reads as "".
std::string text_argument(const nlohmann::json& args, const char* key) {
  auto found = args.find(key);
  return found != args.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// GDK reports geometry in logical pixels; multiplying by the scale factor gives device pixels, so
// a 1280×720 monitor at scale 2 reports position and size doubled, 2560×1440. A null monitor
// becomes JSON null.
nlohmann::json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model != nullptr ? model : ""},
          {"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
          {"size", {{"width", area.width * scale}, {"height", area.height * scale}}},
          {"scaleFactor", scale}};
}

}  // namespace

// Holds all of the shell's window state; GtkShell owns it through window_, and each handler
// connected in create() receives it as its user data and dereferences it.
struct GtkShell::Window {
  GtkShell* owner = nullptr;
  std::vector<std::string> arguments;  // without the program path
  // Off until register_logging sets it; build() hands it to log::activate before anything else.
  log::Level level = log::Level::Off;
  CommandHandler command_handler;
  SetupHook setup;
  PageEventHandler page_event_handler;
  EventOutbox outbox;      // from any thread to the main thread
  EventDelivery delivery;  // used on the main thread only
  PageProcessEnds page_process_ends;  // main thread
  // Set by the core's thread as the game's start begins, without waiting for the main loop.
  std::atomic<bool> game_starting{false};
  // The core hides the window once the game has started in this process, and never shows
  // it again. Main thread.
  bool game_runs = false;
  // Cancelled when the window goes, so that a page call that ends later finds nothing.
  GCancellable* calls = g_cancellable_new();

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Set true at the end of create() and false by the destroy handler; atomic so that emit_to_all
  // and has_window can read it off the main thread.
  std::atomic<bool> exists{false};
  // The last button press on the view, recorded by on_button_press; start_dragging reuses its
  // button, root position and time because GTK needs them to begin a move drag. A button of 0
  // means no press has been seen yet.
  struct Press {
    guint button = 0;
    gint x_root = 0;
    gint y_root = 0;
    guint32 time = 0;
  } last_press;

  // Cancelling here makes every pending on_end return before touching this Window; each Call holds
  // its own reference on calls, so the cancellable outlives this object.
  ~Window() {
    g_cancellable_cancel(calls);
    g_object_unref(calls);
  }

  void create();
  // Running wins over Starting: once the window is hidden for the game, the game_starting flag no
  // longer matters.
  GamePhase game_phase() const {
    if (game_runs) return GamePhase::Running;
    return game_starting ? GamePhase::Starting : GamePhase::NotStarted;
  }
  void handle(const std::string& command, const nlohmann::json& args, const Reply& reply);
  void run_operation(const PageOperation& operation, const nlohmann::json& args, const Reply& reply);
  std::expected<nlohmann::json, std::string> window_operation(std::string_view operation);
  std::expected<nlohmann::json, std::string> open(const std::string& address);
  void ask(const nlohmann::json& args, const Reply& reply);
  void hand_over(std::deque<PageEvent> events);
  void send_events(std::vector<PageEvent> events);
  bool send_event(const PageEvent& event);

  // Before the widget is realized there is no GdkWindow, and the state reads as empty, so
  // maximized() is then false.
  GdkWindowState state() const {
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    return gdk_window != nullptr ? gdk_window_get_state(gdk_window) : GdkWindowState{};
  }
  bool maximized() const { return (state() & GDK_WINDOW_STATE_MAXIMIZED) != 0; }
  void maximize() {
    // The user cannot resize the window, yet the page may maximize it: GTK and the window
    // manager only maximize a resizable window, so it is resizable while maximized.
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    gtk_window_maximize(GTK_WINDOW(window));
  }
};

namespace {

using Window = GtkShell::Window;

void serve_request(WebKitURISchemeRequest* request, gpointer) {
  auto fail = [request](const char* text) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_own_origin(uri)) return fail("unknown host");
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(embedded_assets(), path != nullptr ? path : "/");
  if (!served) return fail(served.error().c_str());

  std::string content_type(served->content_type);
  // g_bytes_new copies the asset, and the stream keeps its own reference to the bytes, so both
  // local references can go once finish has taken the stream.
  GBytes* bytes = g_bytes_new(served->bytes.data(), served->bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(served->bytes.size()), content_type.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Every path returns TRUE and either answers pending at once or passes it to handle(). The view's
// current URI must be on the own origin, so a page navigated elsewhere is refused before its
// message is even parsed.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<Window*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  const char* uri = webkit_web_view_get_uri(window->view);
  if (uri == nullptr || !is_own_origin(uri)) {
    pending->error("the bridge answers only the launcher's own page");
    return TRUE;
  }
  char* text = jsc_value_to_json(value, 0);
  // With exceptions off, bad text parses to a discarded value, which is not an object and so lands
  // in the malformed branch; a null text parses the empty string and fails the same way.
  nlohmann::json message = nlohmann::json::parse(text != nullptr ? text : "", nullptr, false);
  g_free(text);
  if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
    pending->error("malformed message");
    return TRUE;
  }
  // A missing args becomes an empty object, and a non-object args is replaced by one, so
  // operations can always look keys up.
  nlohmann::json args = message.value("args", nlohmann::json::object());
  if (!args.is_object()) args = nlohmann::json::object();
  window->handle(message["command"].get<std::string>(), args, pending);
  return TRUE;
}

// The main frame stays on the shell's own origin; links elsewhere go to the open operation.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  // Responses are left to WebKit's default; only navigation and new-window decisions are checked.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* window = static_cast<Window*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view address = uri != nullptr ? uri : "";
  // Only a navigation to the own origin proceeds; a new-window action is ignored even for the own
  // origin and handed to open like any other address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_origin(address)) return FALSE;

  webkit_policy_decision_ignore(decision);
  // Without a user gesture nothing opens, so page script alone cannot open addresses; a refusal
  // from open is only logged.
  if (webkit_navigation_action_is_user_gesture(action)) {
    auto opened = window->open(std::string(address));
    if (!opened) log::warn(log_target, "Not opening {}: {}", display_text(address), opened.error());
  }
  return TRUE;
}

// A committed load is a new document: the old one's listeners are gone with it.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Window*>(data)->delivery.page_replaced();
}

// The fallback after the switch covers values outside the enum.
std::string_view termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "ended on request";
  }
  return "for an unknown reason";
}

// The view keeps the last frame of a page whose web process is gone, and nothing on it
// answers a click any more: not Play Now, not the close button.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* window = static_cast<Window*>(data);
  // Ignored before create() has finished and after the destroy handler has run.
  if (!window->exists) return;
  // The dead document listens for nothing; what it was sent is kept for the next one.
  window->delivery.page_replaced();
  std::string_view why = termination_reason(reason);
  // The answer depends on the time of this end and the game phase; EndLauncher's message shows the
  // limits it used, the count of ends and the window in seconds.
  switch (window->page_process_ends.ended(std::chrono::steady_clock::now(), window->game_phase())) {
    case PageProcessEndAnswer::LoadAgain:
      log::warn(log_target, "The page's web process ended ({}); loading the page again", why);
      // The new document asks where things stand, as after any reload.
      webkit_web_view_load_uri(view, entry_page);
      return;
    case PageProcessEndAnswer::LeaveWhileGameRuns:
      // Nobody sees the hidden window again, and a new web process beside the game would
      // only take memory from it.
      log::warn(log_target, "The page's web process ended ({}); the page is not loaded again while the game runs",
                why);
      return;
    case PageProcessEndAnswer::EndLauncher: {
      const PageProcessEndLimits& limits = window->page_process_ends.limits();
      log::error(log_target, "The page's web process ended ({}), {} times within {} seconds; ending the launcher",
                 why, limits.ends, std::chrono::duration_cast<std::chrono::seconds>(limits.window).count());
      // As at the end of the event loop: the pipeline's thread may still run, so nothing is
      // unwound under it.
      platform::exit_process(1);
    }
  }
}

// Maps WebKit's stock actions to the MenuItem kinds that kept_menu_items judges; a separator is
// recognized before its action is read, and any other action becomes Other.
MenuItem menu_item(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return MenuItem::Separator;
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      return MenuItem::Reload;
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
      return MenuItem::CopyLinkLocation;
    default:
      return MenuItem::Other;
  }
}

// TRUE shows no menu at all.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  std::vector<WebKitContextMenuItem*> offered;
  std::vector<MenuItem> kinds;
  // Items are collected first, since removing them while walking WebKit's own list would change
  // the list under the loop.
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    offered.push_back(WEBKIT_CONTEXT_MENU_ITEM(item->data));
    kinds.push_back(menu_item(offered.back()));
  }
  // The walk below advances through kept in step with the item index, so it assumes ascending
  // indices: with kept [0, 3] over four items, items 1 and 2 are removed.
  std::vector<std::size_t> kept = kept_menu_items(kinds);
  if (kept.empty()) return TRUE;
  auto next_kept = kept.begin();
  for (std::size_t i = 0; i < offered.size(); ++i) {
    if (next_kept != kept.end() && *next_kept == i) {
      ++next_kept;
      continue;
    }
    webkit_context_menu_remove(menu, offered[i]);
  }
  return FALSE;
}

// Records every press on the view for start_dragging and returns FALSE so the page still receives
// the click; root coordinates are truncated to whole pixels.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->last_press = {event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                        event->time};
  return FALSE;
}

// Undoes maximize(): when the maximized bit changes and is now clear, the window becomes
// non-resizable again.
gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer) {
  bool was_maximized = (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if (was_maximized && (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) == 0) {
    gtk_window_set_resizable(GTK_WINDOW(widget), FALSE);
  }
  return FALSE;
}

}  // namespace

// The scheme and message handlers are registered before the view exists and its first load starts;
// exists turns true only after the window is shown, and the destroy handler turns it false again.
void Window::create() {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window);
  gtk_window_set_title(gtk_window, "Kestovane");
  gtk_window_set_default_size(gtk_window, window_width, window_height);
  gtk_window_set_decorated(gtk_window, FALSE);
  gtk_window_set_resizable(gtk_window, FALSE);
  gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  gtk_widget_set_app_paintable(window, TRUE);
  // Where the screen has an RGBA visual, the transparent view background shows through; without
  // one the window stays opaque.
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window))) {
    gtk_widget_set_visual(window, visual);
  }
  // window_icon returns a reference that is dropped once the window has taken the icon.
  if (GdkPixbuf* icon = window_icon()) {
    gtk_window_set_icon(gtk_window, icon);
    g_object_unref(icon);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     static_cast<Window*>(data)->exists = false;
                     // Destroying the one window ends gtk_main, so run() returns.
                     gtk_main_quit();
                   }),
                   this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), nullptr);

  // Ephemeral: the page keeps nothing on disk between runs.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, "kestovane", serve_request, this, nullptr);
  // Marking the scheme secure lets its pages count as a secure context.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        "kestovane");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script(bridge_script);
  // Injected into the top frame only and before page scripts run, so the bridge is in place before
  // the page's own code; subframes do not get it.
  WebKitUserScript* bridge = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  // Registered with reply, so each message brings a WebKitScriptMessageReply; the detail in the
  // signal name below must match bridge_handler_name.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_handler_name, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::kestovane", G_CALLBACK(on_message), this);

  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                      content, nullptr));
  // The view holds its own references to the context and the content manager, given as construct
  // properties, so the local ones are released.
  g_object_unref(context);
  g_object_unref(content);
  // A small page that barely moves draws as fast without the GPU, and a web process that
  // never opens a GL context is some 40–100 MB smaller.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GdkRGBA transparent{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &transparent);
  // The size request fixes the view at the window's default size, which the non-resizable window
  // keeps.
  gtk_widget_set_size_request(GTK_WIDGET(view), window_width, window_height);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  // on_context_menu reads no window state, so it gets no data.
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, entry_page);
  gtk_widget_show_all(window);
  gtk_window_present(gtk_window);
  exists = true;
}

// A command that parses as a page operation must pass check_page_operation and then runs here;
// every other command goes to command_handler, and without one the page gets "command <name> not
// found".
void Window::handle(const std::string& command, const nlohmann::json& args, const Reply& reply) {
  if (auto operation = parse_page_operation(command)) {
    auto allowed = check_page_operation(operation->group, operation->operation);
    if (!allowed) return reply->error(allowed.error());
    return run_operation(*operation, args, reply);
  }
  log::debug(log_target, "Page command {}", display_text(command));
  if (!command_handler) return reply->error("command " + command + " not found");
  // The handler yields an error, an empty optional or a JSON answer; with an empty optional the
  // reply is dropped unanswered when the last Reply goes.
  auto answer = command_handler(command, *owner);
  if (!answer) return reply->error(answer.error());
  // No answer: the process is ending.
  if (*answer) reply->value(**answer);
}

// The app group answers "name" and "version", and any other app operation with the WebKitGTK
// runtime version as major.minor.micro.
void Window::run_operation(const PageOperation& operation, const nlohmann::json& args, const Reply& reply) {
  const std::string& group = operation.group;
  const std::string& name = operation.operation;
  auto answer_with = [&reply](const std::expected<nlohmann::json, std::string>& answer) {
    if (answer) return reply->value(*answer);
    reply->error(answer.error());
  };

  if (group == "app") {
    if (name == "name") return reply->value("Kestovane");
    if (name == "version") return reply->value(std::string(build_settings::package_version));
    return reply->value("WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
                        std::to_string(webkit_get_minor_version()) + "." +
                        std::to_string(webkit_get_micro_version()));
  }
  if (group == "event") {
    // emit passes the event to page_event_handler, which run() sets to the updater's, and answers
    // null whether or not a handler exists.
    if (name == "emit" && page_event_handler) {
      std::string event = text_argument(args, "event");
      page_event_handler(event, args.value("payload", nlohmann::json()));
    }
    reply->value(nullptr);
    // The page's bridge has registered the listener before it says so.
    if (name == "listen") send_events(delivery.listen(text_argument(args, "event")));
    return;
  }
  if (group == "window") return answer_with(window_operation(name));
  if (group == "shell") return answer_with(open(text_argument(args, "path")));
  if (group == "dialog") return ask(args, reply);
  if (group == "log") {
    // An unknown or missing level logs at Info, and an empty target logs as "webview".
    log::Level level = level_named(text_argument(args, "level")).value_or(log::Level::Info);
    std::string target = text_argument(args, "target");
    log::record(level, target.empty() ? "webview" : display_text(target), "{}", display_text(text_argument(args, "message")));
    return reply->value(nullptr);
  }
  // check_page_operation lets no other group through.
  std::abort();
}

// Queries return at once; actions fall through to the final null, so an unknown name also answers
// null rather than an error. Positions and sizes are logical pixels times the scale factor: the
// 765×460 window at scale 2 reports 1530×920, and inner and outer give the same values.
std::expected<nlohmann::json, std::string> Window::window_operation(std::string_view operation) {
  GtkWindow* gtk_window = GTK_WINDOW(window);
  int scale = gtk_widget_get_scale_factor(window);
  auto position = [&] {
    int x = 0, y = 0;
    gtk_window_get_position(gtk_window, &x, &y);
    return nlohmann::json{{"x", x * scale}, {"y", y * scale}};
  };
  auto size = [&] {
    int width = 0, height = 0;
    gtk_window_get_size(gtk_window, &width, &height);
    return nlohmann::json{{"width", width * scale}, {"height", height * scale}};
  };
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkWindowState now = state();

  if (operation == "scale_factor") return scale;
  if (operation == "inner_position" || operation == "outer_position") return position();
  if (operation == "inner_size" || operation == "outer_size") return size();
  if (operation == "is_fullscreen") return (now & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (operation == "is_minimized") return (now & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (operation == "is_maximized") return (now & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if (operation == "is_focused") return gtk_window_is_active(gtk_window) != FALSE;
  if (operation == "is_decorated") return gtk_window_get_decorated(gtk_window) != FALSE;
  // Resizable only while maximized, which the page did not ask about.
  if (operation == "is_resizable") return false;
  if (operation == "is_maximizable" || operation == "is_minimizable" || operation == "is_closable") return true;
  if (operation == "is_visible") return gtk_widget_get_visible(window) != FALSE;
  if (operation == "title") return std::string(gtk_window_get_title(gtk_window));
  // Always dark, matching the dark-theme preference that create() sets.
  if (operation == "theme") return "dark";
  if (operation == "current_monitor") {
    return monitor_json(gdk_display_get_monitor_at_window(display, gtk_widget_get_window(window)));
  }
  if (operation == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(display));
  if (operation == "available_monitors") {
    nlohmann::json monitors = nlohmann::json::array();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return monitors;
  }

  // Each action name is compared on its own, and only start_dragging can answer with an error.
  if (operation == "maximize") maximize();
  if (operation == "unmaximize") gtk_window_unmaximize(gtk_window);
  if (operation == "toggle_maximize" || operation == "internal_toggle_maximize") {
    if (maximized()) {
      gtk_window_unmaximize(gtk_window);
    } else {
      maximize();
    }
  }
  if (operation == "minimize") gtk_window_iconify(gtk_window);
  if (operation == "unminimize") gtk_window_deiconify(gtk_window);
  if (operation == "show") gtk_window_present(gtk_window);
  if (operation == "hide") gtk_widget_hide(window);
  if (operation == "close") gtk_window_close(gtk_window);
  if (operation == "start_dragging") {
    // Fails only before the first press on the view; afterwards the most recent press is reused,
    // whatever its age.
    if (last_press.button == 0) return std::unexpected("no pointer press to drag from");
    gtk_window_begin_move_drag(gtk_window, static_cast<gint>(last_press.button), last_press.x_root,
                               last_press.y_root, last_press.time);
  }
  return nullptr;
}

// open_scope_allows is checked first, so a refused address never reaches the desktop; on launch
// failure the GError's message becomes the error, or "no handler" when none is set.
std::expected<nlohmann::json, std::string> Window::open(const std::string& address) {
  if (!open_scope_allows(address)) return std::unexpected("the address is outside the open scope");
  // Handed to the desktop's default handler for its scheme; no shell is involved.
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
    std::string text = error != nullptr ? error->message : "no handler";
    g_clear_error(&error);
    return std::unexpected(text);
  }
  return nullptr;
}

// Shows a modal Yes/No question and returns at once; the answer is true only for the Yes response,
// so closing the dialog answers false.
void Window::ask(const nlohmann::json& args, const Reply& reply) {
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s",
                                             text_argument(args, "message").c_str());
  std::string title = text_argument(args, "title");
  gtk_window_set_title(GTK_WINDOW(dialog), title.empty() ? "Kestovane" : title.c_str());
  // The heap copy of the Reply keeps the answer alive until the signal is disconnected; its
  // destroy notify deletes it when the dialog is destroyed.
  auto on_response = +[](GtkDialog* dialog, gint response, gpointer data) {
    (*static_cast<Reply*>(data))->value(response == GTK_RESPONSE_YES);
    gtk_widget_destroy(GTK_WIDGET(dialog));
  };
  // The answer comes from the main loop later, so no command runs inside a nested loop.
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new Reply(reply),
                        +[](gpointer data, GClosure*) { delete static_cast<Reply*>(data); }, GConnectFlags{});
  gtk_widget_show(dialog);
}

// delivery.emit decides which of the taken events may go out now, and send_events sends those.
void Window::hand_over(std::deque<PageEvent> events) {
  for (PageEvent& event : events) send_events(delivery.emit(std::move(event.name), std::move(event.payload)));
}

// events grows while it is walked, so the loop uses indices and rereads its size: an event that
// cannot be sent is reported delivered at once, and whatever that releases is appended and handled
// in this same loop instead of by recursion.
void Window::send_events(std::vector<PageEvent> events) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (send_event(events[i])) continue;
    // Nothing to wait for: the event is as good as delivered.
    std::vector<PageEvent> next = delivery.delivered(events[i].name, delivery.document());
    events.insert(events.end(), std::make_move_iterator(next.begin()), std::make_move_iterator(next.end()));
  }
}

// True when the page call is under way; its end reaches delivery.delivered().
bool Window::send_event(const PageEvent& event) {
  if (!exists) return false;
  const char* uri = webkit_web_view_get_uri(view);
  // A page off the own origin is never called, like the check in on_message.
  if (uri == nullptr || !is_own_origin(uri)) return false;
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(event.name.c_str()));
  // Both values reach the JavaScript function as its event and payload arguments; the payload is
  // already JSON text from json_text in emit_to_all.
  g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(event.payload.c_str()));
  // Carries the document current at send time back to delivery.delivered, and owns one reference
  // on calls.
  struct Call {
    Window* window;
    std::string name;
    EventDelivery::Document document;
    GCancellable* cancellable;
  };
  // Runs on the main loop when the call ends, fails or is cancelled; the unique_ptr frees the Call
  // on every path and the result is discarded. Only while the window exists does it report
  // delivery, which may release more events.
  auto on_end = +[](GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    if (value != nullptr) g_object_unref(value);
    bool window_gone = g_cancellable_is_cancelled(call->cancellable);
    g_object_unref(call->cancellable);
    if (window_gone) return;
    call->window->send_events(call->window->delivery.delivered(call->name, call->document));
  };
  webkit_web_view_call_async_javascript_function(
      view, "window.__KESTOVANE_DISPATCH__ && window.__KESTOVANE_DISPATCH__(event, payload);", -1,
      g_variant_builder_end(&arguments), nullptr, nullptr, calls, on_end,
      new Call{this, event.name, delivery.document(), G_CANCELLABLE(g_object_ref(calls))});
  return true;
}

// The first argument is taken as the program path and dropped; an empty list stays empty.
GtkShell::GtkShell(std::vector<std::string> arguments) : window_(std::make_unique<Window>()) {
  window_->owner = this;
  if (!arguments.empty()) arguments.erase(arguments.begin());
  window_->arguments = std::move(arguments);
}

GtkShell::~GtkShell() = default;

void GtkShell::register_logging(log::Level maximum) { window_->level = maximum; }
void GtkShell::register_command_handler(CommandHandler handler) { window_->command_handler = std::move(handler); }
void GtkShell::register_setup(SetupHook hook) { window_->setup = std::move(hook); }

// Must run before run(): logging and GLib routing come first so GTK's start-up messages pass
// through the facade, and the setup hook runs last, with the window already created.
std::expected<void, std::string> GtkShell::build() {
  log::activate(window_->level);
  route_glib_logs();

  // The window's application id (Wayland) and class (X11) are the desktop entry's name, so
  // that the desktop matches the window with the entry and its icon. GTK's start-up sets
  // the class from the program name, so the class is set after it.
  const std::string application_id(build_settings::application_id);
  g_set_prgname(application_id.c_str());
  GError* error = nullptr;
  // With no arguments to parse, a failure such as an unopenable display comes back as a GError
  // instead of ending the process; its text becomes build's error.
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    std::string cause = error != nullptr ? error->message : "cannot open display";
    g_clear_error(&error);
    return std::unexpected(cause);
  }
  gdk_set_program_class(application_id.c_str());
  // After gtk_init, because end_with_the_display needs the display that GTK has opened.
  end_with_the_display();
  window_->create();
  if (window_->setup) window_->setup(*this, window_->arguments);
  return {};
}

// Creates the updater and blocks in gtk_main until the window is destroyed; the updater emits
// through emit_to_all, and the page-event handler set here replaces any earlier on_page_event
// handler.
void GtkShell::run(RunEventCallback on_event) {
  // Run events are handed to the main loop, so the callback runs there like the commands.
  auto deliver = [this, on_event = std::move(on_event)](RunEvent event) {
    post_to_main([this, on_event, event = std::move(event)] { on_event(*this, event); });
  };
  auto emit = [this](std::string_view event, const nlohmann::json& payload) { return emit_to_all(event, payload); };
  // Default settings unless use_updater_settings was called before run.
  auto settings = updater_settings_ ? *updater_settings_ : updater::default_settings();
  updater_ = std::make_unique<updater::Updater>(std::move(settings), emit, deliver);
  on_page_event([this](std::string_view event, const nlohmann::json&) { updater_->on_page_event(event); });
  gtk_main();
}

// Fails when the window is gone or the name is not valid UTF-8; the payload is serialized on the
// caller's thread, before anything is queued.
std::expected<void, std::string> GtkShell::emit_to_all(std::string_view event, const nlohmann::json& payload) {
  if (!window_->exists) return std::unexpected("the window main does not exist");
  std::string name(event);
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
    return std::unexpected("the event name is not UTF-8");
  }
  // One main-loop task takes whatever has come in by then, however many events that is.
  if (window_->outbox.put({std::move(name), json_text(payload)})) {
    post_to_main([window = window_.get()] { window->hand_over(window->outbox.take()); });
  }
  return {};
}

// Only the label "main" names a window, and only while it exists.
bool GtkShell::has_window(std::string_view label) { return label == "main" && window_->exists; }

// Succeeds as soon as the label is checked; setting game_runs and hiding happen later on the main
// thread, and the widget is left alone if the window is gone by then.
std::expected<void, std::string> GtkShell::hide_window(std::string_view label) {
  if (!has_window(label)) return std::unexpected("no window labelled " + std::string(label));
  post_to_main([window = window_.get()] {
    window->game_runs = true;
    if (window->exists) gtk_widget_hide(window->window);
  });
  return {};
}

// An atomic store, so the core's thread may call this directly.
void GtkShell::game_starting(bool starting) { window_->game_starting = starting; }

std::expected<void, std::string> GtkShell::restart(const std::vector<std::string>& arguments) {
  return platform::restart_self(arguments);
}

void GtkShell::use_updater_settings(updater::UpdaterSettings settings) { updater_settings_ = std::move(settings); }

void GtkShell::on_page_event(PageEventHandler handler) { window_->page_event_handler = std::move(handler); }

// Queues the task as an idle source at default priority that runs once on the main loop; the
// destroy notify deletes the heap copy after it has run or when the source is removed first.
void GtkShell::post_to_main(std::function<void()> task) {
  using Task = std::function<void()>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Task(std::move(task)), +[](gpointer data) { delete static_cast<Task*>(data); });
}

}  // namespace kestovane::shell_gtk
