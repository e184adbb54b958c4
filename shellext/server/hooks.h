#pragma once
// The file-manager hooks a server's registration installs, and the manifest that lets
// unregistration remove exactly them. Every hook runs lumapack-shellhost beside the server
// with an argument vector: "invoke <class id> -- <selected paths>".
//   Nemo: one action per category, offered when every selected name has one of the
//   category's extensions, titled as the classic menu titles its item.
//   Dolphin: one service menu per category, by the MIME types that name only files of the
//   category's extensions, in a submenu under the product title (the Explorer command menu's
//   cascade).
//   GNOME Files: a nautilus-python menu provider that asks the host for the menu.
#include <string>
#include <vector>

#include "com/shell.h"

namespace shellext::server {

struct HookTarget {
  bool perUser = true;
  std::wstring modulePath;  // the server's file
  CLSID clsid{};
  std::wstring serverName;
};

// Where the hooks of a scope go: $XDG_DATA_HOME (else ~/.local/share) per user, the share
// folder beside the server's folder machine-wide. Empty when it cannot be named.
std::string HookDataRoot(const HookTarget& target);
std::string HookManifestPath(const HookTarget& target);

// Writes the hooks of the set (after removing those of an earlier registration) and the
// manifest; S_OK or the failure as an HRESULT.
HRESULT InstallHooks(unsigned hookSet, const HookTarget& target);
// Removes the files the manifest lists (only inside the scope's hook folders) and the manifest.
HRESULT RemoveHooks(const HookTarget& target);

// Argument quoted for a desktop-entry Exec line (also read by GLib's argument parser).
std::string QuoteExecArgument(const std::string& arg);
// The MIME types a type-matching file manager may offer a category on: those of the shared
// MIME database (globs2 and subclasses text) whose every name pattern is "*.<ext>" of the list,
// and their subtypes that name other files, to be excluded (a file of a subtype matches too).
struct MimeMatch {
  std::vector<std::string> types;
  std::vector<std::string> excluded;
};
MimeMatch MimeTypesForExtensions(const std::string& globs2, const std::string& subclasses,
                                 const std::vector<std::wstring>& exts);

}  // namespace shellext::server
