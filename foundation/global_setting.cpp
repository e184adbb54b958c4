/*
 * One settings object is opened on config.ini by Instance, or on any file by CreateForFile; Load
 * and Save both select [PUBLIC] first.
 */
#include "foundation/global_setting.h"

#include "foundation/data_folder.h"

GlobalSetting& GlobalSetting::Instance() {
  static GlobalSetting& instance = []() -> GlobalSetting& {
    static GlobalSetting s;
    s.Open(GetConfigIniPathS());
    return s;
  }();
  return instance;
}

std::unique_ptr<GlobalSetting> GlobalSetting::CreateForFile(const wchar_t* path) {
  std::unique_ptr<GlobalSetting> s(new GlobalSetting());
  s->Open(path);
  return s;
}

void GlobalSetting::Load() {
  m_section = L"PUBLIC";
  doubleclickfile = GetInt(L"doubleclickfile", doubleclickfile);
  // Missing keys give 1 here, not the field's initial value, unlike doubleclickfile and videoHw,
  // which keep their current value.
  doneOpenFile = GetBool(L"doneOpenFile", 1) != 0;
  doneCreatDir = GetBool(L"doneCreatDir", 1) != 0;
  haveFileRelation = GetBool(L"haveFileRelation", 0) != 0;
  // Values outside 0..1 become 1: -1 turns into a large unsigned, and 2 exceeds 1.
  if (static_cast<unsigned>(doubleclickfile.load()) > 1) doubleclickfile = 1;
  videoHw = GetBool(L"videoHw", videoHw) != 0;
}

void GlobalSetting::Save() {
  m_section = L"PUBLIC";
  WriteBool(L"doneOpenFile", doneOpenFile);
  WriteBool(L"doneCreatDir", doneCreatDir);
  WriteInt(L"doubleclickfile", doubleclickfile);
  WriteBool(L"haveFileRelation", haveFileRelation);
  WriteBool(L"videoHw", videoHw);
}
