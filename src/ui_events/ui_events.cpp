#include "ui_events/ui_events.hpp"

#include <algorithm>
#include <cmath>

#include "log/log.hpp"

namespace kestovane {
namespace {

constexpr std::string_view log_target = "kestovane::ui_events";

void emit(Shell& shell, std::string_view event, const nlohmann::json& payload) {
  auto delivered = shell.emit_to_all(event, payload);
  if (!delivered) log::error(log_target, "Error updating loader status: {}", delivered.error());
}

}  // namespace

// nlohmann::json keeps object keys in a sorted map, so the keys go out in ascending order.
nlohmann::json progress_payload(std::string_view status, std::uint32_t progress) {
  return nlohmann::json{{"progress", progress}, {"status", status}};
}

nlohmann::json loader_error_payload(std::string_view error_type) { return nlohmann::json{{"errorType", error_type}}; }

void emit_progress(Shell& shell, std::string_view status, std::uint32_t progress) {
  emit(shell, "progress", progress_payload(status, progress));
}

void emit_loader_error(Shell& shell, std::string_view error_type) {
  emit(shell, "loader-error", loader_error_payload(error_type));
}

std::uint32_t download_percentage(std::uint64_t received, std::uint64_t expected) {
  // The division comes first on purpose: 29 of 100 gives 28, since 0.29 × 100 lies just
  // below 29, and the page's figures are made the same way.
  double percentage = static_cast<double>(received) / static_cast<double>(expected) * 100.0;
  if (std::isnan(percentage)) return 0;
  percentage = std::clamp(percentage, 0.0, 4294967295.0);
  return static_cast<std::uint32_t>(percentage);
}

}  // namespace kestovane
