/*
 * Turns a registration script into a tree of keys, then writes or removes that tree through the
 * Reg* calls. Tokenize splits the text, Parser builds one list of Node per root and expands
 * replacements inside single tokens, and Run maps each root name to a registry root and hands its
 * keys to RegisterKeys or UnregisterKeys, which walk the tree depth-first with one open key per
 * level. The whole script is parsed before any registry call, so a syntax error writes nothing. An
 * unknown root or a failing call stops at that point and leaves in place what was already written.
 */
#include "com/registrar.h"

#include <cwctype>
#include <memory>

#include "win32/text.h"

namespace {

// Flags combine on one key; RegisterKeys tests kDelete first, so Delete outweighs ForceRemove.
enum KeyFlag { kNoRemove = 1, kForceRemove = 2, kDelete = 4 };

// The bytes exactly as RegSetValueExW receives them: UTF-16LE text with its NUL for s, four
// little-endian bytes for d.
struct Value {
  DWORD type = REG_SZ;
  std::vector<BYTE> data;
};

// One key at one level of the script. hasDefault tells an absent default from an empty one. Values
// keep script order, so a name given twice is written twice, and the later data stays because
// RegSetValueExW replaces a value of the same name.
struct Node {
  std::wstring name;
  int flags = 0;
  bool hasDefault = false;
  Value defaultValue;
  std::vector<std::pair<std::wstring, Value>> values;
  std::vector<Node> children;
};

// quoted marks text that came from between quotes; Expect and IsSymbol never match such a token,
// so a '{' or '=' in quotes stays plain text.
struct Token {
  std::wstring text;
  bool quoted = false;
};

// Splits the script into tokens; a quoted text may hold '' for one quote. Replacements are
// made inside each token afterwards, so a replacement text (a path) can never change the
// script's structure.
bool Tokenize(const std::wstring& script, std::vector<Token>& out) {
  // Example: {911C} = s 'it''s' gives the tokens {911C}, =, s and the quoted it's. An unterminated
  // quote fails the whole script.
  std::size_t i = 0;
  while (i < script.size()) {
    const wchar_t c = script[i];
    if (std::iswspace(static_cast<wint_t>(c))) {
      ++i;
    } else if (c == L'{' && (i + 1 >= script.size() || std::iswspace(static_cast<wint_t>(script[i + 1])))) {
      out.push_back({L"{", false});
      ++i;
    } else if (c == L'}' || c == L'=') {
      out.push_back({std::wstring(1, c), false});
      ++i;
    } else if (c == L'\'') {
      std::wstring text;
      ++i;
      for (;;) {
        if (i >= script.size()) return false;
        if (script[i] == L'\'') {
          if (i + 1 < script.size() && script[i + 1] == L'\'') {
            text += L'\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        text += script[i++];
      }
      out.push_back({text, true});
    } else {
      // A bare word; a class id such as {911C...} is one word ('{' not followed by a blank).
      std::wstring text;
      // A word stops before a blank, '=', a quote, or a '}' that would close a block; a '}' joins
      // the word only when the word began with '{'. Every branch consumes at least one character,
      // so the loop always advances.
      while (i < script.size() && !std::iswspace(static_cast<wint_t>(script[i])) && script[i] != L'=' &&
             script[i] != L'\'' && !(script[i] == L'}' && (text.empty() || text.front() != L'{'))) {
        text += script[i++];
        // A braced word ends at its first '}', so {A}} gives the word {A} and then the symbol }.
        if (text.front() == L'{' && text.back() == L'}') break;
      }
      out.push_back({text, false});
    }
  }
  return true;
}

bool Same(const std::wstring& a, const wchar_t* b) {
  const std::wstring bb = b;
  if (a.size() != bb.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(bb[i]))) return false;
  }
  return true;
}

class Parser {
 public:
  Parser(std::vector<Token> tokens, const std::map<std::wstring, std::wstring>& replacements)
      : tokens_(std::move(tokens)), replacements_(replacements) {}

  // root name -> keys
  bool ParseScript(std::vector<std::pair<std::wstring, std::vector<Node>>>& roots) {
    // Each root is a name token followed by a braced body. An empty script gives no roots and
    // succeeds; Run checks the root names later.
    while (pos_ < tokens_.size()) {
      std::wstring root = tokens_[pos_++].text;
      if (!Expect(L"{")) return false;
      std::vector<Node> keys;
      if (!ParseBody(keys, nullptr)) return false;
      roots.emplace_back(std::move(root), std::move(keys));
    }
    return true;
  }

