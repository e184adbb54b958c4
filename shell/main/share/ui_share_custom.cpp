/*
 * Shows the share-custom prompts as modal tip dialogs owned by the top of the modal owner stack,
 * and turns the button pressed into each prompt's answer through the Build…Prompt and …Answer
 * helpers.
 */
#include "shell/main/ui_share_custom.h"

#include "uikit/modal_stack.h"
#include "uikit/tip_china.h"

namespace SOUI {

int SUIShareCustom::ShowPrompt(const ShareCustomPrompt& prompt) {
  SDlgTipChina tip{SStringW(prompt.title), SStringW(prompt.firstButton), SStringW(prompt.secondButton)};
  for (const auto& line : prompt.lines) tip.AddText(SStringW(line));
  return static_cast<int>(tip.DoModal(CModalDlgStack::GetOwnerWnd()));
}

bool SUIShareCustom::PromptSuggestedFolder(std::wstring folder) {
  return SuggestedFolderAnswer(ShowPrompt(BuildSuggestedFolderPrompt(folder)));
}

int SUIShareCustom::PromptLowSpace(std::wstring suggestion) {
  return LowSpaceAnswer(suggestion, ShowPrompt(BuildLowSpacePrompt(suggestion)));
}

}  // namespace SOUI
