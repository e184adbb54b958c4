/*
 * Implements the application object: the resource provider list, the named colour, string, style,
 * skin and object-attribute tables loaded from a UI-definition XML, and the class factories that
 * create windows and skins by tag name. Resources resolve through providers, newest first.
 * InitUiDef fills the tables in a fixed order so later entries can refer to earlier ones. Style
 * and skin lookups search pushed pools from most recent down before the global pool. Table keys
 * are stored lower-cased, so names match regardless of case. The first SApplication created
 * becomes the process-wide singleton.
 */
#include "soui/app.h"

#include <cmath>
#include <cstring>
#include <cwchar>

#include "soui/swnd.h"
#include "win32/text.h"
#include "win32/window.h"

namespace SOUI {

void RegisterBuiltinControls(SApplication& app);  // controls/register.cpp

namespace {
// This holds the first live application; getSingleton dereferences it without a check.
SApplication* g_app = nullptr;

SStringW W(const char* s) { return SStringW(win32::Utf8ToWideStr(s)); }
SStringW Lower(const SStringW& s) { return SStringW(s).MakeLower(); }

// Children of a table node, or of the document a "src" attribute names.
template <class F>
void ForTable(const SApplication& app, pugi::xml_node node, F&& f) {
  // doc must stay alive while f runs, because table may point into it. A "src" that cannot be
  // loaded skips the whole table.
  pugi::xml_document doc;
  pugi::xml_node table = node;
  if (node.attribute("src")) {
    if (!app.LoadXmlDocment(doc, W(node.attribute("src").value()))) return;
    table = doc.document_element();
    // A file may wrap its table: <UIDEF><color>...</color></UIDEF>.
    if (strcmp(table.name(), node.name()) != 0 && table.child(node.name())) table = table.child(node.name());
  }
  for (pugi::xml_node item : table.children()) {
    if (item.type() != pugi::node_element) continue;
    f(item);
  }
}

// The key is the "name" attribute if present, otherwise the element's own tag. The value is the
// "value" attribute, otherwise the element's text.
SStringW ItemKey(pugi::xml_node item) {
  return item.attribute("name") ? W(item.attribute("name").value()) : W(item.name());
}
SStringW ItemValue(pugi::xml_node item) {
  return item.attribute("value") ? W(item.attribute("value").value()) : W(item.text().get());
}
}  // namespace

// --- style and skin pools ----------------------------------------------------------------------

void SStylePool::Init(pugi::xml_node node) {
  // Each element becomes one class holding all attributes except "name". A class with an existing
  // name replaces the earlier one, and classes are never cleared, so repeated calls merge.
  for (pugi::xml_node c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    SStyleClass cls;
    cls.name = c.attribute("name") ? W(c.attribute("name").value()) : W(c.name());
    for (pugi::xml_attribute a : c.attributes()) {
      if (strcmp(a.name(), "name") == 0) continue;
      cls.attrs.emplace_back(W(a.name()), W(a.value()));
    }
    classes_[Lower(cls.name)] = std::move(cls);
  }
}

// Only the first "style" block whose "theme" attribute equals theme is loaded. The result is false
// when none matches.
bool SStylePool::InitTheme(pugi::xml_node themeStyle, const SStringW& theme) {
  for (pugi::xml_node block : themeStyle.children("style")) {
    if (W(block.attribute("theme").value()) == theme) {
      Init(block);
      return true;
    }
  }
  return false;
}

const SStyleClass* SStylePool::Get(const SStringW& name) const {
  auto it = classes_.find(Lower(name));
  return it == classes_.end() ? nullptr : &it->second;
}

// Unknown skin tags are skipped without counting. The return value is the number of skins created.
// Without an application, nothing is loaded.
int SSkinPool::LoadSkins(pugi::xml_node node) {
  int n = 0;
  SApplication* app = SApplication::getSingletonPtr();
  if (!app) return 0;
  for (pugi::xml_node c : node.children()) {
    if (c.type() != pugi::node_element) continue;
    ISkinObj* skin = app->CreateSkinByName(W(c.name()));
    if (!skin) continue;
    skin->InitFromXml(c);
    Add(skin->GetName(), skin);
    skin->Release();
    ++n;
  }
  return n;
}

void SSkinPool::Add(const SStringW& name, ISkinObj* skin) { skins_[Lower(name)] = skin; }

ISkinObj* SSkinPool::Get(const SStringW& name) const {
  auto it = skins_.find(Lower(name));
  return it == skins_.end() ? nullptr : it->second.get();
}

// --- application -----------------------------------------------------------------------------

SApplication::SApplication(void*, void*, const wchar_t* hostClassName, bool defaultRegister)
    : host_class_(hostClassName ? hostClassName : L"SOUIHOST") {
  if (!g_app) g_app = this;
  global_styles_ = MakeRef<SStylePool>();
  global_skins_ = MakeRef<SSkinPool>();
  def_font_ = MakeRef<IFont>(L"微软雅黑", 14);
  translator_ = std::make_unique<ITranslator>();
  if (defaultRegister) RegisterBuiltins();
}

SApplication::~SApplication() {
  // Only the singleton itself clears the pointer, so destroying a secondary instance leaves it
  // intact.
  if (g_app == this) g_app = nullptr;
}

SApplication& SApplication::getSingleton() { return *g_app; }
SApplication* SApplication::getSingletonPtr() { return g_app; }

void SApplication::RegisterBuiltins() { RegisterBuiltinControls(*this); }

void SApplication::AddResProvider(std::shared_ptr<IResProvider> res, const SStringW& uidef) {
  // New providers go to the front, so they take priority in HasResource and LoadRawBuffer. A
  // non-empty uidef is loaded right away through the full provider list.
  providers_.insert(providers_.begin(), std::move(res));
  if (!uidef.IsEmpty()) Init(uidef);
}

bool SApplication::RemoveResProvider(const IResProvider* res) {
  for (auto it = providers_.begin(); it != providers_.end(); ++it) {
    if (it->get() == res) {
      providers_.erase(it);
      return true;
    }
  }
  return false;
}

bool SApplication::HasResource(const SStringW& type, const SStringW& name) const {
  for (const auto& p : providers_)
    if (p->HasResource(type, name)) return true;
  return false;
}

// Returns the first provider that yields the buffer; later providers are not consulted.
bool SApplication::LoadRawBuffer(const SStringW& type, const SStringW& name, std::string& out) const {
  for (const auto& p : providers_)
    if (p->GetRawBuffer(type, name, out)) return true;
  return false;
}

bool SApplication::LoadRawBuffer(const SStringW& ref, std::string& out) const {
  SStringW type, name;
  if (!SplitResRef(ref, type, name)) return false;
  return LoadRawBuffer(type, name, out);
}

bool SApplication::LoadXmlDocment(pugi::xml_document& doc, const SStringW& ref) const {
  std::string buf;
  if (!LoadRawBuffer(ref, buf)) return false;
  return static_cast<bool>(doc.load_buffer(buf.data(), buf.size(), pugi::parse_default, pugi::encoding_auto));
}

SAutoRefPtr<IBitmap> SApplication::LoadImage(const SStringW& ref) const {
  std::string buf;
  if (!LoadRawBuffer(ref, buf)) return {};
  return IBitmap::LoadFromMemory(buf.data(), buf.size());
}

// Example: for "LOGO_30" with sizes 24, 32 and 48 present, 24 becomes best, then 32 replaces it
// (best<want and larger), and 48 does not (32 is already at least want). A request above every
// size ends at the largest available. A reference that does not split is loaded as "ICON:" plus
// the whole text.
SAutoRefPtr<IBitmap> SApplication::LoadIcon(const SStringW& ref) const {
  SStringW group, size;
  if (!SplitResRef(ref, group, size)) return LoadImage(L"ICON:" + ref);
  const int want = static_cast<int>(wcstol(size.c_str(), nullptr, 10));
  // Icons are PNGs per size: "ICON:ICON_LOGO_32". Take the exact size, else the nearest larger, else smaller.
  static const int kSizes[] = {16, 20, 24, 29, 32, 40, 48, 64, 96, 128, 256};
  SStringW exact;
  exact.Format(L"%s_%d", group.c_str(), want);
  if (HasResource(L"ICON", exact)) return LoadImage(L"ICON:" + exact);
  int best = -1;
  for (int s : kSizes) {
    SStringW n;
    n.Format(L"%s_%d", group.c_str(), s);
    if (!HasResource(L"ICON", n)) continue;
    // Among the present sizes, this prefers the smallest one not below want, and otherwise the
    // largest one below it.
    if (best < 0 || (best < want && s > best) || (s >= want && s < best)) best = s;
  }
  if (best > 0) {
    SStringW n;
    n.Format(L"%s_%d", group.c_str(), best);
    return LoadImage(L"ICON:" + n);
  }
  // With no sized variant present, the bare group name is tried.
  return LoadImage(L"ICON:" + group);
}

// Rebuilds both maps from parallel arrays of count entries, skipping null names. The trailing flag
// is ignored.
void SApplication::InitXmlNamedID(const wchar_t* const* names, const int* ids, int count, bool) {
  name2id_.clear();
  id2name_.clear();
  for (int i = 0; i < count; ++i) {
    if (!names[i]) continue;
    name2id_[SStringW(names[i])] = ids[i];
    id2name_.emplace(ids[i], SStringW(names[i]));
  }
}

// Unknown names map to 0, and unknown ids to an empty string.
int SApplication::Name2ID(const SStringW& name) const {
  auto it = name2id_.find(name);
  return it == name2id_.end() ? 0 : it->second;
}

SStringW SApplication::ID2Name(int id) const {
  auto it = id2name_.find(id);
  return it == id2name_.end() ? SStringW() : it->second;
}

bool SApplication::Init(const SStringW& uidefRef) {
  pugi::xml_document doc;
  if (!LoadXmlDocment(doc, uidefRef)) return false;
  return InitUiDef(doc.document_element());
}

// The order matters: font, colours and strings, then skins, styles and object attributes. A
// missing font face falls back to the built-in default face, and a missing size to 14.
bool SApplication::InitUiDef(pugi::xml_node root) {
  if (!root) return false;
  if (pugi::xml_node font = root.child("font")) {
    SStringW face = W(font.attribute("face").value());
    const int size = font.attribute("size").as_int(14);
    SetDefFont(face.IsEmpty() ? SStringW(L"微软雅黑") : face, size);
  }
  // Colours and strings first: skins and styles may refer to them.
  for (pugi::xml_node n : root.children("color")) LoadColors(n);
  for (pugi::xml_node n : root.children("string")) LoadStrings(n);
  for (pugi::xml_node n : root.children("skin")) {
    ForTable(*this, n, [&](pugi::xml_node item) {
      ISkinObj* skin = CreateSkinByName(W(item.name()));
      if (!skin) return;
      skin->InitFromXml(item);
      global_skins_->Add(skin->GetName(), skin);
      skin->Release();
    });
  }
  for (pugi::xml_node n : root.children("style")) {
    pugi::xml_document doc;
    pugi::xml_node table = n;
    if (n.attribute("src")) {
      // A style document that fails to load is skipped silently; the remaining tables still load.
      if (!LoadXmlDocment(doc, W(n.attribute("src").value()))) continue;
      table = doc.document_element();
      // As in ForTable, a document whose root is not "style" may wrap a "style" child.
      if (strcmp(table.name(), "style") != 0 && table.child("style")) table = table.child("style");
    }
    global_styles_->Init(table);
  }
  for (pugi::xml_node n : root.children("objattr")) LoadObjAttrs(n);
  return true;
}

void SApplication::LoadColors(pugi::xml_node node) {
  ForTable(*this, node, [&](pugi::xml_node item) {
    colors_[Lower(ItemKey(item))] = ParseColor(ItemValue(item));
  });
}

void SApplication::LoadStrings(pugi::xml_node node) {
  ForTable(*this, node, [&](pugi::xml_node item) { strings_[Lower(ItemKey(item))] = ItemValue(item); });
}

void SApplication::LoadObjAttrs(pugi::xml_node node) {
  ForTable(*this, node, [&](pugi::xml_node item) {
    // Attributes are appended, so a tag listed twice keeps the attributes from both entries.
    SStyleClass& cls = objattrs_[Lower(W(item.name()))];
    cls.name = W(item.name());
    for (pugi::xml_attribute a : item.attributes()) cls.attrs.emplace_back(W(a.name()), W(a.value()));
  });
}

COLORREF SApplication::GetColor(const SStringW& name) const {
  auto it = colors_.find(Lower(name));
  // Unknown colour names return CR_INVALID.
  return it == colors_.end() ? CR_INVALID : it->second;
}

SStringW SApplication::GetString(const SStringW& name) const {
  auto it = strings_.find(Lower(name));
  return it == strings_.end() ? SStringW() : it->second;
}

SStringW SApplication::ResolveValue(const SStringW& value) const {
  // The prefix lengths are 8 for "@string/" and 7 for "@color/", so Mid takes the name after the
  // slash. A colour comes back as "#" followed by red, green, blue and alpha, two hex digits each.
  // Any other text is returned unchanged.
  if (value.StartsWith(L"@string/", true)) return GetString(value.Mid(8));
  if (value.StartsWith(L"@color/", true)) {
    const COLORREF c = GetColor(value.Mid(7));
    SStringW s;
    s.Format(L"#%02x%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c), GetAValue(c));
    return s;
  }
  return value;
}

void SApplication::PushStylePool(SStylePool* pool) {
  if (pool) style_stack_.push_back(pool);
}

void SApplication::PopStylePool(SStylePool* pool) {
  for (auto it = style_stack_.rbegin(); it != style_stack_.rend(); ++it) {
    if (*it == pool) {
      // std::next(it).base() converts the reverse iterator to the forward iterator for the same
      // element, so the most recent push of pool is removed. A pool that was never pushed is
      // ignored.
      style_stack_.erase(std::next(it).base());
      return;
    }
  }
}

const SStyleClass* SApplication::GetStyle(const SStringW& name) const {
  for (auto it = style_stack_.rbegin(); it != style_stack_.rend(); ++it)
    if (const SStyleClass* c = (*it)->Get(name)) return c;
  return global_styles_->Get(name);
}

const SStyleClass* SApplication::GetObjDefAttr(const SStringW& tag) const {
  auto it = objattrs_.find(Lower(tag));
  return it == objattrs_.end() ? nullptr : &it->second;
}

void SApplication::PushSkinPool(SSkinPool* pool) {
  if (pool) skin_stack_.push_back(pool);
}

void SApplication::PopSkinPool(SSkinPool* pool) {
  for (auto it = skin_stack_.rbegin(); it != skin_stack_.rend(); ++it) {
    if (*it == pool) {
      skin_stack_.erase(std::next(it).base());
      return;
    }
  }
}

ISkinObj* SApplication::GetSkin(const SStringW& name) const {
  for (auto it = skin_stack_.rbegin(); it != skin_stack_.rend(); ++it)
    if (ISkinObj* s = (*it)->Get(name)) return s;
  return global_skins_->Get(name);
}

// Returns null when no skin factory is registered for tag. The caller releases the new object, as
// LoadSkins does.
ISkinObj* SApplication::CreateSkinByName(const SStringW& tag) const {
  const IObjectFactory* f = GetFactory(tag, SObjectType::Skin);
  return f ? static_cast<ISkinObj*>(f->NewObject()) : nullptr;
}

void SApplication::SetDefFont(const SStringW& face, int size) { def_font_ = MakeRef<IFont>(face, size); }

SAutoRefPtr<IFont> SApplication::GetFont(const SStringW& desc, int scale) const {
  // An empty description uses the default font; otherwise the description is interpreted relative
  // to it.
  SAutoRefPtr<IFont> f = desc.IsEmpty() ? SAutoRefPtr<IFont>(def_font_) : IFont::FromDescription(desc, def_font_.get());
  // At scale 100 the font is returned as is, without creating a new one.
  if (scale == 100) return f;
  return MakeRef<IFont>(f->FamilyName(), DpToPxFont(f->TextSize(), scale), f->IsBold(), f->IsItalic(), f->IsUnderline(),
                        f->IsStrikeOut());
}

int SApplication::DpToPxFont(int size, int scale) {
  // Rounds half up. Example: size 14 at scale 150 is 21.0, giving 21. Size 15 at 125 is 18.75+0.5,
  // giving 19.
  return static_cast<int>(std::floor(size * scale / 100.0 + 0.5));
}

bool SApplication::RegisterObjectFactory(const IObjectFactory& factory, bool replace) {
  auto key = std::make_pair(factory.ClassName(), static_cast<int>(factory.ObjectType()));
  auto it = factories_.find(key);
  if (it != factories_.end() && !replace) return false;
  // A clone is stored, so the caller's factory need not outlive the registration.
  factories_[key].reset(factory.Clone());
  return true;
}

const IObjectFactory* SApplication::GetFactory(const SStringW& tag, SObjectType type) const {
  auto it = factories_.find(std::make_pair(Lower(tag), static_cast<int>(type)));
  return it == factories_.end() ? nullptr : it->second.get();
}

SWindow* SApplication::CreateWindowByName(const SStringW& tag) const {
  const IObjectFactory* f = GetFactory(tag, SObjectType::Window);
  return f ? static_cast<SWindow*>(f->NewObject()) : nullptr;
}

// Follows base class names from tag upward, trying window factories before skin factories. An
// unregistered name is still added before the walk stops. An empty base name ends the chain. The
// walk is capped at 32 entries, so a cycle cannot loop forever.
std::vector<SStringW> SApplication::ClassChain(const SStringW& tag) const {
  std::vector<SStringW> chain;
  SStringW t = Lower(tag);
  for (int guard = 0; guard < 32 && !t.IsEmpty(); ++guard) {
    chain.push_back(t);
    const IObjectFactory* f = GetFactory(t, SObjectType::Window);
    if (!f) f = GetFactory(t, SObjectType::Skin);
    if (!f) break;
    t = Lower(SStringW(f->BaseClassName()));
  }
  return chain;
}

SStringW SApplication::tr(const SStringW& text, const SStringW& context) const {
  // Without a translator, the text is returned untranslated.
  return translator_ ? translator_->tr(text, context) : text;
}

// Runs the message loop and returns its result; the argument is ignored.
int SApplication::Run(void*) { return win32::RunMessageLoop(); }

}  // namespace SOUI
