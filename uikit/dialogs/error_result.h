#pragma once
// SDlgErrorResult: the report of files that failed, grouped under their reasons, with a main
// button and a feedback button.
#include <functional>
#include <map>
#include <vector>

#include "soui/adapter.h"
#include "uikit/dlg_base.h"

namespace SOUI {

// The rows: a title row per reason, then its files numbered from 1.
class LVAdapterErrorResultData : public SAdapterBase {
 public:
  struct Row {
    int type;  // 1 title, 0 file
    SStringW text;
  };
  int getCount() override { return static_cast<int>(rows_.size()); }
  int getViewTypeCount() override { return 2; }
  int getItemViewType(int position, DWORD state) override;
  void getView(int position, SWindow* item, pugi::xml_node xmlTemplate) override;
  void getViewDesiredSize(SIZE* ret, int position, SWindow* item, int wid, int hei) override;
  void InitByTemplate(pugi::xml_node xmlTemplate) override;
  bool OnEditStateChanged(EventArgs* evt);

  void SetRows(std::vector<Row> rows) { rows_ = std::move(rows); }
  const std::vector<Row>& Rows() const { return rows_; }
  void SetExport(bool exported) { export_ = exported; }
  void NotifyChanged() { notifyDataSetChanged(); }

 private:
  std::vector<Row> rows_;
  bool export_ = false;
  int heights_[2] = {34, 26};
};

// The rows for a failure map, in the map's key order.
std::vector<LVAdapterErrorResultData::Row> BuildErrorRows(
    const std::map<std::wstring, std::vector<std::wstring>>& failures);
// `text` cut at its end with "..." to fit `width` pixels in the window's font.
SStringW EllipsizeToWidth(SWindow* wnd, const SStringW& text, int width);

class SDlgErrorResult : public SDlgBase {
 public:
  using FailureMap = std::map<std::wstring, std::vector<std::wstring>>;
  SDlgErrorResult(int kind, SStringW message, FailureMap failures, SStringW buttonText, SStringW caption);
  ~SDlgErrorResult() override;

  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                            DWORD dwMsgMapID = 0) override;
  bool _HandleEvent(EventArgs* evt) override;

  // The feedback page over the report; the shell installs its web dialog here.
  static void SetFeedbackHandler(std::function<void(HWND owner)> handler);

  LVAdapterErrorResultData* Adapter() const { return adapter_; }

 protected:
  void OnInitDialog();
  int kind_;
  SStringW message_, button_text_, caption_;
  FailureMap failures_;
  LVAdapterErrorResultData* adapter_;
};

}  // namespace SOUI
