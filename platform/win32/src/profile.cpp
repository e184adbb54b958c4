/*
 * Reads and rewrites INI-style profile files for the Win32 private-profile calls. Load decodes a
 * file into lines and records its encoding (UTF-16LE, UTF-8 with BOM, or plain UTF-8), so that
 * Serialize writes it back the same way with CRLF line ends. SectionOf, EntryOf, FindSection and
 * FindKey parse the lines on demand, matching names case-insensitively after trimming, and each
 * reader works on its own fresh Load. Writers go through Modify, which locks the file's folder,
 * loads the file and lets an edit callback change the lines. Only when the callback reports a
 * change does Modify replace the file, through a temporary file and rename. CopyList and CopyCut
 * fill caller buffers and cut them short the way the Win32 calls do.
 */
#include "win32/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwctype>
#include <optional>

#include "win32/error.h"
#include "win32/files.h"
#include "win32/text.h"
#include "win32/unique_fd.h"

namespace win32 {
namespace {

// Byte layout of a profile file, kept per file so that a rewrite keeps the encoding the file was
// read in.
enum class Encoding { kUtf16Le, kUtf8, kUtf8Bom };

// Decoded file: lines without their line ends, plus the encoding to write them back in. An absent
// or empty file starts out as UTF-16LE with no lines.
struct ProfileText {
  Encoding encoding = Encoding::kUtf16Le;
  std::vector<std::wstring> lines;
};

// False when open fails or ReadToEnd reports failure; an open failure leaves errno for Modify to
// inspect.
bool ReadAll(const std::string& path, std::string& bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  bytes.clear();
  return ReadToEnd(fd.get(), bytes);
}

// The leading bytes choose the encoding: FF FE means UTF-16LE, EF BB BF means UTF-8 with BOM, and
// any other non-empty content is plain UTF-8. The mark itself is not part of the text.
std::optional<ProfileText> Load(const std::string& path) {
  std::string bytes;
  if (!ReadAll(path, bytes)) return std::nullopt;
  ProfileText out;
  std::wstring text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    out.encoding = Encoding::kUtf16Le;
    text = Utf16LEBytesToWide(std::string_view(bytes).substr(2));
  } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    out.encoding = Encoding::kUtf8Bom;
    text = Utf8ToWideStr(std::string_view(bytes).substr(3));
  } else if (bytes.empty()) {
    out.encoding = Encoding::kUtf16Le;
  } else {
    out.encoding = Encoding::kUtf8;
    text = Utf8ToWideStr(bytes);
  }
  // Splits on LF and drops one trailing CR per line, so both CRLF and LF files read the same. A
  // final LF adds no empty line: for "a\r\nb\r\n", start reaches 6, the size, after "b", and the
  // result is two lines.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    out.lines.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

// Every line gets CRLF, the last one included, and the text is prefixed with the BOM of the
// encoding it was read in.
std::string Serialize(const ProfileText& p) {
  std::wstring text;
  for (const auto& l : p.lines) { text += l; text += L"\r\n"; }
  switch (p.encoding) {
    case Encoding::kUtf16Le: return std::string("\xFF\xFE", 2) + WideToUtf16LEBytes(text);
    case Encoding::kUtf8Bom: return "\xEF\xBB\xBF" + WideToUtf8Str(text);
    case Encoding::kUtf8: break;
  }
  return WideToUtf8Str(text);
}

// Blanks for trimming are these ASCII characters only, whatever the locale.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f'; }

std::wstring Trim(std::wstring_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return std::wstring(s);
}

// Compares character by character through towlower once the lengths are equal.
bool EqualNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
  return true;
}

