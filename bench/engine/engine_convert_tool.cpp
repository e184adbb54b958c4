// Converts one file through the engine with the settings a module uses, for the benchmark
// script: engine_convert_tool video|audio INPUT OUTPUT [video bit rate] [audio kbit/s]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/mc_media_converter.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s video|audio INPUT OUTPUT [video bit rate] [audio kbit/s]\n", argv[0]);
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    const std::string mode = argv[1];
    MCConvertParams p;
    p.copyWhenCodecMatches = false;
    p.sampleRate = 44100;
    p.audioBitRateKbps = argc > 5 ? std::atof(argv[5]) : 128.0;
    if (mode == "video") {
        // The video module's balanced mode.
        p.useHardwareEncoder = true;
        p.videoBitRate = argc > 4 ? std::atoll(argv[4]) : 4000000;
        p.progressInterval = 10;
        p.videoQualityLevel = 0;
        const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
        p.codecIds[AVMEDIA_TYPE_VIDEO] = x264 ? x264->id : 0;
        p.videoEncoderOptions["preset"] = "medium";
    } else {
        p.keepVideo = false;
    }
    MCMediaConverter converter;
    const int rc = converter.Convert(argv[2], argv[3], p);
    if (rc != 0) std::fprintf(stderr, "\nconversion failed: %d\n", rc);
    return rc == 0 ? 0 : 1;
}
