#pragma once
// Runs registration scripts in the registrar's text format against the file registry:
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove {...} = s 'Description'
//       {
//         InprocServer32 = s '%MODULE%'
//         {
//           val ThreadingModel = s 'Apartment'
//         }
//       }
//     }
//   }
//
// A key may carry NoRemove (never removed), ForceRemove (replaced whole on registration and
// removed with its subtree) or Delete (removed on registration). "= s '...'" gives the default
// value, "val Name = s '...'" a named value (s string, d number, b hex bytes). %NAME% is
// replaced by the registered replacement and %% by one per cent sign.
#include <map>
#include <string>
#include <vector>

#include "com/registry.h"
#include "com/shell.h"

namespace com {

class Registrar {
 public:
  void AddReplacement(const std::wstring& name, const std::wstring& value) { replacements_[name] = value; }
  // Every top-level root of the scripts is written below classesRoot when it is HKCR; the
  // per-user form passes HKEY_CURRENT_USER\Software\Classes (opened by the caller).
  void SetClassesRoot(HKEY classesRoot) { classesRoot_ = classesRoot; }
  // S_OK, a parse error (E_FAIL) or the first failing registry call as an HRESULT.
  HRESULT Register(const std::wstring& script) { return Run(script, true); }
  // Removes what the script would write, keeping NoRemove keys and keys that still hold
  // something the script did not write.
  HRESULT Unregister(const std::wstring& script) { return Run(script, false); }

 private:
  HRESULT Run(const std::wstring& script, bool registering);
  std::map<std::wstring, std::wstring> replacements_;
  HKEY classesRoot_ = HKEY_CLASSES_ROOT;
};

// What a type library declares that registration enters: the library and its dual interfaces.
struct TypeLibInfo {
  GUID libid{};
  std::wstring name;
  WORD major = 1;
  WORD minor = 0;
  struct Interface {
    GUID iid{};
    std::wstring name;
  };
  std::vector<Interface> interfaces;
};

// The script that registration of the library writes, with the module path as its file:
// TypeLib\{libid}\1.0 (name, FLAGS, HELPDIR, 0\win64) and Interface\{iid} with the
// automation proxy.
std::wstring TypeLibScript(const TypeLibInfo& info, const std::wstring& modulePath);

// RegisterTypeLib and its per-user and removal forms, through TypeLibScript.
HRESULT RegisterTypeLib(const TypeLibInfo& info, const std::wstring& modulePath, HKEY classesRoot);
HRESULT UnRegisterTypeLib(const TypeLibInfo& info, const std::wstring& modulePath, HKEY classesRoot);

// Opens (creating) HKEY_CURRENT_USER\Software\Classes, the per-user classes root.
HRESULT OpenUserClassesRoot(HKEY* key);

}  // namespace com
