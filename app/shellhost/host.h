#pragma once
// The host side of the shell-extension servers: find a server by class id in the registry,
// load it privately, and run the sequences a file manager runs.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "com/shell.h"

namespace shellhost {

// The server file registered for the class: the user's classes first, then the machine's.
std::wstring FindRegisteredServer(const CLSID& clsid);

// One server loaded with RTLD_LOCAL, as a file manager loads an extension.
class LoadedServer {
 public:
  ~LoadedServer();
  // spec: a class id "{...}" (looked up in the registry) or a path to the server file.
  static std::unique_ptr<LoadedServer> Load(const std::wstring& spec, std::wstring& error);

  const std::wstring& path() const { return path_; }
  const CLSID& clsid() const { return clsid_; }
  // A new object of the server's class (IUnknown), or null.
  IUnknown* CreateObject(HRESULT& hr);
  HRESULT CanUnloadNow();
  HRESULT Register(bool perUser, bool install);

 private:
  LoadedServer() = default;
  void* handle_ = nullptr;
  std::wstring path_;
  CLSID clsid_{};
  LPFNGETCLASSOBJECT getClassObject_ = nullptr;
  LPFNCANUNLOADNOW canUnloadNow_ = nullptr;
  LPFNREGISTER registerServer_ = nullptr;
  LPFNREGISTER unregisterServer_ = nullptr;
  LPFNINSTALL install_ = nullptr;
};

// Prints the menu the object gives the selection, one tab-separated line per entry:
//   command <level> <title> <icon reference> <flags>     (Explorer command menu)
//   item <position> <id> <title> <bitmap|no-bitmap>        (classic context menu)
// and, with invoke, runs the first item and prints "invoke <HRESULT>".
HRESULT RunMenu(IUnknown* object, const std::vector<std::wstring>& paths, bool invoke, std::ostream& out);

std::string HResultText(HRESULT hr);

}  // namespace shellhost
