#pragma once
// Container tags that a conversion reads from its input and writes to its output.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/dict.h>
}

namespace mc {

// What the program keeps of a file's tags. A title, lyrics or a comment fits in a tag's first
// 64 KiB, and a longer one (a GIF comment or an ID3 frame may hold hundreds of MB) must not cost
// the program several times its size: the program's copies (wide strings at 4 bytes a
// character among them) stay a fixed amount above what FFmpeg holds.
inline constexpr std::size_t kTagBytes = 64 * 1024;
// All tags of one file together, keys and values, so that many streams or many tags are bounded
// too; each tag also counts kTagRecordBytes, what the program's records of one tag cost beyond
// its text.
inline constexpr std::size_t kFileTagBytes = 1024 * 1024;
inline constexpr std::size_t kTagRecordBytes = 64;

// One dictionary's tags as the program keeps them, in the dictionary's order. The texts point
// into the dictionary: they live as long as it stays unchanged.
using TagList = std::vector<std::pair<std::string_view, std::string_view>>;

// The one way the program reads a file's tags, dictionary by dictionary (the container's, then
// each stream's): each key and value cut to kTagBytes, and once the file's kFileTagBytes are
// used up, the tag that reaches the ceiling keeps what is left and the rest are left out. A cut
// ends on a whole character: of UTF-8, or of GBK for a text that is read in the OEM code page.
class FileTagReader {
public:
    TagList Read(const AVDictionary* dictionary);

private:
    std::size_t left_ = kFileTagBytes;
};

}  // namespace mc

struct MCMetadata {
    std::map<std::wstring, std::wstring> tags;            // keys upper case
    std::map<std::wstring, std::wstring> containerNames;  // format names as keys, empty values

    // Values that are non-ASCII UTF-8 are read as UTF-8, every other value in the OEM code page.
    void AddTags(const mc::TagList& list, bool overwrite);
    // The same for one dictionary read on its own (a FileTagReader of its own).
    void AddDictionary(const AVDictionary* dictionary, bool overwrite);
    // A new dictionary the caller frees; UTF-8 or the OEM code page.
    AVDictionary* ToDictionary(bool utf8) const;
};

// False for the containers whose tags are not UTF-8 ("wav", "aac").
bool UsesUtf8Tags(const std::wstring& containerName);
