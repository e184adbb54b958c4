#pragma once
// The modules' dialogs (IImgDialogs) answered from a script; every box, report and picker call is
// recorded, so page tests run without a window.
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "modules/image/bll_main.h"

namespace testsupport {

class ScriptedDialogs : public IImgDialogs {
 public:
  struct Box {
    std::wstring title;
    std::vector<std::wstring> lines;
    std::wstring first, second;
  };
  struct Report {
    int kind;
    std::wstring message;
    std::map<std::wstring, std::vector<std::wstring>> reasons;
  };
  int TipBox(const std::wstring& title, const std::vector<std::wstring>& lines, const std::wstring& first,
             const std::wstring& second) override {
    boxes.push_back({title, lines, first, second});
    return boxAnswer;
  }
  int ErrorResult(int kind, const std::wstring& message, const std::map<std::wstring, std::vector<std::wstring>>& reasons,
                  const std::wstring&, const std::wstring&) override {
    if (beforeSummary) beforeSummary();
    reports.push_back({kind, message, reasons});
    return 2;
  }
  int ExportSuccess() override {
    if (beforeSummary) beforeSummary();
    ++successTips;
    return successAnswer;
  }
  std::vector<std::wstring> PickFiles(HWND, const std::vector<std::pair<std::wstring, std::wstring>>& f) override {
    filters = f;
    return files;
  }
  std::vector<std::wstring> PickFolders(HWND, bool, const std::wstring& start) override {
    pickStart = start;
    return folders;
  }
  void ShowFileInFolder(HWND, const std::wstring& path) override { shown.push_back(path); }
  void OpenFolder(HWND, const std::wstring& folder) override { opened.push_back(folder); }

  // Runs as a summary box (report or success tip) opens: what the page shows beneath it.
  std::function<void()> beforeSummary;
  int boxAnswer = 1;
  int successAnswer = 2;
  std::vector<Box> boxes;
  std::vector<Report> reports;
  int successTips = 0;
  std::vector<std::pair<std::wstring, std::wstring>> filters;
  std::vector<std::wstring> files, folders, shown, opened;
  std::wstring pickStart;
};

}  // namespace testsupport
