// The yardstick for the launcher's start-up time and memory: a bare GTK + WebKitGTK
// window of the same size that loads an empty page and says "ready" when the page runs.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 765, 460);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "ready");
  g_signal_connect(content, "script-message-received::ready",
                   G_CALLBACK(+[](WebKitUserContentManager*, gpointer, gpointer) {
                     std::printf("ready\n");
                     std::fflush(stdout);
                   }),
                   nullptr);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><script>webkit.messageHandlers.ready.postMessage(1)</script>", nullptr);
  gtk_widget_show_all(window);
  gtk_main();
}
