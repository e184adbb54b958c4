#include "engine/mc_media_converter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "engine/mc_hooks.h"
#include "engine/mc_text.h"

extern "C" {
#include <libavdevice/avdevice.h>
}

namespace {

// Closes the output file; false when the run opened none.
bool CloseOutput(MCStateMachine& m) {
    if (!m.muxer || !m.muxer->outputContext) return false;
    AVFormatContext* oc = m.muxer->outputContext;
    if (!oc->pb || (oc->oformat && (oc->oformat->flags & AVFMT_NOFILE))) return false;
    avio_closep(&oc->pb);
    return true;
}

// Closes the output file and removes it, so that no partial file is left for the modules to
// report. Only regular files are removed (an output such as /dev/full stays); a file the
// caller made and named by its descriptor is the caller's to remove.
void DiscardOutput(MCStateMachine& m) {
    if (!CloseOutput(m) || !m.params.outputFile.empty()) return;
    struct stat st {};
    if (stat(m.outputPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(m.outputPath.c_str());
}

}  // namespace

int MCMediaConverter::Convert(const char* inputPath, const char* outputPath, const MCConvertParams& params) {
    avdevice_register_all();
    hook.reset();
    stateMachine.reset();
    stateMachine = std::make_unique<MCStateMachine>(params, inputPath ? inputPath : "", outputPath ? outputPath : "");
    if (params.process.reverse)
        hook = std::make_unique<UpEndHook>(this);
    else
        hook = std::make_unique<ConvertHook>(this);
    stateMachine->hook = hook.get();
    stateMachine->keepRunning = &enabled;
    int rc = stateMachine->Run();
    MCStateMachine& m = *stateMachine;
    if (rc == 0 && !m.trailerWritten) {
        // Stopped before the end: a cancel, not a success.
        m.error.Set(kCancelled, "MCMediaConverter::Convert");
        rc = kCancelled;
    }
    if (rc == kMCErrorOutputOverBound) {
        // Past the bound the output stays, closed and larger than the bound, where the caller
        // made it: the caller ends the run as it ends a whole result that is too large.
        CloseOutput(m);
    } else if (rc != 0) {
        DiscardOutput(m);
    }
    if (rc != 0) {
        std::fputs(m.error.message.c_str(), stdout);
        std::fputs(m.error.place.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    } else {
        ReportProgress(mc::Utf8ToWide(m.inputPath), 100, 100);
    }
    return rc;
}

void MCMediaConverter::Reset() {
    hook.reset();
    stateMachine.reset();
    lastDone = 0;
    lastTotal = 0;
    enabled.store(true);
}

bool MCMediaConverter::ReportProgress(std::wstring name, int64_t done, int64_t total) {
    if (!progressHandler || !enabled.load()) return false;
    const double now = static_cast<double>(done) / static_cast<double>(total);
    const double before = static_cast<double>(lastDone) / static_cast<double>(lastTotal);
    if (now < before) return false;
    if (total <= 0 || done < 0) return false;
    lastDone = done;
    lastTotal = total;
    return progressHandler->OnProgress(displayName.empty() ? name : displayName, done, total);
}