 private:
  bool Expect(const wchar_t* text) {
    if (pos_ >= tokens_.size() || tokens_[pos_].quoted || tokens_[pos_].text != text) return false;
    ++pos_;
    return true;
  }
  bool IsSymbol(const wchar_t* text) const {
    return pos_ < tokens_.size() && !tokens_[pos_].quoted && tokens_[pos_].text == text;
  }

  // Expands %NAME% from the map and %% to one per cent sign, and leaves an unknown %NAME%, or a %
  // with no closing one, as written. Scanning resumes after the closing % of the source text, so a
  // % inside a replacement is never expanded again. Example with MODULEDIR=/opt/x: '%MODULEDIR%/a
  // 100%%' becomes '/opt/x/a 100%'.
  std::wstring Replace(const std::wstring& text) const {
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != L'%') {
        out += text[i];
        continue;
      }
      const std::size_t end = text.find(L'%', i + 1);
      if (end == std::wstring::npos) {
        out += text.substr(i);
        break;
      }
      const std::wstring name = text.substr(i + 1, end - i - 1);
      if (name.empty()) {
        out += L'%';
      } else if (auto it = replacements_.find(name); it != replacements_.end()) {
        out += it->second;
      } else {
        out += text.substr(i, end - i + 1);
      }
      i = end;
    }
    return out;
  }

  bool ParseValue(Value& value) {
    if (pos_ + 1 >= tokens_.size()) return false;
    const std::wstring kind = tokens_[pos_++].text;
    const std::wstring text = Replace(tokens_[pos_++].text);
    if (Same(kind, L"s")) {
      value.type = REG_SZ;
      const std::string bytes = win32::WideToUtf16LEBytes(text + L'\0');
      value.data.assign(bytes.begin(), bytes.end());
    } else if (Same(kind, L"d")) {
      value.type = REG_DWORD;
      // Base 0 reads 16, 0x10 and 020 alike, and text that is no number gives 0. Bytes go low
      // first: 0x01020304 is stored as 04 03 02 01.
      const DWORD n = static_cast<DWORD>(std::wcstoul(text.c_str(), nullptr, 0));
      for (int b = 0; b < 4; ++b) value.data.push_back(static_cast<BYTE>(n >> (8 * b)));
    } else if (Same(kind, L"b")) {
      value.type = REG_BINARY;
      // Two hex digits per byte, so an odd length is a syntax error. '0aFF' gives 0x0a 0xff;
      // wcstoul reads each pair on its own.
      if (text.size() % 2) return false;
      for (std::size_t i = 0; i < text.size(); i += 2) {
        value.data.push_back(static_cast<BYTE>(std::wcstoul(text.substr(i, 2).c_str(), nullptr, 16)));
      }
    } else {
      return false;
    }
    return true;
  }

  // Keys (and, inside a key, values) up to the closing brace.
  bool ParseBody(std::vector<Node>& keys, Node* owner) {
    // owner is null only directly below a root, so val begins a value only inside a key and
    // elsewhere is an ordinary key name. Running out of tokens before the closing brace fails.
    for (;;) {
      if (pos_ >= tokens_.size()) return false;
      if (IsSymbol(L"}")) {
        ++pos_;
        return true;
      }
      if (owner != nullptr && !tokens_[pos_].quoted && Same(tokens_[pos_].text, L"val")) {
        ++pos_;
        if (pos_ >= tokens_.size()) return false;
        std::wstring name = Replace(tokens_[pos_++].text);
        Value value;
        if (!Expect(L"=") || !ParseValue(value)) return false;
        owner->values.emplace_back(std::move(name), std::move(value));
        continue;
      }
      Node node;
      // Any number of flag words may come before the name, in any order. A quoted token ends the
      // loop, so a key literally named Delete can be written as 'Delete'.
      while (pos_ < tokens_.size() && !tokens_[pos_].quoted) {
        const std::wstring& word = tokens_[pos_].text;
        if (Same(word, L"NoRemove")) node.flags |= kNoRemove;
        else if (Same(word, L"ForceRemove")) node.flags |= kForceRemove;
        else if (Same(word, L"Delete")) node.flags |= kDelete;
        else break;
        ++pos_;
      }
      if (pos_ >= tokens_.size() || IsSymbol(L"{") || IsSymbol(L"}") || IsSymbol(L"=")) return false;
      node.name = Replace(tokens_[pos_++].text);
      // Checked after replacement, so a replacement holding '\' or expanding to nothing also
      // fails. Each Node must stand for exactly one registry level.
      if (node.name.empty() || node.name.find(L'\\') != std::wstring::npos) return false;
      if (IsSymbol(L"=")) {
        ++pos_;
        if (!ParseValue(node.defaultValue)) return false;
        node.hasDefault = true;
      }
      if (IsSymbol(L"{")) {
        ++pos_;
        if (!ParseBody(node.children, &node)) return false;
      }
      keys.push_back(std::move(node));
    }
  }

  std::vector<Token> tokens_;
  const std::map<std::wstring, std::wstring>& replacements_;
  std::size_t pos_ = 0;
};

