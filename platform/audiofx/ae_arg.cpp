// Argument objects and effects of the audio-effect module.
#include <map>
#include <memory>
#include <variant>

#include "audiofx/qae.h"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace QAE {
namespace {

using Value = std::variant<std::string, bool, float, int64_t, int32_t>;

// Stores each key's value with the kind of its last setter; a later Set under the same key
// replaces both the value and the kind.
class AEArg final : public IAEArg {
public:
    void CopyFrom(const IAEArg* other) override {
        // Replaces the whole map with the other's, so keys missing there are dropped; a null
        // source, another IAEArg implementation or this object itself leaves the values unchanged.
        if (const auto* arg = dynamic_cast<const AEArg*>(other); arg && arg != this) values_ = arg->values_;
    }
    // A null value is stored as an empty string, so Has still reports the key.
    void SetText(const char* key, const char* value) override { Put(key, std::string(value ? value : "")); }
    void SetBool(const char* key, bool value) override { Put(key, value); }
    void SetFloat(const char* key, float value) override { Put(key, value); }
    void SetInt64(const char* key, int64_t value) override { Put(key, value); }
    void SetInt(const char* key, int32_t value) override { Put(key, value); }

    float GetFloat(const char* key, float fallback) const override { return Number<float>(key, fallback); }
    int64_t GetInt64(const char* key, int64_t fallback) const override { return Number<int64_t>(key, fallback); }
    int32_t GetInt(const char* key, int32_t fallback) const override { return Number<int32_t>(key, fallback); }
    // Goes through the integer path: a stored float 0.5 truncates to 0 and reads as false, and
    // text under the key gives the fallback.
    bool GetBool(const char* key, bool fallback) const override { return Number<int64_t>(key, fallback ? 1 : 0) != 0; }
    std::string GetText(const char* key, const char* fallback) const override {
        const Value* v = Find(key);
        // Only a stored string is returned; a number under the key yields the fallback, just as a
        // string does under a numeric getter.
        if (v && std::holds_alternative<std::string>(*v)) return std::get<std::string>(*v);
        return fallback ? fallback : "";
    }
    bool Has(const char* key) const override { return Find(key) != nullptr; }

private:
    void Put(const char* key, Value value) {
        // A null key is ignored rather than stored.
        if (key) values_[key] = std::move(value);
    }
    const Value* Find(const char* key) const {
        if (!key) return nullptr;
        auto it = values_.find(key);
        return it == values_.end() ? nullptr : &it->second;
    }
    // Numbers are read whatever numeric kind they were stored as.
    template <typename T>
    T Number(const char* key, T fallback) const {
        const Value* v = Find(key);
        if (!v) return fallback;
        if (const auto* b = std::get_if<bool>(v)) return static_cast<T>(*b ? 1 : 0);
        // static_cast truncates toward zero, so a stored 3.7 read through GetInt gives 3.
        if (const auto* f = std::get_if<float>(v)) return static_cast<T>(*f);
        if (const auto* l = std::get_if<int64_t>(v)) return static_cast<T>(*l);
        if (const auto* i = std::get_if<int32_t>(v)) return static_cast<T>(*i);
        // Reached only when the key holds a string.
        return fallback;
    }

    std::map<std::string, Value> values_;
};

// Owns its argument object, so the pointer GetArg returns lives as long as the effect does.
class AEEffect final : public IAEEffect {
public:
    explicit AEEffect(AEEffectType type) : type_(type) {}
    AEEffectType Type() const override { return type_; }
    IAEArg* GetArg() override { return &arg_; }

private:
    AEEffectType type_;
    AEArg arg_;
};

}  // namespace

IAEArg* __gnrArg() { return new AEArg(); }

// Deletes the object and nulls the caller's pointer; a null pointer-to-pointer is ignored, and so
// is a null object, since deleting null does nothing.
void __releaseArg(IAEArg** arg) {
    if (!arg) return;
    delete *arg;
    *arg = nullptr;
}

// Only the four listed types are built; any other value, such as 1, gives null.
IAEEffect* __gnrEffect(AEEffectType type) {
    switch (type) {
    case AE_EFFECT_CHANNEL_FORMAT:
    case AE_EFFECT_MIX:
    case AE_EFFECT_SPEED:
    case AE_EFFECT_VOLUME:
        return new AEEffect(type);
    }
    return nullptr;
}

void __releaseEffect(IAEEffect** effect) {
    if (!effect) return;
    delete *effect;
    *effect = nullptr;
}

AESmplFmt __FffmtToAefmt(int ffmpegSampleFormat) {
    // Accepts 0 up to AV_SAMPLE_FMT_NB - 1; negatives and values past FFmpeg's list map to
    // AE_SMPL_FMT_NONE.
    if (ffmpegSampleFormat < AV_SAMPLE_FMT_U8 || ffmpegSampleFormat >= AV_SAMPLE_FMT_NB) return AE_SMPL_FMT_NONE;
    // The module's numbering follows FFmpeg's.
    return static_cast<AESmplFmt>(ffmpegSampleFormat);
}

int __AefmtToFffmt(AESmplFmt format) {
    // AE_SMPL_FMT_S64P is the module's last format, so anything outside U8..S64P becomes
    // AV_SAMPLE_FMT_NONE, which the linker's Start refuses.
    if (format < AE_SMPL_FMT_U8 || format > AE_SMPL_FMT_S64P) return AV_SAMPLE_FMT_NONE;
    return static_cast<int>(format);
}

}  // namespace QAE
