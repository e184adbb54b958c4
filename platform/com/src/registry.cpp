/*
 * Serves the Reg* calls from one JSON document per predefined root. Every call builds a RootStore,
 * which holds the hive's flock (shared to read, exclusive to write) for its lifetime, loads the
 * whole file and, after a change, writes it back whole. Nothing is cached between calls. Keys lie
 * flat under "keys", each named by its case-folded full path, and the root's own values lie under
 * "root". Any HKEY besides the four roots is the address of a KeyHandle in g_handles, which
 * Resolve and HandleInfo turn into a root and a path.
 */
#include "com/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cwctype>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/json.h>

#include "win32/text.h"
#include "win32/unique_fd.h"

namespace {

// What an HKEY beyond the predefined roots points to, from NewHandle until RegCloseKey. It records
// a path, not the key itself: a key deleted through another handle leaves this handle open, and
// value and enumeration calls through it then report ERROR_FILE_NOT_FOUND.
struct KeyHandle {
  std::uint32_t magic = 0x52454759;  // tells a live handle from garbage
  HKEY root = nullptr;
  std::wstring path;  // canonical form: components joined by '\', no leading or trailing '\'
  REGSAM access = 0;
};

std::mutex g_handlesLock;
// Owns every live KeyHandle. Lookup accepts an HKEY only when it is a key of this map, so a closed
// or made-up handle gives an error instead of being read.
std::map<KeyHandle*, std::unique_ptr<KeyHandle>> g_handles;

bool IsRoot(HKEY key) {
  return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_USERS;
}

// Any value other than the first three gives HKEY_USERS; callers pass only predefined roots. The
// name also names the hive's file, such as HKEY_CURRENT_USER.json.
const char* RootName(HKEY root) {
  if (root == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  return "HKEY_USERS";
}

// The machine's hives (classes root, local machine) are shared by every user of the machine:
// written by the administrator, readable by all. The user's hives stay the user's alone.
bool IsMachineHive(HKEY root) { return root == HKEY_CLASSES_ROOT || root == HKEY_LOCAL_MACHINE; }

// A variable that is set but empty counts as unset. LP_REGISTRY_DIR wins for every hive; user
// hives then try XDG_CONFIG_HOME, then HOME, then /tmp.
std::string RegistryDir(HKEY root) {
  if (const char* dir = std::getenv("LP_REGISTRY_DIR"); dir && *dir) return dir;
  if (IsMachineHive(root)) {
    if (const char* dir = std::getenv("LP_MACHINE_REGISTRY_DIR"); dir && *dir) return dir;
    return "/var/lib/lumapack/registry";
  }
  if (const char* cfg = std::getenv("XDG_CONFIG_HOME"); cfg && *cfg) return std::string(cfg) + "/Lumapack/registry";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.config/Lumapack/registry";
}

// Makes each prefix that ends before a '/', then the whole path: /a/b makes /a, then /a/b.
// Starting at index 1 skips the empty prefix of an absolute path. Existing folders keep their
// mode.
bool MakeDirs(const std::string& dir, mode_t mode) {
  for (std::size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      const std::string prefix = dir.substr(0, i);
      if (mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// Canonical key path: '\' runs collapsed, no separator at either end.
std::wstring Canonical(const std::wstring& path) {
  std::wstring out;
  for (wchar_t c : path) {
    if (c == L'\\') {
      if (!out.empty() && out.back() != L'\\') out += c;
    } else {
      out += c;
    }
  }
  while (!out.empty() && out.back() == L'\\') out.pop_back();
  return out;
}

// Lower-cases with towlower and encodes as UTF-8. The result is the id of keys and values, so
// lookups ignore case while the stored "name" keeps the spelling given.
std::string Fold(const std::wstring& text) {
  std::wstring lower = text;
  for (auto& c : lower) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return win32::WideToUtf8Str(lower);
}

std::string ToHex(const BYTE* data, DWORD size) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (DWORD i = 0; i < size; ++i) {
    out += kHex[data[i] >> 4];
    out += kHex[data[i] & 15];
  }
  return out;
}

std::vector<BYTE> FromHex(const std::string& hex) {
  auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::vector<BYTE> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<BYTE>(value(hex[i]) * 16 + value(hex[i + 1])));
  return out;
}

// One root's file, read and written under an flock of its lock file.
class RootStore {
 public:
  // The lock stays held until the store is destroyed, so a call's read, change and Save all happen
  // under one lock.
  RootStore(HKEY root, bool write) : mode_(IsMachineHive(root) ? 0644 : 0600) {
    const std::string dir = RegistryDir(root);
    MakeDirs(dir, IsMachineHive(root) ? 0755 : 0700);
    file_ = dir + "/" + RootName(root) + ".json";
    const std::string lockPath = file_ + ".lock";
    // Up to 100 tries. If the lock file was unlinked and made anew between open and flock, the
    // inode held differs from the one the path names now, and the lock is taken again. When no
    // lock file can be opened, the loop ends without a lock.
    for (int attempt = 0; attempt < 100; ++attempt) {
      lock_.reset(open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode_));
      // A reader of a hive it may not write locks through a read-only descriptor.
      if (!lock_.valid()) lock_.reset(open(lockPath.c_str(), O_RDONLY | O_CLOEXEC));
      if (!lock_.valid()) break;
      flock(lock_.get(), write ? LOCK_EX : LOCK_SH);
      // A hive removed meanwhile took its lock file along (RegRemoveHiveIfValueless): the lock held
      // is then on a file nobody else will open, so it is taken again on the new one.
      struct stat held {}, named {};
      if (fstat(lock_.get(), &held) != 0 || stat(lockPath.c_str(), &named) != 0 || held.st_ino == named.st_ino) break;
    }
    std::ifstream in(file_);
    if (in) {
      Json::CharReaderBuilder builder;
      std::string errors;
      // A file that fails to parse, or that holds no object, reads as an empty hive.
      if (!Json::parseFromStream(builder, in, &doc_, &errors)) doc_ = Json::Value();
    }
    if (!doc_.isObject()) doc_ = Json::Value(Json::objectValue);
  }

  // False when the hive is marked read-only. Otherwise true when the file does not exist yet,
  // since Save will create it, or when access(2) grants writing.
  bool FileWritable() const {
    if (doc_.get("readonly", false).asBool()) return false;
    return access(file_.c_str(), F_OK) != 0 || access(file_.c_str(), W_OK) == 0;
  }
  void SetHiveReadOnly(bool readOnly) { doc_["readonly"] = readOnly; }

  // True when the key or a key above it is marked read-only.
  bool UnderReadOnlyKey(const std::wstring& path) {
    // Tests each prefix in turn: A, A\B and A\B\C for A\B\C. Prefixes with no key are passed over
    // and the root entry never counts, so an empty path gives false.
    for (std::size_t end = path.find(L'\\');; end = path.find(L'\\', end + 1)) {
      Json::Value* k = FindKey(path.substr(0, end));
      if (k != nullptr && k != &Root() && k->get("readonly", false).asBool()) return true;
      if (end == std::wstring::npos) return false;
    }
  }

  // Direct sub-keys of a key, by their stored names, sorted by their folded names.
  std::vector<std::wstring> SubKeys(const std::wstring& path) {
    // Only ids one level below match. For the path A, the ids a\b, a\b\c and ab give just a\b,
    // reported as the last component of its stored name, such as B.
    std::vector<std::wstring> out;
    const Json::Value& keys = doc_["keys"];
    if (!keys.isObject()) return out;
    const std::string prefix = path.empty() ? std::string() : Fold(path) + "\\";
    for (const std::string& id : keys.getMemberNames()) {  // sorted
      if (id.size() <= prefix.size() || id.compare(0, prefix.size(), prefix) != 0) continue;
      if (id.find('\\', prefix.size()) != std::string::npos) continue;
      const std::wstring full = win32::Utf8ToWideStr(keys[id]["name"].asString());
      const std::size_t cut = full.rfind(L'\\');
      out.push_back(cut == std::wstring::npos ? full : full.substr(cut + 1));
    }
    return out;
  }

  // Any spelling of a path finds the same key, since the id is Fold(path); the empty path gives
  // the root entry.
  Json::Value* FindKey(const std::wstring& path) {
    if (path.empty()) return &Root();
    Json::Value& keys = doc_["keys"];
    const std::string id = Fold(path);
    return keys.isMember(id) ? &keys[id] : nullptr;
  }

  Json::Value& Root() {
    Json::Value& root = doc_["root"];
    if (!root.isObject()) root = Json::Value(Json::objectValue);
    return root;
  }

  // Creates the key and every missing key above it; true when it was new.
  bool CreateKey(const std::wstring& path) {
    // Callers reach it only for a path FindKey missed, which is never the empty one. Each prefix
    // of A\B\C is tried in turn. Keys already there keep their stored spelling; new ones take this
    // path's spelling and start writable and without values.
    bool created = false;
    std::wstring prefix;
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find(L'\\', start);
      if (end == std::wstring::npos) end = path.size();
      prefix = path.substr(0, end);
      Json::Value& keys = doc_["keys"];
      const std::string id = Fold(prefix);
      if (!keys.isMember(id)) {
        Json::Value key(Json::objectValue);
        key["name"] = win32::WideToUtf8Str(prefix);
        key["readonly"] = false;
        key["values"] = Json::Value(Json::objectValue);
        keys[id] = key;
        created = true;
      }
      start = end + 1;
    }
    return created;
  }

  // Removes the key and every id that starts with its id and a '\', so deleting a removes a and
  // a\b but not ab. An empty path removes every key and the root's values, but the hive's own
  // read-only mark stays.
  void DeleteTree(const std::wstring& path) {
    Json::Value& keys = doc_["keys"];
    const std::string id = Fold(path);
    for (const std::string& name : keys.getMemberNames()) {
      if (path.empty() || name == id || name.rfind(id + "\\", 0) == 0) keys.removeMember(name);
    }
    if (path.empty()) Root()["values"] = Json::Value(Json::objectValue);
  }

  // No value anywhere and nothing marked read-only: the hive holds nothing but empty keys.
  bool Valueless() const {
    if (doc_.get("readonly", false).asBool()) return false;
    const Json::Value& root = doc_["root"];
    if (root.isObject() && !root["values"].empty()) return false;
    const Json::Value& keys = doc_["keys"];
    if (!keys.isObject()) return true;
    for (const std::string& id : keys.getMemberNames()) {
      if (!keys[id]["values"].empty() || keys[id].get("readonly", false).asBool()) return false;
    }
    return true;
  }

  // Removes the hive's file and its lock file; the caller holds the lock for writing.
  bool Remove() {
    // A file that is already missing counts as removed; the result is true only when the lock file
    // is removed too.
    const bool gone = unlink(file_.c_str()) == 0 || errno == ENOENT;
    return unlink((file_ + ".lock").c_str()) == 0 && gone;
  }

  // Writes the whole document to a side file, sets its mode, then renames it over the hive, so a
  // reader never sees half a file. Every writer uses the same side-file name, and the exclusive
  // lock keeps writers apart.
  bool Save() {
    const std::string tmp = file_ + ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      if (!out) return false;
      Json::StreamWriterBuilder builder;
      builder["indentation"] = " ";
      builder["emitUTF8"] = true;
      out << Json::writeString(builder, doc_);
      if (!out.flush()) return false;
    }
    chmod(tmp.c_str(), mode_);
    return rename(tmp.c_str(), file_.c_str()) == 0;
  }

