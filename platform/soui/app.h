#pragma once
// The application object: resources, factories, named ids, value tables, styles and skins.
#include <pugixml.hpp>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "soui/res.h"
#include "soui/skin.h"

namespace SOUI {

class SWindow;
class SHostWnd;
class IToolTip;

// One style class: its attributes, in document order.
struct SStyleClass {
  SStringW name;
  std::vector<std::pair<SStringW, SStringW>> attrs;
};

// A pool of style classes ("<class name=... attr=.../>" or "<style><name attr=.../></style>").
class SStylePool : public IObjRef {
 public:
  // Loads every child of `node` as a class; the class name is the "name" attribute, else the tag.
  void Init(pugi::xml_node node);
  // Loads the block of `node`'s "<style theme=...>" children whose theme equals `theme` exactly.
  // Returns false when the node has no block for that theme.
  bool InitTheme(pugi::xml_node themeStyle, const SStringW& theme);
  const SStyleClass* Get(const SStringW& name) const;
  bool IsEmpty() const { return classes_.empty(); }
  void Clear() { classes_.clear(); }
  size_t Count() const { return classes_.size(); }

 private:
  std::map<SStringW, SStyleClass> classes_;  // key lower case
};

// A pool of named skins.
class SSkinPool : public IObjRef {
 public:
  // Loads every child element of `node` as a skin ("<imglist name=... src=.../>").
  int LoadSkins(pugi::xml_node node);
  void Add(const SStringW& name, ISkinObj* skin);
  ISkinObj* Get(const SStringW& name) const;
  bool IsEmpty() const { return skins_.empty(); }

 private:
  std::map<SStringW, SAutoRefPtr<ISkinObj>> skins_;  // key lower case
};

// What a factory makes: windows and skins are registered apart.
enum SObjectType { Window = 1, Skin = 2 };

class IObjectFactory {
 public:
  virtual ~IObjectFactory() = default;
  virtual void* NewObject() const = 0;
  virtual const wchar_t* BaseClassName() const = 0;
  virtual SStringW ClassName() const = 0;  // lower case
  virtual SObjectType ObjectType() const = 0;
  virtual IObjectFactory* Clone() const = 0;
};

// Factory of one class T, which names itself with GetClassName()/BaseClassName() and kind.
template <class T, SObjectType Kind = SObjectType::Window>
class TplSObjectFactory : public IObjectFactory {
 public:
  void* NewObject() const override { return new T(); }
  const wchar_t* BaseClassName() const override { return T::BaseClassName(); }
  SStringW ClassName() const override { return SStringW(T::GetClassName()).MakeLower(); }
  SObjectType ObjectType() const override { return Kind; }
  IObjectFactory* Clone() const override { return new TplSObjectFactory<T, Kind>(); }
};

// Translates window texts; this one returns the text unchanged.
class ITranslator {
 public:
  virtual ~ITranslator() = default;
  virtual SStringW tr(const SStringW& text, const SStringW& context) const { (void)context; return text; }
};

// Creates a host's tooltip; the program may put its own in place.
class IToolTipFactory {
 public:
  virtual ~IToolTipFactory() = default;
  virtual IToolTip* CreateToolTip(void* host) = 0;
  virtual void DestroyToolTip(IToolTip* tip) = 0;
};

enum class SLayoutUnit { px = 0, dp, dip, sp };

class SApplication {
 public:
  // The first application object becomes the process-wide one (getSingleton()).
  explicit SApplication(void* renderFactory = nullptr, void* instance = nullptr,
                        const wchar_t* hostClassName = L"SOUIHOST", bool defaultRegister = true);
  ~SApplication();
  SApplication(const SApplication&) = delete;
  SApplication& operator=(const SApplication&) = delete;
  static SApplication& getSingleton();
  static SApplication* getSingletonPtr();

  const SStringW& HostClassName() const { return host_class_; }

  // Resources: providers added later are searched first.
  void AddResProvider(std::shared_ptr<IResProvider> res, const SStringW& uidef = SStringW());
  void RemoveAllResProviders() { providers_.clear(); }
  bool RemoveResProvider(const IResProvider* res);
  size_t ResProviderCount() const { return providers_.size(); }
  bool HasResource(const SStringW& type, const SStringW& name) const;
  bool LoadRawBuffer(const SStringW& ref, std::string& out) const;  // "type:name"
  bool LoadRawBuffer(const SStringW& type, const SStringW& name, std::string& out) const;
  // Loads "type:name" as XML; false when missing or malformed.
  bool LoadXmlDocment(pugi::xml_document& doc, const SStringW& ref) const;
  SAutoRefPtr<IBitmap> LoadImage(const SStringW& ref) const;
  // "ICON_LOGO:29": the picture of that icon nearest to the size asked for.
  SAutoRefPtr<IBitmap> LoadIcon(const SStringW& ref) const;