// Section name when the line is a section header.
std::optional<std::wstring> SectionOf(const std::wstring& line) {
  // A header is any trimmed line that starts with '['. The name runs to the first ']', or to the
  // line's end when there is none, and is trimmed again: "[ Main ]  ; x" gives "Main".
  const std::wstring t = Trim(line);
  if (t.empty() || t.front() != L'[') return std::nullopt;
  const auto close = t.find(L']');
  return Trim(std::wstring_view(t).substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
}

// Key and value of an entry line; false for blank lines and comments.
bool EntryOf(const std::wstring& line, std::wstring& key, std::wstring& value) {
  const std::wstring t = Trim(line);
  // After trimming, a line starting with ';' is a comment. A line without '=' is an entry whose
  // whole text is the key and whose value is empty.
  if (t.empty() || t.front() == L';') return false;
  const auto eq = t.find(L'=');
  key = Trim(std::wstring_view(t).substr(0, eq));
  value = eq == std::wstring::npos ? std::wstring() : Trim(std::wstring_view(t).substr(eq + 1));
  // A value in matching quotes is read without them.
  if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return true;
}

// [first, last) line range of the section's body; header is the header line. Not found: false.
bool FindSection(const ProfileText& p, std::wstring_view section, std::size_t& header, std::size_t& last) {
  // The first matching header wins. The body ends at the next header or at the end of the file, so
  // it includes blank and comment lines. For the lines [A], x=1, a blank line and [B], searching
  // for "a" gives header 0 and last 3.
  for (std::size_t i = 0; i < p.lines.size(); ++i) {
    const auto name = SectionOf(p.lines[i]);
    if (!name || !EqualNoCase(*name, Trim(section))) continue;
    header = i;
    last = i + 1;
    while (last < p.lines.size() && !SectionOf(p.lines[last])) ++last;
    return true;
  }
  return false;
}

// Scans lines [first, last) for the first entry whose trimmed key matches. at gets its index, and
// value, when given, gets its unquoted value.
bool FindKey(const ProfileText& p, std::size_t first, std::size_t last, std::wstring_view key, std::size_t& at,
             std::wstring* value) {
  std::wstring k, v;
  for (std::size_t i = first; i < last; ++i) {
    // Keys are stored trimmed, so a key is looked up trimmed as well.
    if (EntryOf(p.lines[i], k, v) && EqualNoCase(k, Trim(key))) {
      at = i;
      if (value) *value = v;
      return true;
    }
  }
  return false;
}

// Copies text into buffer cut at limit UTF-16 units; returns the characters copied.
DWORD CopyCut(std::wstring_view text, LPWSTR buffer, std::size_t limit_units) {
  // Limits are counted in UTF-16 units, not characters: a character above 0xFFFF takes two units.
  // With limit 3, "a" + U+1F600 + "b" copies two characters (3 units) and stops before "b". Since
  // n never exceeds limit_units, buffer needs limit_units + 1 entries.
  std::size_t units = 0, n = 0;
  for (; n < text.size(); ++n) {
    const std::size_t u = text[n] > 0xFFFF ? 2 : 1;
    if (units + u > limit_units) break;
    units += u;
    buffer[n] = text[n];
  }
  buffer[n] = 0;
  return static_cast<DWORD>(n);
}

// NUL-separated list with a final extra NUL, cut to size as the Win32 functions cut it.
DWORD CopyList(const std::vector<std::wstring>& items, LPWSTR buffer, DWORD size) {
  // size counts buffer entries, both final NULs included.
  if (!buffer || size == 0) return 0;
  if (size == 1) { buffer[0] = 0; return 0; }
  std::wstring all;
  for (const auto& s : items) { all += s; all += L'\0'; }
  // The list fits when its items, their NULs and the extra final NUL together take no more than
  // size units; the return value counts neither the extra NUL nor the one it follows. An empty
  // list writes two NULs and returns 0.
  if (Utf16Length(all) + 1 <= size) {
    std::copy(all.begin(), all.end(), buffer);
    buffer[all.size()] = 0;
    if (all.empty()) buffer[1] = 0;
    return static_cast<DWORD>(all.size());
  }
  // When the list is too long, the text is cut to leave two entries for the double NUL, and size -
  // 2 is returned whatever was copied. For the items "abc" and "de" with size 5, "abc" is copied
  // and 3 is returned.
  const DWORD n = CopyCut(all, buffer, size - 2);
  buffer[n] = 0;
  buffer[n + 1] = 0;
  return size - 2;
}

// Gives "." for a bare file name and "/" for a file in the root folder.
std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Replaces path by bytes: temporary file in the same folder, fsync, rename.
bool ReplaceFile(const std::string& path, const std::string& bytes) {
  const std::string folder = FolderOf(path);
  const auto slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The temporary file is hidden and sits next to the target, so rename replaces the target in one
  // step within the same file system. mkostemp fills in the XXXXXX.
  std::string tmp = folder + "/." + name + ".XXXXXX";
  UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd) { SetLastErrorFromErrno(errno); return false; }
  struct stat st {};
  // An existing file keeps its permission bits. A new file gets FileCreationMode less the process
  // umask, which is read by setting it and then restoring it.
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : (win32::FileCreationMode(path) & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
  ::fchmod(fd.get(), mode);
  bool ok = true;
  // write may take only part of the bytes, so the loop continues from done and retries on EINTR.
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t w = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (w < 0) { if (errno == EINTR) continue; ok = false; break; }
    done += w;
  }
  ok = ok && ::fsync(fd.get()) == 0;
  // errno is saved before close, so that a write or fsync failure is the error that gets reported.
  const int err = errno;
  ok = ::close(fd.release()) == 0 && ok;
  // On any failure the last error is set and the temporary file is removed, leaving the original
  // file as it was.
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  SetLastErrorFromErrno(ok ? errno : err);
  ::unlink(tmp.c_str());
  return false;
}

