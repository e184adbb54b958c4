#include "shellext/server/hooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "com/shell.h"
#include "shellext/file_category.h"
#include "shellext/launcher.h"
#include "win32/files.h"
#include "win32/folders.h"
#include "win32/text.h"

extern const char kNautilusExtensionScript[];

namespace shellext::server {
namespace {

constexpr const char* kHostName = "lumapack-shellhost";
constexpr const char* kNemoFolder = "/nemo/actions";
constexpr const char* kDolphinFolder = "/kio/servicemenus";
constexpr const char* kNautilusFolder = "/nautilus-python/extensions";
constexpr const char* kHookPrefix = "lumapack-";

std::string Utf8(const std::wstring& text) { return win32::WideToUtf8Str(text); }

std::string Folder(const std::string& path) {
  const std::size_t cut = path.rfind('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// The hook folders get the usual 0755; the user's own data folder is made 0700 by the launcher's
// helper, as the program expects it.
bool MakeHookDirs(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return std::filesystem::is_directory(dir, ec);
}

// Written beside the target and renamed over it, so a reader never sees half a file and a
// link planted at the name is replaced rather than followed.
bool WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode) {
  const std::string tmp = path + ".tmp";
  unlink(tmp.c_str());
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = fchmod(fd, mode) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

HRESULT ErrnoResult() { return errno == EACCES || errno == EPERM || errno == EROFS ? E_ACCESSDENIED : E_FAIL; }

std::vector<std::wstring> CategoryExtensions(FileCategory category) {
  switch (category) {
    case kCategoryWord: return {L"docx"};
    case kCategoryExcel: return {L"xlsx"};
    case kCategoryPowerPoint: return {L"pptx"};
    case kCategoryGif: return {L"gif"};
    case kCategoryPdf: return {L"pdf"};
    case kCategoryVideo: return VideoExtensions();
    case kCategoryPicture: return PictureExtensions();
    case kCategoryAudio: return AudioExtensions();
    default: return {};
  }
}

// Each category's extensions without those an earlier category claims (the order of trial
// gives "gif" to GIF and "3gpp" to video), so one selection never matches two entries.
std::vector<std::vector<std::wstring>> OwnExtensions() {
  std::vector<std::vector<std::wstring>> out(9);
  std::set<std::wstring> taken;
  for (FileCategory c = kCategoryWord; c <= kCategoryAudio; ++c) {
    for (const std::wstring& ext : CategoryExtensions(c)) {
      if (taken.insert(ext).second) out[static_cast<std::size_t>(c)].push_back(ext);
    }
  }
  return out;
}

// The host and the icon beside the server (the build), else where the installation puts them.
std::string HostPath(const HookTarget& target) {
  return Utf8(win32::FindInstalledPart(win32::Utf8ToWideStr(Folder(Utf8(target.modulePath))),
                                       win32::Utf8ToWideStr(kHostName), win32::InstallKind::kProgram));
}

std::string ExecLine(const HookTarget& target) {
  return QuoteExecArgument(HostPath(target)) + " invoke " + Utf8(com::GuidToString(target.clsid)) + " -- %F";
}

std::string IconPath(const HookTarget& target) {
  return Utf8(win32::FindInstalledPart(win32::Utf8ToWideStr(Folder(Utf8(target.modulePath))), L"lumapack.png",
                                       win32::InstallKind::kData));
}

struct HookFile {
  std::string path;
  std::string text;
  mode_t mode = 0644;
};

void AddNemoActions(const std::string& root, const HookTarget& target, std::vector<HookFile>& files) {
  const auto own = OwnExtensions();
  for (FileCategory c = kCategoryWord; c <= kCategoryAudio; ++c) {
    // Nemo offers an action when the lower-cased name ends in one of these, folders included;
    // the dot keeps "Projects" or "x.eps" from matching "ts" or "ps".
    std::string exts;
    for (const std::wstring& ext : own[static_cast<std::size_t>(c)]) {
      exts += '.';
      exts += Utf8(ext);
      exts += ';';
    }
    std::ostringstream s;
    s << "[Nemo Action]\n"
      << "Name=" << Utf8(GetMenuTitle(c, false)) << "\n"
      << "Comment=" << Utf8(GetProductTitle()) << "\n"
      << "Exec=" << ExecLine(target) << "\n"
      << "Icon-Name=" << IconPath(target) << "\n"
      << "Selection=notnone\n"
      << "Extensions=" << exts << "\n";
    files.push_back({root + kNemoFolder + "/" + kHookPrefix + Utf8(GetCategoryVerb(c)) + ".nemo_action", s.str()});
  }
}

// A file of the shared MIME database (globs2, subclasses, a type's own definition).
std::string ReadMimeFile(const std::string& name) {
  for (const char* dir : {"/usr/share/mime/", "/usr/local/share/mime/"}) {
    std::ifstream in(std::string(dir) + name);
    if (in) return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return {};
}

// A type's name patterns in the order its definition gives them (globs2 keeps no order).
std::vector<std::string> DefinedPatterns(const std::string& type) {
  std::vector<std::string> out;
  if (type.find("..") != std::string::npos || std::count(type.begin(), type.end(), '/') != 1) return out;
  const std::string xml = ReadMimeFile(type + ".xml");
  const std::string key = "<glob pattern=\"";
  for (std::size_t at = xml.find(key); at != std::string::npos; at = xml.find(key, at)) {
    at += key.size();
    const std::size_t end = xml.find('"', at);
    if (end == std::string::npos) break;
    out.push_back(xml.substr(at, end - at));
  }
  return out;
}

void AddDolphinMenus(const std::string& root, const HookTarget& target, std::vector<HookFile>& files) {
  const auto own = OwnExtensions();
  const std::string globs = ReadMimeFile("globs2");
  const std::string subclasses = ReadMimeFile("subclasses");
  for (FileCategory c = kCategoryWord; c <= kCategoryAudio; ++c) {
    const MimeMatch match = MimeTypesForExtensions(globs, subclasses, DefinedPatterns, own[static_cast<std::size_t>(c)]);
    // A category without a type of its own gets no menu: an entry for every file would be
    // offered where the page refuses.
    if (match.types.empty()) continue;
    std::string mimes;
    for (const std::string& m : match.types) mimes += m + ";";
    std::string excluded;
    for (const std::string& m : match.excluded) excluded += (excluded.empty() ? "" : ",") + m;
    const std::string verb = Utf8(GetCategoryVerb(c));
    std::ostringstream s;
    s << "[Desktop Entry]\n"
      << "Type=Service\n"
      << "MimeType=" << mimes << "\n";
    if (!excluded.empty()) s << "ExcludeServiceTypes=" << excluded << "\n";
    s << "Actions=" << verb << ";\n"
      << "X-KDE-Submenu=" << Utf8(GetProductTitle()) << "\n"
      << "X-KDE-Priority=TopLevel\n\n"
      << "[Desktop Action " << verb << "]\n"
      << "Name=" << Utf8(GetMenuTitle(c, true)) << "\n"
      << "Icon=" << IconPath(target) << "\n"
      << "Exec=" << ExecLine(target) << "\n";
    // Dolphin runs service menus of the user's own folder only when they are executable.
    files.push_back({root + kDolphinFolder + "/" + kHookPrefix + verb + ".desktop", s.str(), 0755});
  }
}

std::string PythonLiteral(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void AddNautilusExtension(const std::string& root, const HookTarget& target, std::vector<HookFile>& files) {
  std::string text = kNautilusExtensionScript;
  auto replace = [&text](const std::string& key, const std::string& value) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  };
  replace("@HOST@", PythonLiteral(HostPath(target)));
  replace("@CLSID@", PythonLiteral(Utf8(com::GuidToString(target.clsid))));
  files.push_back({root + kNautilusFolder + "/lumapack_shellext.py", text});
}

std::vector<std::string> ReadManifest(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// The folders a hook goes into, with their parents below the data root: registration lists
// those it makes in the manifest (a line ending in '/'), and unregistration removes them again
// when they are empty.
std::vector<std::string> HookFolders(const std::string& root) {
  return {root + "/nemo", root + kNemoFolder, root + "/kio", root + kDolphinFolder, root + "/nautilus-python",
          root + kNautilusFolder};
}

// A manifest line is acted on only when it names one of our hook files in a hook folder of
// the scope, so an altered manifest cannot make unregistration delete anything else.
bool IsOurHookFile(const std::string& root, const std::string& path) {
  for (const char* folder : {kNemoFolder, kDolphinFolder, kNautilusFolder}) {
    const std::string dir = root + folder + "/";
    if (path.rfind(dir, 0) != 0) continue;
    const std::string name = path.substr(dir.size());
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) return false;
    return name.rfind(kHookPrefix, 0) == 0 || name == "lumapack_shellext.py";
  }
  return false;
}

}  // namespace

std::string HookDataRoot(const HookTarget& target) {
  if (target.perUser) {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return data;
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::string(home) + "/.local/share";
    return {};
  }
  std::string dir = Folder(Utf8(target.modulePath));
  if (dir.empty() || dir[0] != '/') return {};
  // An installed server lies in <prefix>/lib/lumapack, a built one in <build>/bin.
  const std::string installed = "/lib/lumapack";
  if (dir.size() > installed.size() && dir.compare(dir.size() - installed.size(), installed.size(), installed) == 0)
    return dir.substr(0, dir.size() - installed.size()) + "/share";
  return Folder(dir) + "/share";
}

std::string HookManifestPath(const HookTarget& target) {
  const std::string root = HookDataRoot(target);
  if (root.empty()) return {};
  return root + (target.perUser ? "/Lumapack/shellext/" : "/lumapack/shellext/") + Utf8(target.serverName) + ".hooks";
}

HRESULT RemoveHooks(const HookTarget& target) {
  const std::string root = HookDataRoot(target);
  const std::string manifest = HookManifestPath(target);
  if (root.empty()) return E_FAIL;
  std::vector<std::string> madeFolders;
  const std::vector<std::string> hookFolders = HookFolders(root);
  for (const std::string& path : ReadManifest(manifest)) {
    if (path.back() == '/') {
      const std::string folder = path.substr(0, path.size() - 1);
      if (std::find(hookFolders.begin(), hookFolders.end(), folder) != hookFolders.end()) madeFolders.push_back(folder);
      continue;
    }
    if (!IsOurHookFile(root, path)) continue;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return ErrnoResult();
  }
  if (unlink(manifest.c_str()) != 0 && errno != ENOENT) return ErrnoResult();
  // Deepest first; a folder something else was put into stays (rmdir leaves it).
  std::sort(madeFolders.begin(), madeFolders.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& folder : madeFolders) rmdir(folder.c_str());
  // The manifests' folder is ours alone; the other server's manifest may still be in it.
  rmdir(Folder(manifest).c_str());
  return S_OK;
}

HRESULT InstallHooks(unsigned hookSet, const HookTarget& target) {
  const std::string root = HookDataRoot(target);
  if (root.empty()) return E_FAIL;
  if (HRESULT hr = RemoveHooks(target); FAILED(hr)) return hr;
  std::vector<HookFile> files;
  if (hookSet & 1u) AddNemoActions(root, target, files);
  if (hookSet & 2u) AddDolphinMenus(root, target, files);
  if (hookSet & 4u) AddNautilusExtension(root, target, files);
  const std::string manifest = HookManifestPath(target);
  std::string listed;
  for (const HookFile& f : files) listed += f.path + "\n";
  std::set<std::string> making;
  for (const HookFile& f : files) {
    for (const std::string& folder : HookFolders(root)) {
      std::error_code ec;
      if ((f.path.rfind(folder + "/", 0) == 0) && !std::filesystem::exists(folder, ec) && making.insert(folder).second)
        listed += folder + "/\n";
    }
  }
  // The manifest comes first, so a registration cut short still leaves every written file listed.
  const bool folderMade = target.perUser ? CreateDirectoryTree(win32::Utf8ToWideStr(Folder(manifest))) == 0
                                         : MakeHookDirs(Folder(manifest));
  if (!folderMade || !WriteFileAtomically(manifest, listed, 0644)) {
    return ErrnoResult();
  }
  for (const HookFile& f : files) {
    if (!MakeHookDirs(Folder(f.path)) || !WriteFileAtomically(f.path, f.text, f.mode)) return ErrnoResult();
  }
  return S_OK;
}

std::string QuoteExecArgument(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // The key-file layer reads "\\" as one backslash, and Exec lines give '%' a meaning.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out += c;
  }
  return out;
}

MimeMatch MimeTypesForExtensions(const std::string& globs2, const std::string& subclasses,
                                 const std::function<std::vector<std::string>(const std::string&)>& patternsOf,
                                 const std::vector<std::wstring>& exts) {
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return s;
  };
  std::set<std::string> accepted;
  for (const std::wstring& e : exts) accepted.insert("*." + Utf8(e));
  // Every type's globs with their weights, lower-cased (the page compares extensions without
  // case), in file order.
  std::vector<std::string> order;
  std::map<std::string, std::vector<std::pair<std::string, int>>> globsOf;
  std::istringstream in(globs2);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // weight:type:glob[:flags]
    const std::size_t a = line.find(':');
    const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    const std::size_t c = line.find(':', b + 1);
    const int weight = std::atoi(line.substr(0, a).c_str());
    const std::string type = line.substr(a + 1, b - a - 1);
    const std::string glob = lower(line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1));
    if (!globsOf.count(type)) order.push_back(type);
    globsOf[type].emplace_back(glob, weight);
  }
  std::map<std::string, std::vector<std::string>> childrenOf;
  std::map<std::string, std::vector<std::string>> parentsOf;
  std::istringstream sub(subclasses);
  for (std::string child, parent; sub >> child >> parent;) {
    childrenOf[parent].push_back(child);
    parentsOf[child].push_back(parent);
  }
  auto inherited = [&](const std::string& type) {
    std::set<std::string> out;
    std::set<std::string> seen;
    std::vector<std::string> stack = parentsOf[type];
    while (!stack.empty()) {
      const std::string t = stack.back();
      stack.pop_back();
      if (!seen.insert(t).second) continue;
      for (const auto& g : globsOf[t]) out.insert(g.first);
      for (const std::string& p : parentsOf[t]) stack.push_back(p);
    }
    return out;
  };

