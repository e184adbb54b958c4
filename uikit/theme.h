#pragma once
// Theme styles: the "<themeStyle>" block of a layout whose theme is g_strTheme.
#include <pugixml.hpp>

#include "soui/app.h"

// The process-wide theme name; nothing changes it.
extern SOUI::SStringW g_strTheme;

// Fills `pool` with the style classes of the first "<style theme=…>" child of the root's
// "<themeStyle>" whose theme equals g_strTheme exactly. 0 when a "<themeStyle>" element was
// found, -1 when not.
int LoadThemeStylePool(pugi::xml_node root, SOUI::SStylePool* pool);

// The build-from-layout step of the program's hosts: empties a pool loaded before (and takes
// it off the style stack), loads the theme block and pushes the pool when it holds classes.
void ApplyThemeStyles(pugi::xml_node root, SOUI::SStylePool* pool);