// Holds an exclusive lock on the folder of a profile file while it is rewritten.
class FolderLock {
 public:
  // Locks the folder rather than the file, because the file is replaced by rename and a lock on
  // its old inode would not cover the new one. flock is retried only on EINTR.
  explicit FolderLock(const std::string& path) : fd_(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_) while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {}
  }
  bool ok() const { return fd_.valid(); }

 private:
  UniqueFd fd_;  // closing releases the lock
};

// Shared path for every writer. A missing file starts empty, and any other load failure is
// reported. When edit returns false, Modify succeeds without writing.
template <typename Edit>
BOOL Modify(LPCWSTR path, Edit edit) {
  if (!path || !*path) { SetLastError(ERROR_INVALID_PARAMETER); return FALSE; }
  const std::string p = PathToUtf8(path);
  FolderLock lock(p);
  if (!lock.ok()) { SetLastErrorFromErrno(errno); return FALSE; }
  ProfileText text;
  if (auto loaded = Load(p)) text = std::move(*loaded);
  else if (errno != ENOENT) { SetLastErrorFromErrno(errno); return FALSE; }
  if (!edit(text)) return TRUE;  // nothing changed
  return ReplaceFile(p, Serialize(text)) ? TRUE : FALSE;
}

bool HasLineBreak(std::wstring_view text) { return text.find_first_of(L"\r\n") != std::wstring_view::npos; }

// A section name that reads back as itself inside "[...]".
bool SectionNameFits(std::wstring_view section) {
  // Rejected names would break the header: a ']' would end the name early, and a line break would
  // split the line.
  return !HasLineBreak(section) && section.find(L']') == std::wstring_view::npos;
}

// A key (already trimmed) that reads back as itself: no '=' (it would end the key), no line
// break, and no leading '[' or ';' (a section header or a comment).
bool KeyFits(std::wstring_view key) {
  if (key.empty() || HasLineBreak(key) || key.find(L'=') != std::wstring_view::npos) return false;
  return key.front() != L'[' && key.front() != L';';
}

// The value as written after "key=": the reader trims blanks and strips one pair of matching
// quotes, so a value that would lose either is put in quotes.
std::wstring QuotedIfNeeded(std::wstring_view value) {
  // An empty value is written as nothing after '='. " x" is written in quotes so its blank
  // survives, and 'a' (already quoted) gets another pair so that reading strips only the outer
  // one.
  if (value.empty()) return {};
  const bool blankEdge = IsBlank(value.front()) || IsBlank(value.back());
  const bool quoted = value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
                      value.back() == value.front();
  if (!blankEdge && !quoted) return std::wstring(value);
  return L"\"" + std::wstring(value) + L"\"";
}

// Sets ERROR_INVALID_PARAMETER and returns FALSE.
BOOL Refuse() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // namespace

// found is set only when both the section and the key exist, so callers can tell an empty value
// from a missing one.
std::wstring ProfileGetString(const std::wstring& section, const std::wstring& key, const std::wstring& path,
                              bool* found) {
  if (found) *found = false;
  const auto text = Load(PathToUtf8(path));
  if (!text) return {};
  std::size_t header = 0, last = 0, at = 0;
  std::wstring value;
  if (!FindSection(*text, section, header, last) || !FindKey(*text, header + 1, last, key, at, &value)) return {};
  if (found) *found = true;
  return value;
}

// Returns every header name in file order, duplicates included; an unreadable file gives none.
std::vector<std::wstring> ProfileSectionNames(const std::wstring& path) {
  std::vector<std::wstring> out;
  if (const auto text = Load(PathToUtf8(path)))
    for (const auto& l : text->lines)
      if (auto s = SectionOf(l)) out.push_back(*s);
  return out;
}

// Keys are taken from the first matching section's body only, in file order.
std::vector<std::wstring> ProfileKeyNames(const std::wstring& section, const std::wstring& path) {
  std::vector<std::wstring> out;
  const auto text = Load(PathToUtf8(path));
  std::size_t header = 0, last = 0;
  if (!text || !FindSection(*text, section, header, last)) return out;
  std::wstring k, v;
  for (std::size_t i = header + 1; i < last; ++i)
    if (EntryOf(text->lines[i], k, v)) out.push_back(k);
  return out;
}

}  // namespace win32

using namespace win32;

