/*
 * Holds the video settings and the image converter. MCIImageConvert is the interface with its send
 * and get calls. MCImageConvertBase implements it with a filter chain and keeps the last emitted
 * and next filtered pictures to give a constant output rate.
 */
#pragma once
// Decoded pictures in, pictures in the encoder's size, format and constant rate out.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/ff_ptr.h"
#include "engine/mc_error_info.h"
#include "engine/mc_video_filter.h"

struct MCVideoProcessParams {
    double speed = 1.0;
    double contrast = 1.0;
    double brightness = 0.0;
    double saturation = 1.0;
    double colorBalance[3] = {0, 0, 0};
    std::string subtitleFile;
    // The filter rotates by the sum of this and streamRotation when that sum is not 0.
    int32_t rotation = 0;
    int32_t streamRotation = 0;
    // A cropX of -1 means no crop.
    int32_t cropX = -1;
    int32_t cropY = -1;
    int32_t cropWidth = -1;
    int32_t cropHeight = -1;
    bool keepAspect = true;
    std::string gifPaletteFile;
    bool gifPalette = false;
    // These subtitles are drawn at the input size before the colour and rotation steps; UpEndHook
    // clears this field for each window.
    std::string subtitleSource;
};

class MCIImageConvert {
public:
    virtual ~MCIImageConvert() = default;
    virtual int Init(const AVCodecContext* decoder, const AVCodecContext* encoder, int64_t firstPts) = 0;
    virtual int SendFrameConvert(AVFrame* frame) = 0;
    virtual int GetFrameConvert(AVFrame* frame) = 0;
    MCErrorInfo error;
};

class MCImageConvertBase : public MCIImageConvert, public IVideoFilterInit {
public:
    MCImageConvertBase() = default;
    int Init(const AVCodecContext* decoder, const AVCodecContext* encoder, int64_t firstPts) override;
    int SendFrameConvert(AVFrame* frame) override;
    int GetFrameConvert(AVFrame* frame) override;
    int InitGraph(AVFilterGraph** graph, AVFilterContext** source, AVFilterContext** sink) override;
    int ConfigureFilter();

    MCVideoProcessParams processParams;
    int32_t inputHeight = 0;
    int32_t inputWidth = 0;
    // The last emitted picture, repeated to fill gaps; its pts is in outputTimeBase.
    ff::FramePtr previousFrame;
    // The next filtered picture, held until its frame number is due.
    ff::FramePtr nextFrame;
    int32_t inputPixelFormat = AV_PIX_FMT_YUV420P;
    AVRational inputFrameRate{0, 1};
    AVRational inputTimeBase{0, 1};
    AVRational outputFrameRate{0, 1};
    AVRational outputTimeBase{0, 1};
    AVRational inputSampleAspect{0, 1};
    int32_t outputHeight = 0;
    int32_t outputWidth = 0;
    int32_t outputPixelFormat = AV_PIX_FMT_YUV420P;
    std::unique_ptr<MCVideoFilterPlus> filter;
    bool interlaced = false;

private:
    int64_t Index(int64_t pts) const;
};
