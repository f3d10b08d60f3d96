#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/startup.hpp"
#include "shell/shell.hpp"
#include "shell/updater/updater.hpp"

// The window shell on GTK 3 and WebKitGTK 4.1: one undecorated, transparent window `main`
// whose web view shows the embedded page. GTK stays behind this header.
namespace kestovane::shell_gtk {

class GtkShell final : public Shell, public ShellBuilder {
 public:
  // `arguments` are the process's command-line arguments, the program path first.
  explicit GtkShell(std::vector<std::string> arguments);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Start-up's registrations and the build.
  void register_logging(log::Level maximum) override;
  void register_command_handler(CommandHandler handler) override;
  void register_setup(SetupHook hook) override;
  std::expected<void, std::string> build() override;
  void run(RunEventCallback on_event) override;

  // What the core asks of the window; callable from any thread.
  std::expected<void, std::string> emit_to_all(std::string_view event, const nlohmann::json& payload) override;
  bool has_window(std::string_view label) override;
  std::expected<void, std::string> hide_window(std::string_view label) override;
  void game_starting(bool starting) override;
  std::expected<void, std::string> restart(const std::vector<std::string>& arguments) override;

  // Events that the page emits ("updater://check", "updater://install",
  // "updater://dismiss") go here, on the main thread. From run() on, the self-updater takes them.
  using PageEventHandler = std::function<void(std::string_view event, const nlohmann::json& payload)>;
  void on_page_event(PageEventHandler handler);

  // The self-updater's settings in place of the build's; called before run(), by tests.
  void use_updater_settings(updater::UpdaterSettings settings);

  // Runs `task` on the main loop soon; callable from any thread, never waits.
  void post_to_main(std::function<void()> task);

  struct Window;

 private:
  std::unique_ptr<Window> window_;
  std::unique_ptr<updater::Updater> updater_;
  std::optional<updater::UpdaterSettings> updater_settings_;
};

}  // namespace kestovane::shell_gtk
