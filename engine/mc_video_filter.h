#pragma once
// The libavfilter graph of one video converter: text stages with their own pad labels,
// parsed in one go at the end; burned-in subtitles as filters behind the buffer source.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/ff_ptr.h"
#include "engine/mc_decoder.h"
#include "engine/mc_demuxer.h"

class IVideoFilterInit {
public:
    virtual ~IVideoFilterInit() = default;
    virtual int InitGraph(AVFilterGraph** graph, AVFilterContext** source, AVFilterContext** sink) = 0;
};

// Reads the subtitles of one file for a bitmap subtitle stage.
struct MCSubtitleReader {
    MCDeMuxerBase demuxer;
    MCDeCoderBase decoder;
    int32_t canvasWidth = 0;
    int32_t canvasHeight = 0;
    int32_t streamIndex = -1;
    std::string path;
    int64_t startOffsetUs = 0;
    bool finished = false;
};

class MCVideoFilter {
public:
    MCVideoFilter() = default;
    ~MCVideoFilter();
    MCVideoFilter(const MCVideoFilter&) = delete;
    MCVideoFilter& operator=(const MCVideoFilter&) = delete;

    AVFilterContext* bufferSource = nullptr;
    AVFilterContext* bufferSink = nullptr;
    int32_t currentWidth = 0;
    int32_t currentHeight = 0;
    AVRational currentTimeBase{1, 90000};
    bool configured = false;
    IVideoFilterInit* graphInit = nullptr;
    AVFilterGraph* graph = nullptr;
    AVFilterContext* chainHead = nullptr;
    std::vector<AVFilterContext*> subtitleSources;
    std::vector<std::unique_ptr<MCSubtitleReader>> subtitleReaders;
    std::vector<ff::FramePtr> canvases;
    std::vector<int64_t> canvasEndTimes;
    int32_t subtitleStageCounter = 0;
};

class MCVideoFilterPlus : public MCVideoFilter {
public:
    virtual ~MCVideoFilterPlus() = default;

    // Gets the graph, its source and sink from the converter.
    int Begin(IVideoFilterInit* init);

    void Crop(int width, int height, int x, int y);
    void Pad(int width, int height, int x, int y);
    void Scale(int width, int height);
    void Rotate(double degrees);
    void Deinterlace();
    void ColorBalance(double red, double green, double blue);
    void ChangeTimestamps(double speed);
    void Eq(double contrast, double brightness, double saturation);
    void Palette(bool useFile, const std::string& paletteFile);
    int AddSubtitles(const std::string& path, int width, int height, AVRational sampleAspect);
    // The configured graph, or null.
    AVFilterGraph* Complete();
    int SendFrame(AVFrame* frame);

    const std::string& Description() const { return description; }

    std::map<std::string, int> labelUses;
    std::string description;
    std::vector<std::string> graphInputs;
    std::vector<std::string> graphOutputs;
    std::string currentLabel = "in";
    int32_t stageCounter = 0;

private:
    using Options = std::vector<std::pair<std::string, std::string>>;
    // Appends one stage; returns its output labels.
    std::vector<std::string> AddStage(const std::string& filter, const std::vector<std::string>& inputs,
                                      const Options& options, int outputCount = 1);
    std::string NewLabel(const std::string& filter);
    int FeedSubtitleStage(size_t stage, int64_t timeUs);
};

// Doubles as a standard stream writes them.
std::string FormatFilterNumber(double value);
