#include "engine/mc_mediainfo.h"

#include <dlfcn.h>
#include <locale.h>

#include <cstdlib>
#include <cwchar>
#include <mutex>

namespace mc {
namespace {

// The library's C interface, declared here: there is no development package.
enum MediaInfoStream { kStreamGeneral = 0, kStreamVideo = 1, kStreamAudio = 2 };
constexpr int kInfoText = 1;
constexpr int kInfoName = 0;

using NewFn = void* (*)();
using OpenFn = size_t (*)(void*, const wchar_t*);
using GetFn = const wchar_t* (*)(void*, int, size_t, const wchar_t*, int, int);
using CloseFn = void (*)(void*);
using DeleteFn = void (*)(void*);

struct MediaInfoApi {
    NewFn newFn = nullptr;
    OpenFn openFn = nullptr;
    GetFn getFn = nullptr;
    CloseFn closeFn = nullptr;
    DeleteFn deleteFn = nullptr;
    bool Usable() const { return newFn && openFn && getFn && closeFn && deleteFn; }
};

// The loaded library, looked up again only when its name changes. A library once loaded
// stays loaded: another thread may still be inside it.
struct Loader {
    std::mutex mutex;
    std::string name = "libmediainfo.so.0";
    std::string loadedName;
    bool tried = false;
    MediaInfoApi api;
};

Loader& GetLoader() {
    static Loader loader;
    return loader;
}

MediaInfoApi Api() {
    Loader& loader = GetLoader();
    std::lock_guard<std::mutex> lock(loader.mutex);
    if (!loader.tried || loader.loadedName != loader.name) {
        loader.tried = true;
        loader.loadedName = loader.name;
        loader.api = MediaInfoApi();
        if (void* lib = dlopen(loader.name.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            loader.api.newFn = reinterpret_cast<NewFn>(dlsym(lib, "MediaInfo_New"));
            loader.api.openFn = reinterpret_cast<OpenFn>(dlsym(lib, "MediaInfo_Open"));
            loader.api.getFn = reinterpret_cast<GetFn>(dlsym(lib, "MediaInfo_Get"));
            loader.api.closeFn = reinterpret_cast<CloseFn>(dlsym(lib, "MediaInfo_Close"));
            loader.api.deleteFn = reinterpret_cast<DeleteFn>(dlsym(lib, "MediaInfo_Delete"));
        }
    }
    return loader.api;
}

// The library turns wide paths into bytes with the thread's locale; a UTF-8 locale for the
// duration of the query keeps non-ASCII paths working whatever the process set.
class Utf8LocaleScope {
public:
    Utf8LocaleScope() {
        locale_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (locale_) previous_ = uselocale(locale_);
    }
    ~Utf8LocaleScope() {
        if (locale_) {
            uselocale(previous_);
            freelocale(locale_);
        }
    }
    Utf8LocaleScope(const Utf8LocaleScope&) = delete;
    Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

private:
    locale_t locale_ = static_cast<locale_t>(0);
    locale_t previous_ = static_cast<locale_t>(0);
};

// Opens the file, reads one value as text, closes; empty when anything is missing.
std::wstring QueryValue(const std::wstring& path, int stream, const wchar_t* parameter) {
    const MediaInfoApi api = Api();
    if (!api.Usable()) return {};
    Utf8LocaleScope locale;
    void* handle = api.newFn();
    if (!handle) return {};
    std::wstring value;
    if (api.openFn(handle, path.c_str()) != 0) {
        const wchar_t* text = api.getFn(handle, stream, 0, parameter, kInfoText, kInfoName);
        if (text) value = text;
        api.closeFn(handle);
    }
    api.deleteFn(handle);
    return value;
}

// The library writes numbers with a point whatever the process's locale; reading them with
// the C locale keeps their fraction under a locale with a decimal comma.
double ToNumber(const std::wstring& text) {
    if (text.empty()) return 0;
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    wchar_t* end = nullptr;
    double v = cLocale ? wcstod_l(text.c_str(), &end, cLocale) : std::wcstod(text.c_str(), &end);
    return end == text.c_str() ? 0 : v;
}

}  // namespace

void SetMediaInfoLibraryName(const std::string& name) {
    Loader& loader = GetLoader();
    std::lock_guard<std::mutex> lock(loader.mutex);
    loader.name = name;
}

double ParseDurationString3(const std::wstring& text) {
    double parts[3] = {0, 0, 0};
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        size_t colon = i < 2 ? text.find(L':', start) : std::wstring::npos;
        std::wstring piece = text.substr(start, colon == std::wstring::npos ? std::wstring::npos : colon - start);
        parts[i] = ToNumber(piece);
        if (colon == std::wstring::npos) {
            // Fewer than three parts: what was read are the trailing ones.
            if (i < 2) {
                double read[3] = {0, 0, 0};
                for (int k = 0; k <= i; ++k) read[2 - i + k] = parts[k];
                return read[0] * 3600 + read[1] * 60 + read[2];
            }
            break;
        }
        start = colon + 1;
    }
    return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

double GetMediaInfoDuration(const std::wstring& path) {
    std::wstring text = QueryValue(path, kStreamGeneral, L"Duration/String3");
    return text.empty() ? 0 : ParseDurationString3(text);
}

double GetMediaInfoAudioBitRate(const std::wstring& path) {
    return ToNumber(QueryValue(path, kStreamAudio, L"BitRate")) / 1000.0;
}

int64_t GetMediaInfoVideoBitRate(const std::wstring& path) {
    return static_cast<int64_t>(ToNumber(QueryValue(path, kStreamVideo, L"BitRate"))) / 1000;
}

}  // namespace mc