struct KeyCloser {
  void operator()(HKEY__* key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<HKEY__, KeyCloser>;

// HRESULT_FROM_WIN32 keeps the Win32 code in the low word: ERROR_ACCESS_DENIED (5) becomes
// 0x80070005, the E_ACCESSDENIED of shell.h.
HRESULT FromStatus(LSTATUS rc) { return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc); }

// Walks the keys in script order, depth-first. Delete removes the subtree and ignores everything
// else given for that key. ForceRemove first removes the old subtree, so only what the script
// gives remains. A missing key counts as already deleted. The first failure ends the walk, and the
// keys written before it stay.
HRESULT RegisterKeys(HKEY parent, const std::vector<Node>& keys) {
  for (const Node& node : keys) {
    if (node.flags & kDelete) {
      const LSTATUS rc = RegDeleteTreeW(parent, node.name.c_str());
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return FromStatus(rc);
      continue;
    }
    if (node.flags & kForceRemove) {
      const LSTATUS rc = RegDeleteTreeW(parent, node.name.c_str());
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return FromStatus(rc);
    }
    HKEY raw = nullptr;
    LSTATUS rc = RegCreateKeyExW(parent, node.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_READ | KEY_WRITE, nullptr, &raw, nullptr);
    if (rc != ERROR_SUCCESS) return FromStatus(rc);
    UniqueKey key(raw);
    if (node.hasDefault) {
      rc = RegSetValueExW(raw, nullptr, 0, node.defaultValue.type, node.defaultValue.data.data(),
                          static_cast<DWORD>(node.defaultValue.data.size()));
      if (rc != ERROR_SUCCESS) return FromStatus(rc);
    }
    for (const auto& [name, value] : node.values) {
      rc = RegSetValueExW(raw, name.c_str(), 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size()));
      if (rc != ERROR_SUCCESS) return FromStatus(rc);
    }
    if (HRESULT hr = RegisterKeys(raw, node.children); FAILED(hr)) return hr;
  }
  return S_OK;
}

// Probes index 0 of the sub-keys, then of the values. Any result other than ERROR_NO_MORE_ITEMS,
// including ERROR_MORE_DATA for a long name or an error, counts as not empty, so such a key is
// kept.
bool KeyIsEmpty(HKEY key) {
  wchar_t name[512];
  DWORD chars = 512;
  if (RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_NO_MORE_ITEMS) return false;
  chars = 512;
  return RegEnumValueW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS;
}

// Undoes RegisterKeys depth-first. Children go first, so a key that their removal leaves empty can
// then be removed itself. A missing key is skipped. NoRemove keys still have their children
// processed but keep their own values and stay. Failures of RegDeleteValueW are ignored; a key is
// deleted only when nothing the script did not write is left in it.
HRESULT UnregisterKeys(HKEY parent, const std::vector<Node>& keys) {
  for (const Node& node : keys) {
    if (node.flags & kDelete) continue;  // nothing of it was written
    if (node.flags & kForceRemove) {
      const LSTATUS rc = RegDeleteTreeW(parent, node.name.c_str());
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return FromStatus(rc);
      continue;
    }
    HKEY raw = nullptr;
    LSTATUS rc = RegOpenKeyExW(parent, node.name.c_str(), 0, KEY_READ | KEY_WRITE, &raw);
    if (rc == ERROR_FILE_NOT_FOUND) continue;
    if (rc != ERROR_SUCCESS) return FromStatus(rc);
    UniqueKey key(raw);
    if (HRESULT hr = UnregisterKeys(raw, node.children); FAILED(hr)) return hr;
    if (node.flags & kNoRemove) continue;
    if (node.hasDefault) RegDeleteValueW(raw, nullptr);
    for (const auto& entry : node.values) RegDeleteValueW(raw, entry.first.c_str());
    if (KeyIsEmpty(raw)) {
      key.reset();
      rc = RegDeleteKeyW(parent, node.name.c_str());
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return FromStatus(rc);
    }
  }
  return S_OK;
}

}  // namespace

