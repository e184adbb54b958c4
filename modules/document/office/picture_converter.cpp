#include "document/office_engine.h"

#ifdef LP_HAVE_IMAGE_TASK
#include "modules/image/img_convert_task.h"

// Each picture goes through the picture module's conversion task on the calling thread.
COfficeEngine::PictureConverter COfficeEngine::DefaultPictureConverter() {
  return [](const std::wstring& source, const std::wstring& target, bool png, int quality,
            const std::atomic<bool>& stop) {
    CImgConvertTask task;
    task.param.formatName = png ? L"PNG" : L"JPEG";
    task.param.formatId = png ? 62 : 32;
    task.param.quality = quality;
    task.param.outputFolder = target.c_str();
    task.param.afterOpen = false;
    // The task polls the engine's own stop flag; the engine outlives the call.
    task.cancelFlag = std::shared_ptr<std::atomic<bool>>(std::shared_ptr<void>(), const_cast<std::atomic<bool>*>(&stop));
    CImgTaskResult result;
    result.sourcePath = source.c_str();
    result.outputPath = target.c_str();
    task.Run(&result);
    return result.resultCode == kImgResultConverted && result.cancelled == 0;
  };
}
#else
// Without the picture module in the build, pictures are packed again unchanged.
COfficeEngine::PictureConverter COfficeEngine::DefaultPictureConverter() { return {}; }
#endif
