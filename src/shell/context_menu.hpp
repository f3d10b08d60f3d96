#pragma once

#include <cstddef>
#include <span>
#include <vector>

// The page's right-click menu. The web engine offers a browser's items (Back, Open Link,
// Save Image As, ...), most of which do nothing in a launcher window. Plain code: the GTK
// shell tells each item apart and removes what this leaves out.
namespace kestovane {

// An item of the web engine's menu, as far as the launcher tells them apart.
enum class MenuItem {
  Separator,
  Reload,            // loads the page again: a player's way back to a sound page
  CopyLinkLocation,  // copies a link's address
  Other,             // anything else: a browser's item
};

// The positions in `items` of those the menu keeps, in order: the items that work in a
// launcher window, with no separator at either end or next to another. None: no menu.
// The engine's Copy of a selection goes with the rest: the page lets no text be selected.
std::vector<std::size_t> kept_menu_items(std::span<const MenuItem> items);

}  // namespace kestovane