  // A type stands for the files its primary pattern names: a type naming several (image/jpeg:
  // .jpg, .jpeg, .jpe) would otherwise get no entry at all. Patterns a supertype has too
  // (audio/ogg's .oga, .ogg) say nothing of the subtype; a subtype with none of its own
  // (Ogg Vorbis) is told apart by content only and counts when its page takes any of them.
  auto offered = [&](const std::string& type) {
    auto found = globsOf.find(type);
    if (found == globsOf.end()) return true;
    const std::set<std::string> theirs = inherited(type);
    std::vector<std::pair<std::string, int>> own;
    for (const auto& g : found->second) {
      if (!theirs.count(g.first)) own.push_back(g);
    }
    if (own.empty()) {
      return std::any_of(found->second.begin(), found->second.end(),
                         [&](const auto& g) { return accepted.count(g.first) > 0; });
    }
    std::vector<std::string> defined;
    for (const std::string& p : patternsOf(type)) defined.push_back(lower(p));
    auto rank = [&](const std::string& p) {
      return static_cast<std::size_t>(std::find(defined.begin(), defined.end(), p) - defined.begin());
    };
    const auto primary = std::min_element(own.begin(), own.end(), [&](const auto& x, const auto& y) {
      if (x.second != y.second) return x.second > y.second;
      return rank(x.first) < rank(y.first);
    });
    return accepted.count(primary->first) > 0;
  };
  MimeMatch out;
  std::set<std::string> excluded;
  for (const std::string& type : order) {
    const auto& globs = globsOf[type];
    const bool names = std::any_of(globs.begin(), globs.end(), [&](const auto& g) { return accepted.count(g.first) > 0; });
    // A type whose primary pattern the page refuses is left out (audio/ogg: .oga).
    if (!names || !offered(type)) continue;
    out.types.push_back(type);
    // The file manager matches subtypes too: those standing for other files are excluded.
    std::vector<std::string> stack = childrenOf[type];
    std::set<std::string> seen;
    while (!stack.empty()) {
      const std::string child = stack.back();
      stack.pop_back();
      if (!seen.insert(child).second) continue;
      if (!offered(child)) {
        if (excluded.insert(child).second) out.excluded.push_back(child);
        continue;
      }
      for (const std::string& grandchild : childrenOf[child]) stack.push_back(grandchild);
    }
  }
  return out;
}

}  // namespace shellext::server
