#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/shell.hpp"

namespace kestovane {

// {"progress": percentage, "status": text}, keys in ascending order.
nlohmann::json progress_payload(std::string_view status, std::uint32_t progress);
// {"errorType": name}.
nlohmann::json loader_error_payload(std::string_view error_type);

// Sends `progress` to every window; a delivery failure is only logged.
void emit_progress(Shell& shell, std::string_view status, std::uint32_t progress);
// Sends `loader-error` with a LoaderError variant name; a delivery failure is only logged.
void emit_loader_error(Shell& shell, std::string_view error_type);

// received ÷ expected × 100 in double precision, the division first, clamped to the
// unsigned 32-bit range and truncated; not-a-number gives 0.
std::uint32_t download_percentage(std::uint64_t received, std::uint64_t expected);

}  // namespace kestovane