namespace com {

// Roots run in script order, and HKCR is taken as classesRoot_, so the per-user form writes below
// the key SetClassesRoot gave. Root names match without regard to case. Any exception thrown while
// parsing or writing becomes E_FAIL.
HRESULT Registrar::Run(const std::wstring& script, bool registering) {
  try {
    std::vector<Token> tokens;
    if (!Tokenize(script, tokens)) return E_FAIL;
    std::vector<std::pair<std::wstring, std::vector<Node>>> roots;
    if (!Parser(std::move(tokens), replacements_).ParseScript(roots)) return E_FAIL;
    for (const auto& [rootName, keys] : roots) {
      HKEY root = nullptr;
      if (Same(rootName, L"HKCR") || Same(rootName, L"HKEY_CLASSES_ROOT")) root = classesRoot_;
      else if (Same(rootName, L"HKCU") || Same(rootName, L"HKEY_CURRENT_USER")) root = HKEY_CURRENT_USER;
      else if (Same(rootName, L"HKLM") || Same(rootName, L"HKEY_LOCAL_MACHINE")) root = HKEY_LOCAL_MACHINE;
      else if (Same(rootName, L"HKU") || Same(rootName, L"HKEY_USERS")) root = HKEY_USERS;
      else return E_FAIL;
      const HRESULT hr = registering ? RegisterKeys(root, keys) : UnregisterKeys(root, keys);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  } catch (...) {
    return E_FAIL;
  }
}

// Builds the script text only. The %MODULE% and %MODULEDIR% placeholders are expanded from the
// replacements RunTypeLib sets; major 1 and minor 0 give the key 1.0. TypeLib and Interface are
// NoRemove, and the version key and each interface key are ForceRemove, so registration replaces
// them whole and removal deletes them. The {libid} key has no flag, so it goes only once no other
// version is left below it.
std::wstring TypeLibScript(const TypeLibInfo& info, const std::wstring& modulePath) {
  // The path goes in as a replacement, never as script text.
  (void)modulePath;
  const std::wstring libid = GuidToString(info.libid);
  const std::wstring version = std::to_wstring(info.major) + L"." + std::to_wstring(info.minor);
  std::wstring s = L"HKCR\n{\n\tNoRemove TypeLib\n\t{\n\t\t" + libid + L"\n\t\t{\n\t\t\tForceRemove " + version +
                   L" = s '" + info.name + L"'\n\t\t\t{\n\t\t\t\t0\n\t\t\t\t{\n\t\t\t\t\twin64 = s '%MODULE%'\n"
                   L"\t\t\t\t}\n\t\t\t\tFLAGS = s '0'\n\t\t\t\tHELPDIR = s '%MODULEDIR%'\n\t\t\t}\n\t\t}\n\t}\n";
  if (!info.interfaces.empty()) {
    s += L"\tNoRemove Interface\n\t{\n";
    for (const auto& itf : info.interfaces) {
      s += L"\t\tForceRemove " + GuidToString(itf.iid) + L" = s '" + itf.name +
           L"'\n\t\t{\n\t\t\tProxyStubClsid32 = s '{00020424-0000-0000-C000-000000000046}'\n"
           L"\t\t\tTypeLib = s '" + libid + L"'\n\t\t\t{\n\t\t\t\tval Version = s '" + version +
           L"'\n\t\t\t}\n\t\t}\n";
    }
    s += L"\t}\n";
  }
  s += L"}\n";
  return s;
}

namespace {

// Registration and removal use one script, so removal targets exactly what registration writes.
// MODULEDIR is everything before the last '/': /opt/x/lib.so gives /opt/x, while /lib.so or a path
// without '/' gives an empty text.
HRESULT RunTypeLib(const TypeLibInfo& info, const std::wstring& modulePath, HKEY classesRoot, bool registering) {
  Registrar registrar;
  registrar.SetClassesRoot(classesRoot);
  registrar.AddReplacement(L"MODULE", modulePath);
  const std::size_t cut = modulePath.rfind(L'/');
  registrar.AddReplacement(L"MODULEDIR", cut == std::wstring::npos ? std::wstring() : modulePath.substr(0, cut));
  const std::wstring script = TypeLibScript(info, modulePath);
  return registering ? registrar.Register(script) : registrar.Unregister(script);
}

}  // namespace

HRESULT RegisterTypeLib(const TypeLibInfo& info, const std::wstring& modulePath, HKEY classesRoot) {
  return RunTypeLib(info, modulePath, classesRoot, true);
}

HRESULT UnRegisterTypeLib(const TypeLibInfo& info, const std::wstring& modulePath, HKEY classesRoot) {
  return RunTypeLib(info, modulePath, classesRoot, false);
}

// Creates the key when it is missing. On success the caller owns *key and closes it with
// RegCloseKey; on failure *key is null.
HRESULT OpenUserClassesRoot(HKEY* key) {
  if (key == nullptr) return E_POINTER;
  *key = nullptr;
  const LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_READ | KEY_WRITE, nullptr, key, nullptr);
  return FromStatus(rc);
}

}  // namespace com
