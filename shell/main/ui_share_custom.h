#pragma once
// The output-folder prompts of the pages as the program's message box. Library lp_shell_share,
// which pages may link without the main window.
#include <functional>

#include "shell/output_folder_check.h"

namespace SOUI {

class SUIShareCustom : public IUIShareCustom {
 public:
  bool PromptSuggestedFolder(std::wstring folder) override;
  int PromptLowSpace(std::wstring suggestion) override;
  // Shows one prompt modally over the owner stack's choice; the box's end code.
  static int ShowPrompt(const ShareCustomPrompt& prompt);
};

}  // namespace SOUI
