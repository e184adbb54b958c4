/*
 * Builds a conversion's output folder: the chosen folder, plus the picture subfolder when
 * createSubFolder is on.
 */
#include "modules/image/img_task_records.h"

#include "picture_support.h"

CImgConvertParam::CImgConvertParam() : outputFolder(cipic::GetDesktopDir()) {}

SStringW CImgConvertParam::GetOutputFolder() const {
  if (!createSubFolder) return outputFolder;
  if (outputFolder.EndsWith(L"/")) return outputFolder + kPictureSubFolder;
  return outputFolder + L"/" + kPictureSubFolder;
}
