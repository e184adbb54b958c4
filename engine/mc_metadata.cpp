#include "engine/mc_metadata.h"

#include <cwctype>

#include "engine/mc_text.h"

void MCMetadata::AddDictionary(const AVDictionary* dictionary, bool overwrite) {
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX))) {
        std::string key = entry->key ? entry->key : "";
        for (char& c : key)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        std::string value = entry->value ? entry->value : "";
        std::wstring wideKey = mc::Utf8ToWide(key);
        std::wstring wideValue = mc::IsNonAsciiUtf8(value) ? mc::Utf8ToWide(value) : mc::OemToWide(value);
        if (overwrite)
            tags[wideKey] = wideValue;
        else
            tags.emplace(wideKey, wideValue);
    }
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
