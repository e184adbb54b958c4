// The hooks that registration writes, read the way each file manager matches a selection
// against them: Nemo by the end of the lower-cased name, Dolphin by the MIME type the shared
// MIME database gives the name (subtypes included, exclusions honoured), GNOME Files by asking
// the host. No hook may offer an entry on a name whose page would refuse it.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "server_env.h"

namespace {

using namespace lptest;

struct NameCase {
  const char* name;
  bool folder;
  shellext::FileCategory category;  // what the page for the name accepts; none: no page does
  bool dolphinOffers;               // its type names only accepted files, so Dolphin offers it too
};

std::vector<std::string> SplitList(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::string part;
  for (char c : text) {
    if (c == sep) {
      if (!part.empty()) out.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) out.push_back(part);
  return out;
}

std::string KeyOf(const std::string& text, const std::string& key) {
  const std::size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return {};
  const std::size_t from = at + key.size() + 2;
  return text.substr(from, text.find('\n', from) - from);
}

std::string AsciiLower(std::string s) {
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

// Nemo: the action shows when the lower-cased name ends in a lower-cased entry; "dir", "none",
// "nodirs" and a lone "any" are keywords.
bool NemoMatches(const std::vector<std::string>& extensions, const NameCase& c) {
  const std::string name = AsciiLower(c.name);
  if (extensions.size() == 1 && extensions[0] == "any") return true;
  for (const std::string& e : extensions) {
    if (e == "dir" && c.folder) return true;
    if (e == "none" && name.find('.') == std::string::npos) return true;
    if (e == "nodirs" && !c.folder) return true;
    if (e == "dir" || e == "none" || e == "nodirs") continue;
    if (g_str_has_suffix(name.c_str(), AsciiLower(e).c_str())) return true;
  }
  return false;
}

std::string GuessedType(const NameCase& c) {
  if (c.folder) return "inode/directory";
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(c.name, nullptr, 0, &uncertain);
  std::string out = type ? type : "";
  g_free(type);
  return out;
}

// Dolphin: the menu shows when the file's type is one of the listed types or a subtype of one,
// and is none of the excluded ones nor their subtypes.
bool DolphinMatches(const std::vector<std::string>& types, const std::vector<std::string>& excluded,
                    const std::string& type) {
  auto isAny = [&type](const std::vector<std::string>& list) {
    for (const std::string& t : list) {
      if (t == "all/allfiles" || t == "application/octet-stream" || g_content_type_is_a(type.c_str(), t.c_str()))
        return true;
    }
    return false;
  };
  return isAny(types) && !isAny(excluded);
}

class HookMatchTest : public ServerEnv {};

TEST_F(HookMatchTest, EveryFileManagerOffersAnEntryOnlyOnNamesItsPageAccepts) {
  using namespace shellext;
  const std::vector<NameCase> cases = {
      // Names no page accepts, though some end in a listed extension's letters or share a type.
      {"Documents", true, kCategoryNone, false},
      {"Projects", true, kCategoryNone, false},
      {"hosts", false, kCategoryNone, false},
      {"x.eps", false, kCategoryNone, false},
      {"mime.types", false, kCategoryNone, false},
      {"x.mp4.part", false, kCategoryNone, false},
      {"x.oga", false, kCategoryNone, false},
      {"x.opus", false, kCategoryNone, false},
      {"x.spx", false, kCategoryNone, false},
      {"x.docm", false, kCategoryNone, false},
      {"x.xlsm", false, kCategoryNone, false},
      {"x.jpe", false, kCategoryNone, false},
      {"x.aif", false, kCategoryNone, false},
      {"x.divx", false, kCategoryNone, false},
      {"archive.tar.gz", false, kCategoryNone, false},
      {"notes.", false, kCategoryNone, false},
      // Names of each kind.
      {"report.DOCX", false, kCategoryWord, true},
      {"sheet.xlsx", false, kCategoryExcel, true},
      {"deck.pptx", false, kCategoryPowerPoint, true},
      {"anim.gif", false, kCategoryGif, true},
      {"paper.pdf", false, kCategoryPdf, true},
      {"film.MKV", false, kCategoryVideo, true},
      {"clip.mp4", false, kCategoryVideo, false},
      {"stream.ts", false, kCategoryVideo, false},
      {"clip.3gpp", false, kCategoryVideo, false},
      {"Trip.mp4", true, kCategoryVideo, false},
      {"shot.png", false, kCategoryPicture, true},
      {"photo.jpg", false, kCategoryPicture, false},
      {"scan.TIFF", false, kCategoryPicture, true},
      {"track.flac", false, kCategoryAudio, true},
      {"voice.wav", false, kCategoryAudio, true},
      {"song.mp3", false, kCategoryAudio, false},
      {"tune.ogg", false, kCategoryAudio, false},
  };

  ASSERT_EQ(RunHost({"regsvr", "--user"}).exitCode, 0);
  const fs::path selected = root_ / "sel";
  fs::create_directories(selected);

  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = selected / c.name;
    if (c.folder) fs::create_directories(path);
    else std::ofstream(path) << "x";
    const std::string type = GuessedType(c);

    std::set<FileCategory> nemo;
    std::set<FileCategory> dolphin;
    for (FileCategory k = kCategoryWord; k <= kCategoryAudio; ++k) {
      const std::string verb = win32::WideToUtf8Str(GetCategoryVerb(k));
      const std::string action = ReadBytes(DataHome() / "nemo/actions" / ("lumapack-" + verb + ".nemo_action"));
      ASSERT_FALSE(action.empty()) << verb;
      if (NemoMatches(SplitList(KeyOf(action, "Extensions"), ';'), c)) nemo.insert(k);
      const fs::path menu = DataHome() / "kio/servicemenus" / ("lumapack-" + verb + ".desktop");
      if (!fs::exists(menu)) continue;
      const std::string entry = ReadBytes(menu);
      if (DolphinMatches(SplitList(KeyOf(entry, "MimeType"), ';'), SplitList(KeyOf(entry, "ExcludeServiceTypes"), ','),
                         type)) {
        dolphin.insert(k);
      }
    }

    // GNOME Files shows what the host reports for the selection.
    std::set<FileCategory> gnome;
    const HostRun run = RunHost({"menu", (Bin() / kExplorerServer).string(), "--", path.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (FileCategory k = kCategoryWord; k <= kCategoryAudio; ++k) {
      if (run.out.find("command\t1\t" + win32::WideToUtf8Str(GetMenuTitle(k, true)) + "\t") != std::string::npos)
        gnome.insert(k);
    }

    const std::set<FileCategory> accepted =
        c.category == kCategoryNone ? std::set<FileCategory>{} : std::set<FileCategory>{c.category};
    EXPECT_EQ(nemo, accepted) << "Nemo";
    EXPECT_EQ(gnome, accepted) << "GNOME Files";
    // Dolphin matches types, not names: it may offer less, never more.
    if (c.dolphinOffers) EXPECT_EQ(dolphin, accepted) << "Dolphin, type " << type;
    else EXPECT_TRUE(std::includes(accepted.begin(), accepted.end(), dolphin.begin(), dolphin.end()))
        << "Dolphin, type " << type << " offers " << (dolphin.empty() ? 0 : *dolphin.begin());
  }
}

}  // namespace