 private:
  mode_t mode_;
  std::string file_;
  win32::UniqueFd lock_;
  Json::Value doc_;
};

// A stored value into a caller's buffers, with the Win32 size rules.
LSTATUS CopyValue(const Json::Value& v, DWORD* type, BYTE* data, DWORD* dataBytes) {
  // Example: for a six-byte value with *dataBytes of 4, *dataBytes becomes 6 and the call returns
  // ERROR_MORE_DATA with nothing copied. A null data asks only for the size, and a null dataBytes
  // only for the type.
  const std::vector<BYTE> bytes = FromHex(v["data"].asString());
  if (type) *type = v["type"].asUInt();
  if (dataBytes == nullptr) return ERROR_SUCCESS;
  const DWORD have = *dataBytes;
  *dataBytes = static_cast<DWORD>(bytes.size());
  if (data == nullptr) return ERROR_SUCCESS;
  if (have < bytes.size()) return ERROR_MORE_DATA;
  std::copy(bytes.begin(), bytes.end(), data);
  return ERROR_SUCCESS;
}

KeyHandle* Lookup(HKEY key) {
  std::lock_guard<std::mutex> guard(g_handlesLock);
  auto it = g_handles.find(reinterpret_cast<KeyHandle*>(key));
  return it == g_handles.end() ? nullptr : it->second.get();
}

