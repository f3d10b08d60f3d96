#include "shell/context_menu.hpp"

#include <optional>

namespace kestovane {
namespace {

bool works_in_launcher(MenuItem item) {
  return item == MenuItem::Reload || item == MenuItem::CopyLinkLocation;
}

}  // namespace

std::vector<std::size_t> kept_menu_items(std::span<const MenuItem> items) {
  std::vector<std::size_t> kept;
  // A separator between kept items stands for all the separators between them; one is kept
  // only once a kept item follows it.
  std::optional<std::size_t> separator;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i] == MenuItem::Separator) {
      if (!kept.empty() && !separator) separator = i;
      continue;
    }
    if (!works_in_launcher(items[i])) continue;
    if (separator) kept.push_back(*separator);
    separator.reset();
    kept.push_back(i);
  }
  return kept;
}

}  // namespace kestovane
