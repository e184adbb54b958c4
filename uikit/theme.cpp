/*
 * Selects the style block of the current theme from a layout's "<themeStyle>" element and keeps
 * the application's style stack in step. ApplyThemeStyles empties and pops a pool loaded before,
 * has LoadThemeStylePool refill it, then pushes it again only when it gained classes.
 */
#include "uikit/theme.h"

#include <cstring>

#include "win32/text.h"

SOUI::SStringW g_strTheme = L"default";

int LoadThemeStylePool(pugi::xml_node root, SOUI::SStylePool* pool) {
  pugi::xml_node theme = root.child("themeStyle");
  if (!theme) return -1;
  const std::string want = win32::WideToUtf8Str(g_strTheme.c_str());
  for (pugi::xml_node block : theme.children("style")) {
    if (want != block.attribute("theme").value()) continue;
    if (pool) pool->Init(block);
    break;  // later matching blocks are ignored
  }
  return 0;
}

void ApplyThemeStyles(pugi::xml_node root, SOUI::SStylePool* pool) {
  SOUI::SApplication* app = SOUI::SApplication::getSingletonPtr();
  if (!pool) return;
  if (!pool->IsEmpty()) {
    pool->Clear();
    // Popped only when it held classes, which is the same condition under which the previous call
    // pushed it.
    if (app) app->PopStylePool(pool);
  }
  LoadThemeStylePool(root, pool);
  if (!pool->IsEmpty() && app) app->PushStylePool(pool);
}