// Resolves a key and a sub-key into its root and canonical path.
bool Resolve(HKEY key, LPCWSTR subKey, HKEY& root, std::wstring& path) {
  std::wstring base;
  if (IsRoot(key)) {
    root = key;
  } else {
    KeyHandle* h = Lookup(key);
    if (h == nullptr) return false;
    root = h->root;
    base = h->path;
  }
  const std::wstring sub = subKey ? subKey : L"";
  path = Canonical(base.empty() ? sub : base + L"\\" + sub);
  return true;
}

HKEY NewHandle(HKEY root, const std::wstring& path, REGSAM access) {
  auto h = std::make_unique<KeyHandle>();
  h->root = root;
  h->path = path;
  h->access = access;
  KeyHandle* raw = h.get();
  std::lock_guard<std::mutex> guard(g_handlesLock);
  g_handles.emplace(raw, std::move(h));
  return reinterpret_cast<HKEY>(raw);
}

// KEY_WRITE holds both bits and KEY_READ neither, so KEY_READ | KEY_WRITE asks for writing and
// KEY_READ alone does not.
bool WantsWrite(REGSAM access) { return (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0; }

// Tests the hive and the key's own mark only; marks on keys above are tested by UnderReadOnlyKey
// when a key is created. A null key stands for the root.
bool ReadOnly(RootStore& store, Json::Value* key) {
  return !store.FileWritable() || (key != nullptr && key->get("readonly", false).asBool());
}

// The handle behind a key, or a handle-like view of a predefined root.
bool HandleInfo(HKEY key, HKEY& root, std::wstring& path, REGSAM& access) {
  if (IsRoot(key)) {
    root = key;
    path.clear();
    access = KEY_ALL_ACCESS;
    return true;
  }
  KeyHandle* h = Lookup(key);
  if (h == nullptr) return false;
  root = h->root;
  path = h->path;
  access = h->access;
  return true;
}

}  // namespace

