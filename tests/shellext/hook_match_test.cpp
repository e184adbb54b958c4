// The hooks that registration writes, read the way each file manager matches a selection
// against them: Nemo by the end of the lower-cased name, Dolphin by the MIME type the shared
// MIME database gives the name and content (subtypes included, exclusions honoured), GNOME
// Files by asking the host. Nemo and GNOME Files offer an entry exactly on the names its page
// accepts; Dolphin's offers, which follow types, are listed case by case.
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
  shellext::FileCategory dolphin;   // what Dolphin offers by the file's type
  const char* oggCodec = nullptr;   // the file is an Ogg stream of this codec, else one byte
};

// The first page of an Ogg stream: the codec's identification packet starts at byte 28.
std::string OggStream(const char* codec) {
  std::string data = "OggS";
  data.resize(28, '\0');
  data += codec;
  data.resize(64, '\0');
  return data;
}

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

// Dolphin types a file by its name, and by its content where names of several types match.
std::string GuessedType(const NameCase& c, const std::string& content) {
  if (c.folder) return "inode/directory";
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(c.name, reinterpret_cast<const guchar*>(content.data()), content.size(), &uncertain);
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

TEST_F(HookMatchTest, EachFileManagerOffersTheListedEntryOnEachName) {
  using namespace shellext;
  constexpr FileCategory kNone = kCategoryNone;
  const std::vector<NameCase> cases = {
      // Names no page accepts, though some end in a listed extension's letters or share a type.
      {"Documents", true, kNone, kNone},
      {"Projects", true, kNone, kNone},
      {"hosts", false, kNone, kNone},
      {"x.eps", false, kNone, kNone},
      {"mime.types", false, kNone, kNone},
      {"x.mp4.part", false, kNone, kNone},
      {"x.oga", false, kNone, kNone},
      {"x.opus", false, kNone, kNone, "OpusHead"},
      {"x.spx", false, kNone, kNone, "Speex   "},
      {"x.docm", false, kNone, kNone},
      {"x.xlsm", false, kNone, kNone},
      {"archive.tar.gz", false, kNone, kNone},
      {"notes.", false, kNone, kNone},
      // Dolphin offers these though the page refuses them: their type's primary name is
      // accepted (image/jpeg: .jpg, video/mp4: .mp4, audio/x-aiff: .aiff, video/x-msvideo:
      // .avi), and Ogg Vorbis is told from other Ogg audio by content, not by .ogg or .oga.
      {"x.jpe", false, kNone, kCategoryPicture},
      {"x.lrv", false, kNone, kCategoryVideo},
      {"x.aif", false, kNone, kCategoryAudio},
      {"x.divx", false, kNone, kCategoryVideo},
      {"vorbis.oga", false, kNone, kCategoryAudio, "\x01vorbis"},
      // Names of each kind.
      {"report.DOCX", false, kCategoryWord, kCategoryWord},
      {"sheet.xlsx", false, kCategoryExcel, kCategoryExcel},
      {"deck.pptx", false, kCategoryPowerPoint, kCategoryPowerPoint},
      {"anim.gif", false, kCategoryGif, kCategoryGif},
      {"paper.pdf", false, kCategoryPdf, kCategoryPdf},
      {"film.MKV", false, kCategoryVideo, kCategoryVideo},
      {"clip.mp4", false, kCategoryVideo, kCategoryVideo},
      {"stream.ts", false, kCategoryVideo, kCategoryVideo},
      {"clip.3gpp", false, kCategoryVideo, kCategoryVideo},
      {"Trip.mp4", true, kCategoryVideo, kNone},
      {"movie.mov", false, kCategoryVideo, kNone},  // video/quicktime's primary name is .qt
      {"shot.png", false, kCategoryPicture, kCategoryPicture},
      {"photo.jpg", false, kCategoryPicture, kCategoryPicture},
      {"photo.jpeg", false, kCategoryPicture, kCategoryPicture},
      {"scan.TIFF", false, kCategoryPicture, kCategoryPicture},
      {"track.flac", false, kCategoryAudio, kCategoryAudio},
      {"voice.wav", false, kCategoryAudio, kCategoryAudio},
      {"song.mp3", false, kCategoryAudio, kCategoryAudio},
      {"tune.ogg", false, kCategoryAudio, kCategoryAudio, "\x01vorbis"},
      {"lossless.ogg", false, kCategoryAudio, kCategoryAudio, "\x7f" "FLAC"},
      // Without Ogg content the name alone gives audio/ogg, which also names .oga and .opus.
      {"broken.ogg", false, kCategoryAudio, kNone},
  };

  ASSERT_EQ(RunHost({"regsvr", "--user"}).exitCode, 0);
  const fs::path selected = root_ / "sel";
  fs::create_directories(selected);

  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = selected / c.name;
    const std::string content = c.oggCodec ? OggStream(c.oggCodec) : "x";
    if (c.folder) fs::create_directories(path);
    else std::ofstream(path, std::ios::binary) << content;
    const std::string type = GuessedType(c, content);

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
    // Dolphin matches types, not names: where a type stands for names the page refuses too,
    // it offers more or less, and those cases are listed above.
    const std::set<FileCategory> offered =
        c.dolphin == kNone ? std::set<FileCategory>{} : std::set<FileCategory>{c.dolphin};
    EXPECT_EQ(dolphin, offered) << "Dolphin, type " << type;
  }
}

}  // namespace