  // Named ids: names[i] has ids[i]. With sorted=true the names are in ordinal order.
  void InitXmlNamedID(const wchar_t* const* names, const int* ids, int count, bool sorted = false);
  int Name2ID(const SStringW& name) const;  // 0 when unknown
  SStringW ID2Name(int id) const;

  // UI definitions: "<UIDEF>" with font, string/color/skin/style sources and objattr.
  bool Init(const SStringW& uidefRef);
  bool InitUiDef(pugi::xml_node uidef);
  void LoadColors(pugi::xml_node node);
  void LoadStrings(pugi::xml_node node);
  void LoadObjAttrs(pugi::xml_node node);
  COLORREF GetColor(const SStringW& name) const;  // CR_INVALID when unknown
  SStringW GetString(const SStringW& name) const;
  // Expands "@color/x" and "@string/x"; other values pass through.
  SStringW ResolveValue(const SStringW& value) const;

  // Styles: the global pool at the bottom, pushed pools above it (the newest first).
  SStylePool* GetGlobalStylePool() { return global_styles_.get(); }
  void PushStylePool(SStylePool* pool);
  void PopStylePool(SStylePool* pool);  // removes this pool wherever it is in the stack
  const SStyleClass* GetStyle(const SStringW& name) const;
  // Default attributes per class tag ("<objattr><button cursor="hand"/></objattr>").
  const SStyleClass* GetObjDefAttr(const SStringW& tag) const;

  // Skins: same stacking as styles.
  SSkinPool* GetGlobalSkinPool() { return global_skins_.get(); }
  void PushSkinPool(SSkinPool* pool);
  void PopSkinPool(SSkinPool* pool);
  ISkinObj* GetSkin(const SStringW& name) const;
  ISkinObj* CreateSkinByName(const SStringW& tag) const;  // a new skin object of that tag

  // Fonts: the default font, and font descriptions resolved against it.
  IFont* GetDefFont() const { return def_font_.get(); }
  void SetDefFont(const SStringW& face, int size);
  SAutoRefPtr<IFont> GetFont(const SStringW& desc, int scale = 100) const;

  // Factories. With replace=false a second registration of the same class and kind reports false.
  bool RegisterObjectFactory(const IObjectFactory& factory, bool replace = false);
  template <class T>
  bool RegisterWindowClass(bool replace = false) { return RegisterObjectFactory(TplSObjectFactory<T, SObjectType::Window>(), replace); }
  template <class T>
  bool RegisterSkinClass(bool replace = false) { return RegisterObjectFactory(TplSObjectFactory<T, SObjectType::Skin>(), replace); }
  SWindow* CreateWindowByName(const SStringW& tag) const;  // null when the tag is unknown
  const IObjectFactory* GetFactory(const SStringW& tag, SObjectType type) const;
  // The class chain of a registered tag, itself first ("edit2", "edit", "richedit", "window").
  std::vector<SStringW> ClassChain(const SStringW& tag) const;

  // Translator, default layout unit and the display scale of new windows.
  void SetTranslator(std::unique_ptr<ITranslator> t) { translator_ = std::move(t); }
  SStringW tr(const SStringW& text, const SStringW& context) const;
  void SetDefaultUnit(SLayoutUnit unit) { def_unit_ = unit; }
  SLayoutUnit GetDefaultUnit() const { return def_unit_; }
  void SetToolTipFactory(IToolTipFactory* f) { tooltip_factory_ = f; }
  IToolTipFactory* GetToolTipFactory() const { return tooltip_factory_; }

  static int DpToPxFont(int size, int scale);
  // Runs the message loop of the main window until it quits; returns the quit code.
  int Run(void* mainWnd);

 private:
  void RegisterBuiltins();
  SStringW host_class_;
  std::vector<std::shared_ptr<IResProvider>> providers_;
  std::map<SStringW, int> name2id_;
  std::multimap<int, SStringW> id2name_;
  std::map<SStringW, COLORREF> colors_;
  std::map<SStringW, SStringW> strings_;
  std::map<SStringW, SStyleClass> objattrs_;
  SAutoRefPtr<SStylePool> global_styles_;
  std::vector<SStylePool*> style_stack_;
  SAutoRefPtr<SSkinPool> global_skins_;
  std::vector<SSkinPool*> skin_stack_;
  SAutoRefPtr<IFont> def_font_;
  std::map<std::pair<SStringW, int>, std::unique_ptr<IObjectFactory>> factories_;
  std::unique_ptr<ITranslator> translator_;
  SLayoutUnit def_unit_ = SLayoutUnit::px;
  IToolTipFactory* tooltip_factory_ = nullptr;
};

// Translation helper the program uses: TR(text, L"text").
inline SStringW TR(const SStringW& text, const SStringW& ctx) {
  SApplication* app = SApplication::getSingletonPtr();
  return app ? app->tr(text, ctx) : text;
}

}  // namespace SOUI