// Write access is refused when it is asked for, not when it is used. A handle opened for reading
// later fails value writes because it lacks the KEY_SET_VALUE bit.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD /*options*/, REGSAM access, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  HKEY root = nullptr;
  std::wstring path;
  if (!Resolve(key, subKey, root, path)) return ERROR_INVALID_HANDLE;
  RootStore store(root, false);
  Json::Value* found = store.FindKey(path);
  if (found == nullptr) return ERROR_FILE_NOT_FOUND;
  if (WantsWrite(access) && ReadOnly(store, path.empty() ? nullptr : found)) return ERROR_ACCESS_DENIED;
  *result = NewHandle(root, path, access);
  return ERROR_SUCCESS;
}

// Finding, creating and saving all happen under one exclusive lock. A new key needs a writable
// hive and no read-only key above it; an existing key opens even in a read-only hive when no write
// access is asked for.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access, void*, PHKEY result,
                        DWORD* disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  HKEY root = nullptr;
  std::wstring path;
  if (!Resolve(key, subKey, root, path)) return ERROR_INVALID_HANDLE;
  RootStore store(root, true);
  Json::Value* found = store.FindKey(path);
  bool created = false;
  if (found == nullptr) {
    if (!store.FileWritable() || store.UnderReadOnlyKey(path)) return ERROR_ACCESS_DENIED;
    created = store.CreateKey(path);
    if (!store.Save()) return ERROR_ACCESS_DENIED;
    found = store.FindKey(path);
  }
  if (WantsWrite(access) && ReadOnly(store, path.empty() ? nullptr : found)) return ERROR_ACCESS_DENIED;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(root, path, access);
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  if (IsRoot(key)) return ERROR_SUCCESS;
  std::lock_guard<std::mutex> guard(g_handlesLock);
  return g_handles.erase(reinterpret_cast<KeyHandle*>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// A null or empty name means the default value, and names match without regard to case. The type
// is reported even when the buffer is too small.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD*, DWORD* type, BYTE* data, DWORD* dataBytes) {
  HKEY root = nullptr;
  std::wstring path;
  REGSAM access = 0;
  if (!HandleInfo(key, root, path, access)) return ERROR_INVALID_HANDLE;
  if ((access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if (data != nullptr && dataBytes == nullptr) return ERROR_INVALID_PARAMETER;
  RootStore store(root, false);
  Json::Value* k = store.FindKey(path);
  if (k == nullptr) return ERROR_FILE_NOT_FOUND;  // deleted meanwhile
  const std::string id = Fold(valueName ? valueName : L"");
  const Json::Value& values = (*k)["values"];
  if (!values.isObject() || !values.isMember(id)) return ERROR_FILE_NOT_FOUND;
  const Json::Value& v = values[id];
  return CopyValue(v, type, data, dataBytes);
}

// Replaces any value whose name folds to the same id, and the new spelling replaces the stored
// one. Each call rewrites the whole file.
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataBytes) {
  HKEY root = nullptr;
  std::wstring path;
  REGSAM access = 0;
  if (!HandleInfo(key, root, path, access)) return ERROR_INVALID_HANDLE;
  if ((access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if (data == nullptr && dataBytes != 0) return ERROR_INVALID_PARAMETER;
  RootStore store(root, true);
  Json::Value* k = store.FindKey(path);
  if (k == nullptr) return ERROR_FILE_NOT_FOUND;
  if (ReadOnly(store, path.empty() ? nullptr : k)) return ERROR_ACCESS_DENIED;
  const std::wstring name = valueName ? valueName : L"";
  Json::Value v(Json::objectValue);
  v["name"] = win32::WideToUtf8Str(name);
  v["type"] = type;
  v["data"] = ToHex(data, dataBytes);
  (*k)["values"][Fold(name)] = v;
  return store.Save() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  HKEY root = nullptr;
  std::wstring path;
  REGSAM access = 0;
  if (!HandleInfo(key, root, path, access)) return ERROR_INVALID_HANDLE;
  if ((access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  RootStore store(root, true);
  Json::Value* k = store.FindKey(path);
  if (k == nullptr) return ERROR_FILE_NOT_FOUND;
  if (ReadOnly(store, path.empty() ? nullptr : k)) return ERROR_ACCESS_DENIED;
  const std::string id = Fold(valueName ? valueName : L"");
  if (!(*k)["values"].isMember(id)) return ERROR_FILE_NOT_FOUND;
  (*k)["values"].removeMember(id);
  return store.Save() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  HKEY root = nullptr;
  std::wstring path;
  if (!Resolve(key, subKey, root, path)) return ERROR_INVALID_HANDLE;
  RootStore store(root, true);
  Json::Value* k = store.FindKey(path);
  if (k == nullptr) return ERROR_FILE_NOT_FOUND;
  if (ReadOnly(store, path.empty() ? nullptr : k)) return ERROR_ACCESS_DENIED;
  store.DeleteTree(path);
  return store.Save() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// The root itself cannot be deleted this way. A key with sub-keys gives ERROR_ACCESS_DENIED, but
// values do not hold a key back.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  HKEY root = nullptr;
  std::wstring path;
  if (!Resolve(key, subKey, root, path) || path.empty()) return ERROR_INVALID_PARAMETER;
  RootStore store(root, true);
  Json::Value* k = store.FindKey(path);
  if (k == nullptr) return ERROR_FILE_NOT_FOUND;
  if (ReadOnly(store, k) || !store.SubKeys(path).empty()) return ERROR_ACCESS_DENIED;
  store.DeleteTree(path);
  return store.Save() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

namespace {

// Copies a name into a caller's buffer with the Win32 size rules.
LSTATUS CopyName(const std::wstring& text, LPWSTR name, DWORD* nameChars) {
  // The buffer needs room for the NUL too: a five-character name needs *nameChars of 6. On
  // ERROR_MORE_DATA, *nameChars is left as it was.
  if (nameChars == nullptr || name == nullptr) return ERROR_INVALID_PARAMETER;
  if (text.size() + 1 > *nameChars) return ERROR_MORE_DATA;
  std::copy(text.begin(), text.end(), name);
  name[text.size()] = L'\0';
  *nameChars = static_cast<DWORD>(text.size());
  return ERROR_SUCCESS;
}

}  // namespace

// Re-reads the file on every call, so indexes shift when keys are added or removed between calls.
// Keys come in the order of their folded names.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameChars, DWORD*, LPWSTR, DWORD*, void*) {
  HKEY root = nullptr;
  std::wstring path;
  REGSAM access = 0;
  if (!HandleInfo(key, root, path, access)) return ERROR_INVALID_HANDLE;
  RootStore store(root, false);
  if (store.FindKey(path) == nullptr) return ERROR_FILE_NOT_FOUND;
  const std::vector<std::wstring> names = store.SubKeys(path);
  if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
  return CopyName(names[index], name, nameChars);
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* nameChars, DWORD*, DWORD* type, BYTE* data,
                      DWORD* dataBytes) {
  HKEY root = nullptr;
  std::wstring path;
  REGSAM access = 0;
  if (!HandleInfo(key, root, path, access)) return ERROR_INVALID_HANDLE;
  RootStore store(root, false);
  Json::Value* k = store.FindKey(path);
  if (k == nullptr) return ERROR_FILE_NOT_FOUND;
  const Json::Value& values = (*k)["values"];
  if (!values.isObject()) return ERROR_NO_MORE_ITEMS;
  const std::vector<std::string> ids = values.getMemberNames();
  if (index >= ids.size()) return ERROR_NO_MORE_ITEMS;
  const Json::Value& v = values[ids[index]];
  if (LSTATUS rc = CopyName(win32::Utf8ToWideStr(v["name"].asString()), name, nameChars); rc != ERROR_SUCCESS) return rc;
  return CopyValue(v, type, data, dataBytes);
}

namespace com {

LSTATUS RegRemoveHiveIfValueless(HKEY root) {
  // The folder is checked first because building a RootStore would create it. The exclusive lock
  // is held while the hive is tested and removed, and it is released before the folders are tried.
  if (!IsRoot(root)) return ERROR_INVALID_PARAMETER;
  const std::string dir = RegistryDir(root);
  if (access(dir.c_str(), F_OK) != 0) return ERROR_SUCCESS;  // nothing to remove, nothing to make
  {
    RootStore store(root, true);
    if (!store.Valueless()) return ERROR_SUCCESS;
    if (!store.FileWritable() || !store.Remove()) return ERROR_ACCESS_DENIED;
  }
  // rmdir takes only empty folders: another hive, or anything else put there, keeps them.
  rmdir(dir.c_str());
  const bool ownFolder = !std::getenv("LP_REGISTRY_DIR") && !(IsMachineHive(root) && std::getenv("LP_MACHINE_REGISTRY_DIR"));
  if (ownFolder) rmdir(dir.substr(0, dir.rfind('/')).c_str());  // .../Lumapack or /var/lib/lumapack
  return ERROR_SUCCESS;
}

// The hive-wide mark can be set only through a predefined root with an empty sub-key; a handle
// whose path is empty is refused. A key's mark is written without first testing whether the hive
// is writable.
LSTATUS RegSetKeyReadOnly(HKEY key, LPCWSTR subKey, bool readOnly) {
  HKEY root = nullptr;
  std::wstring path;
  if (!Resolve(key, subKey, root, path)) return ERROR_INVALID_PARAMETER;
  RootStore store(root, true);
  if (path.empty()) {
    if (!IsRoot(key)) return ERROR_INVALID_PARAMETER;
    store.SetHiveReadOnly(readOnly);
    return store.Save() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  }
  Json::Value* k = store.FindKey(path);
  if (k == nullptr) return ERROR_FILE_NOT_FOUND;
  (*k)["readonly"] = readOnly;
  return store.Save() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

}  // namespace com