// A null section gives all section names, and a null key gives the section's key names, each as a
// double-NUL list. Otherwise the value is used, or the default with its trailing spaces removed,
// cut to size - 1 UTF-16 units; the count of characters copied is returned.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR default_value, LPWSTR buffer, DWORD size,
                               LPCWSTR path) {
  if (!buffer || size == 0) return 0;
  if (!path) { buffer[0] = 0; return 0; }
  if (!section) return CopyList(ProfileSectionNames(path), buffer, size);
  if (!key) return CopyList(ProfileKeyNames(section, path), buffer, size);
  bool found = false;
  std::wstring value = ProfileGetString(section, key, path, &found);
  if (!found) {
    value = default_value ? default_value : L"";
    while (!value.empty() && value.back() == L' ') value.pop_back();
  }
  return CopyCut(value, buffer, size - 1);
}

// A missing or empty value yields the default. Otherwise wcstol reads leading base-10 digits, so
// text without digits gives 0.
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, int default_value, LPCWSTR path) {
  if (!section || !key || !path) return static_cast<UINT>(default_value);
  const std::wstring value = ProfileGetString(section, key, path);
  if (value.empty()) return static_cast<UINT>(default_value);
  return static_cast<UINT>(std::wcstol(value.c_str(), nullptr, 10));
}

// A null key deletes the section and its body, and a null value deletes the key. Otherwise the key
// is set: replaced in place when it exists, added with a new section at the end when the section
// is missing, or inserted inside the existing section.
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR path) {
  // What would change the file's structure, or not read back as written, is refused.
  if (!section || !SectionNameFits(section)) return Refuse();
  if (key && !KeyFits(Trim(key))) return Refuse();
  if (value && HasLineBreak(value)) return Refuse();
  const std::wstring sec = Trim(section);
  return Modify(path, [&](ProfileText& t) {
    std::size_t header = 0, last = 0, at = 0;
    const bool has_section = FindSection(t, sec, header, last);
    if (!key) {  // delete the section
      if (!has_section) return false;
      t.lines.erase(t.lines.begin() + header, t.lines.begin() + last);
      return true;
    }
    const std::wstring k = Trim(key);
    if (!value) {  // delete the key
      if (!has_section || !FindKey(t, header + 1, last, k, at, nullptr)) return false;
      t.lines.erase(t.lines.begin() + at);
      return true;
    }
    const std::wstring line = k + L"=" + QuotedIfNeeded(value);
    if (!has_section) {
      t.lines.push_back(L"[" + sec + L"]");
      t.lines.push_back(line);
      return true;
    }
    if (FindKey(t, header + 1, last, k, at, nullptr)) {
      t.lines[at] = line;
      return true;
    }
    // After the section's last non-blank line.
    std::size_t insert = last;
    while (insert > header + 1 && Trim(t.lines[insert - 1]).empty()) --insert;
    t.lines.insert(t.lines.begin() + insert, line);
    return true;
  });
}

// Returns the section's lines, trimmed, without blank or comment lines, as a double-NUL list. A
// missing file or section gives an empty list.
DWORD GetPrivateProfileSectionW(LPCWSTR section, LPWSTR buffer, DWORD size, LPCWSTR path) {
  if (!buffer || size == 0) return 0;
  std::vector<std::wstring> items;
  const auto text = (section && path) ? Load(PathToUtf8(path)) : std::nullopt;
  std::size_t header = 0, last = 0;
  if (text && FindSection(*text, section, header, last))
    for (std::size_t i = header + 1; i < last; ++i) {
      const std::wstring t = Trim(text->lines[i]);
      if (!t.empty() && t.front() != L';') items.push_back(t);
    }
  return CopyList(items, buffer, size);
}

// lines is a double-NUL list that replaces the section's body. A missing section is added at the
// end of the file, and a null or empty list leaves the header with no body.
BOOL WritePrivateProfileSectionW(LPCWSTR section, LPCWSTR lines, LPCWSTR path) {
  if (!section || !SectionNameFits(section)) return Refuse();
  const std::wstring sec = Trim(section);
  std::vector<std::wstring> body;
  for (const wchar_t* p = lines; p && *p; p += std::wcslen(p) + 1) {
    // A line may not start another section or hide a line break.
    const std::wstring line = p;
    if (HasLineBreak(line) || Trim(line).starts_with(L'[')) return Refuse();
    body.push_back(line);
  }
  return Modify(path, [&](ProfileText& t) {
    std::size_t header = 0, last = 0;
    if (!FindSection(t, sec, header, last)) {
      t.lines.push_back(L"[" + sec + L"]");
      header = t.lines.size() - 1;
      last = t.lines.size();
    }
    // For a newly added section, header + 1 equals last, so the erase removes nothing.
    t.lines.erase(t.lines.begin() + header + 1, t.lines.begin() + last);
    t.lines.insert(t.lines.begin() + header + 1, body.begin(), body.end());
    return true;
  });
}
