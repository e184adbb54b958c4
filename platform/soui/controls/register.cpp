/*
 * Registers the built-in skin types, then the built-in window classes, with the application's
 * object factories so markup tags can create them. SApplication::RegisterBuiltins calls
 * RegisterBuiltinControls when the application is built with defaultRegister. RegisterControls
 * registers only the window classes and can be called on its own.
 */
#include "soui/adapter.h"
#include "soui/controls.h"

namespace SOUI {

void RegisterBuiltinControls(SApplication& app) {
  app.RegisterSkinClass<SSkinImgList>();
  app.RegisterSkinClass<SSkinImgFrame>();
  app.RegisterSkinClass<SSkinColorRect>();
  app.RegisterSkinClass<SSkinScrollbar>();
  app.RegisterSkinClass<SSkinGif>();
  RegisterControls(app);
}

// Each call registers that class's factory with the application. RegisterObjectFactory refuses to
// register the same class name and type twice unless asked to replace it.
void RegisterControls(SApplication& app) {
  app.RegisterWindowClass<SWindow>();
  app.RegisterWindowClass<SStatic>();
  app.RegisterWindowClass<SButton>();
  app.RegisterWindowClass<SImageButton>();
  app.RegisterWindowClass<SImageWnd>();
  app.RegisterWindowClass<SIconWnd>();
  app.RegisterWindowClass<SCheckBox>();
  app.RegisterWindowClass<SRadioBox>();
  app.RegisterWindowClass<SLink>();
  app.RegisterWindowClass<SProgress>();
  app.RegisterWindowClass<SSliderBar>();
  app.RegisterWindowClass<SCaption>();
  app.RegisterWindowClass<STabPage>();
  app.RegisterWindowClass<STabCtrl>();
  app.RegisterWindowClass<SPanel>();
  app.RegisterWindowClass<SScrollView>();
  app.RegisterWindowClass<SListBox>();
  app.RegisterWindowClass<SComboBox>();
  app.RegisterWindowClass<SHeaderCtrl>();
  app.RegisterWindowClass<SRichEdit>();
  app.RegisterWindowClass<SEdit>();
  app.RegisterWindowClass<SGifPlayer>();
  app.RegisterWindowClass<SListView>();
  app.RegisterWindowClass<SMCListView>();
}

}  // namespace SOUI
