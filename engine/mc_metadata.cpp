#include "engine/mc_metadata.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwctype>

#include "engine/mc_text.h"

namespace mc {
namespace {

// A C string's first limit + 1 bytes at most: enough to cut it, without reading a long tag whole.
std::string_view Head(const char* text, std::size_t limit) {
    return text ? std::string_view(text, strnlen(text, limit + 1)) : std::string_view();
}

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

// The first `limit` bytes of text or fewer, ending on a character boundary: of UTF-8 when that
// prefix is UTF-8 or ASCII, else of the OEM code page's double-byte characters (the prefix is
// then read in that code page).
std::string_view CutTagText(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // UTF-8: back over the continuation bytes (at most five by the lead-byte rule) to the start
    // of the character the limit falls in.
    std::size_t end = limit;
    for (int back = 0; back < 5 && end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80; ++back) --end;
    const std::string_view utf8 = text.substr(0, end);
    if (IsAscii(utf8) || IsNonAsciiUtf8(utf8)) return utf8;
    // Read in the OEM code page (GBK), where a byte of 0x81 to 0xFE leads a two-byte character.
    std::size_t oem = 0;
    while (oem < limit) {
        const uint8_t b = static_cast<uint8_t>(text[oem]);
        const std::size_t size = b >= 0x81 && b <= 0xFE ? 2 : 1;
        if (oem + size > limit) break;
        oem += size;
    }
    return text.substr(0, oem);
}

}  // namespace

TagList FileTagReader::Read(const AVDictionary* dictionary) {
    TagList list;
    const AVDictionaryEntry* entry = nullptr;
    while (left_ > 0 && (entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        const std::string_view key = CutTagText(Head(entry->key, kTagBytes), kTagBytes);
        const std::size_t cost = key.size() + kTagRecordBytes;
        if (cost >= left_) {
            left_ = 0;
            break;
        }
        left_ -= cost;
        const std::size_t limit = std::min(kTagBytes, left_);
        const std::string_view value = CutTagText(Head(entry->value, limit), limit);
        left_ -= value.size();
        list.emplace_back(key, value);
    }
    return list;
}

}  // namespace mc

void MCMetadata::AddTags(const mc::TagList& list, bool overwrite) {
    for (const auto& [entryKey, entryValue] : list) {
        std::string key(entryKey);
        for (char& c : key)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        std::wstring wideKey = mc::Utf8ToWide(key);
        std::wstring wideValue = mc::IsNonAsciiUtf8(entryValue) ? mc::Utf8ToWide(entryValue) : mc::OemToWide(entryValue);
        if (overwrite)
            tags[wideKey] = std::move(wideValue);
        else
            tags.emplace(std::move(wideKey), std::move(wideValue));
    }
}

void MCMetadata::AddDictionary(const AVDictionary* dictionary, bool overwrite) {
    mc::FileTagReader reader;
    AddTags(reader.Read(dictionary), overwrite);
}

AVDictionary* MCMetadata::ToDictionary(bool utf8) const {
    AVDictionary* dict = nullptr;
    for (const auto& [key, value] : tags) {
        std::string k = utf8 ? mc::WideToUtf8(key) : mc::WideToOem(key);
        std::string v = utf8 ? mc::WideToUtf8(value) : mc::WideToOem(value);
        av_dict_set(&dict, k.c_str(), v.c_str(), 0);
    }
    return dict;
}

bool UsesUtf8Tags(const std::wstring& containerName) {
    std::wstring lower = containerName;
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
    return lower != L"wav" && lower != L"aac";
}
