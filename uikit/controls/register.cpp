/*
 * Registers the program's own control and skin classes with the application's factory in two
 * batches, adding up what each registration call returns. The first batch holds the list view,
 * header, caption and icon classes. The second adds the web view, image, combo box, list box, gif,
 * switch, edit and rating classes.
 */
#include "uikit/controls/register.h"

#include "soui/controls.h"
#include "uikit/controls/combobox_ex.h"
#include "uikit/controls/edit_ex.h"
#include "uikit/controls/header_ctrl.h"
#include "uikit/controls/icon_ex.h"
#include "uikit/controls/image_ex.h"
#include "uikit/controls/mclistview_ex.h"
#include "uikit/controls/stars_rating.h"
#include "uikit/controls/switch_control.h"
#include "uikit/dlg_base_wnd.h"
#include "uikit/listbox_ex.h"
#include "uikit/webview/wke_webkit.h"

namespace SOUI {

int RegisterProgramControlsFirst(SApplication& app) {
  int n = 0;
  n += app.RegisterWindowClass<SMCListViewEx>();
  n += app.RegisterWindowClass<SHeaderCtrlEx>();
  n += app.RegisterWindowClass<SCtrlPart>();
  n += app.RegisterWindowClass<SCaptionEx>();
  n += app.RegisterWindowClass<SCtrlHeaderCtrl>();
  n += app.RegisterWindowClass<SCtrlIConEx>();
  return n;
}

int RegisterProgramControlsSecond(SApplication& app) {
  int n = 0;
  // The web view helper already returns a count, which is added as it is.
  n += RegisterWebViewControl(app);
  n += app.RegisterWindowClass<SImageWndEx>();
  n += app.RegisterWindowClass<SComboBoxEx>();
  // The list box helper reports success as a bool, so it counts as one registration or none.
  n += RegisterListBoxEx(app) ? 1 : 0;
  // The toolkit knows these two already; the registration keeps its own.
  n += app.RegisterWindowClass<SGifPlayer>();
  n += app.RegisterSkinClass<SSkinGif>();
  n += app.RegisterWindowClass<SWitchControl>();
  n += app.RegisterWindowClass<SChatEdit>();
  n += app.RegisterWindowClass<SCtrlEditEx>();
  n += app.RegisterWindowClass<SStarsRating>();
  return n;
}

}  // namespace SOUI
