#pragma once
// Repairs of opened inputs whose formats libavformat leaves without a usable duration.
#include <functional>
#include <map>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

class IFmtBugfixer {
public:
    virtual ~IFmtBugfixer() = default;
    // True when the context was repaired.
    virtual bool Fix(AVFormatContext* context) = 0;
    virtual std::string Name() const = 0;
};

class MCswfFmtBugfixer : public IFmtBugfixer {
public:
    bool Fix(AVFormatContext* context) override;
    std::string Name() const override { return "swf"; }
};

class MCaacFmtBugfixer : public IFmtBugfixer {
public:
    bool Fix(AVFormatContext* context) override;
    std::string Name() const override { return "aac"; }
};

using FmtBugfixerRegistry = std::map<std::string, std::function<IFmtBugfixer*()>>;

// The registry every open uses: "aac" and "swf".
FmtBugfixerRegistry MakeFmtBugfixerRegistry();
// A new fixer registered under exactly that name, or none.
std::shared_ptr<IFmtBugfixer> CreateFmtBugfixer(const FmtBugfixerRegistry& registry, const std::string& name);

namespace mc {

struct AdtsWalk {
    int64_t start = -1;     // offset of the first frame, -1 when none
    int64_t frames = 0;
    int sampleRate = 0;     // of the last frame seen
    int64_t durationUs = -1;
};

// Walks the ADTS frame headers of a raw AAC file.
AdtsWalk WalkAdtsFile(const std::string& path);

}  // namespace mc
