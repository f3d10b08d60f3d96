/*
 * Checks kept_menu_items, which takes the menu items offered, in order, and returns the indices of
 * the ones to keep. Other items are dropped, Reload and CopyLinkLocation are kept, and a separator
 * stays only where kept items stand on both sides of it, even with dropped items between them. A
 * run of separators keeps just its first index, so "separators in a row" yields 0, 1, 5. Leading,
 * trailing and lone separators, and an empty offer, give nothing.
 */
#include "shell/context_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestovane {
namespace {

using enum MenuItem;

struct Case {
  std::string title;
  std::vector<MenuItem> offered;
  std::vector<std::size_t> kept;
};

TEST(ContextMenu, KeepsWhatWorksInALauncherWindowWithoutStraySeparators) {
  const std::vector<Case> cases{
      // The web engine's menus on this page, as it offers them.
      {"the page: Back, Forward, Stop, Reload", {Other, Other, Other, Reload}, {3}},
      {"a link: Open Link, Open Link in New Window, Download Linked File, Copy Link Location",
       {Other, Other, Other, CopyLinkLocation},
       {3}},
      {"the logo: Open Image in New Window, Save Image As, Copy Image, Copy Image Address",
       {Other, Other, Other, Other},
       {}},
      {"kept items either side of a separator", {CopyLinkLocation, Separator, Other, Other, Other, Reload},
       {0, 1, 5}},
      {"a separator before the first kept item goes", {Separator, Other, Separator, Reload}, {3}},
      {"a separator after the last kept item goes", {Reload, Separator, Other}, {0}},
      {"separators in a row become one",
       {Reload, Separator, Separator, Other, Separator, CopyLinkLocation},
       {0, 1, 5}},
      {"only separators: no menu", {Separator, Separator}, {}},
      {"nothing offered: no menu", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(kept_menu_items(c.offered), c.kept) << c.title;
}

}  // namespace
}  // namespace kestovane
