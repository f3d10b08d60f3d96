/*
 * Records the raw text of every log write, date and line feed included, and checks whether one
 * write is a single well-formed record. WrittenLog swaps in its own sink at Trace level, as
 * LogCapture does. record_fault() matches a write against record_layout and allows a second line
 * only after the two messages that carry an error's text.
 */
#include "support/written_log.hpp"

#include <algorithm>
#include <array>
#include <regex>

#include "log/debug_form.hpp"
#include "log/split.hpp"

namespace kestovane::testing {
namespace {

const std::regex record_layout(
    R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\]\[[^\]]+\] (.*))");
const std::regex record_start(R"(\[\d{4}-\d{2}-\d{2}\])");

}  // namespace

WrittenLog::WrittenLog() {
  previous_ = log::replace_sink([this](std::string_view write) {
    std::lock_guard lock(mutex_);
    writes_.emplace_back(write);
  });
  log::activate(log::Level::Trace);
}

WrittenLog::~WrittenLog() {
  log::activate(log::Level::Off);
  log::replace_sink(std::move(previous_));
}

std::vector<std::string> WrittenLog::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::string record_fault(std::string_view write) {
  // The messages that a LoaderError's message text continues on a second line.
  constexpr std::array<std::string_view, 2> two_line_messages{"Endpoint error: ",
                                                              "Failed to fetch asset version list: "};
  if (!write.ends_with('\n')) return "no line feed at the end";
  // The final line feed is dropped first, so a one-line record splits into a single piece.
  std::vector<std::string_view> lines = split(write.substr(0, write.size() - 1), '\n');
  std::string first(lines[0]);
  std::smatch record;
  if (!std::regex_match(first, record, record_layout) || holds_control_character(first)) {
    return "a line that is no record";
  }
  if (lines.size() == 1) return "";
  std::string message = record[2];
  bool continues = std::ranges::any_of(two_line_messages, [&](auto start) { return message.starts_with(start); });
  // A second line is allowed only after one of the two message starts, and a third line never is.
  if (!continues || lines.size() > 2) return "a record of several lines";
  std::string second(lines[1]);
  // match_continuous anchors the date pattern at the start of the line, so a date bracket later in
  // the line is allowed.
  if (std::regex_search(second, record_start, std::regex_constants::match_continuous)) {
    return "a continuation line that starts like a record";
  }
  if (holds_control_character(second) || !second.ends_with("Error: ")) return "a continuation line of another form";
  return "";
}

}  // namespace kestovane::testing
