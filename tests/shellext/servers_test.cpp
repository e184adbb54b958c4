// The menu objects of both servers, called in-process through their class factories as the
// file manager calls them.
#include <gtest/gtest.h>

#include "server_env.h"

namespace {

using namespace lptest;

// Gets the class factory for the class id through the server's DllGetClassObject, asks it for
// riid, and releases the factory. The caller owns the returned pointer, which is null on failure.
// Failures are EXPECTs and do not abort, so callers ASSERT on the result.
template <typename T>
T* Create(ServerExports& server, const char* clsidText, REFIID riid) {
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromString(win32::Utf8ToWideStr(clsidText).c_str(), &clsid), S_OK);
  IClassFactory* factory = nullptr;
  EXPECT_EQ(server.getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  if (factory == nullptr) return nullptr;
  T* object = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, riid, reinterpret_cast<void**>(&object)), S_OK);
  factory->Release();
  return object;
}

// Copies a task-allocated string and frees it; a null pointer gives an empty string.
std::wstring Take(LPWSTR text) {
  std::wstring out = text ? text : L"";
  CoTaskMemFree(text);
  return out;
}

// Each test gets the scratch installation, and servers are loaded in-process on first use.
class ServersTest : public ServerEnv {};

TEST_F(ServersTest, ExplorerCommandRootHandsOutItsOneSubCommand) {
  com::ComPtr<IExplorerCommand> root(Create<IExplorerCommand>(Explorer(), kExplorerClsid, IID_IExplorerCommand));
  ASSERT_TRUE(root);
  com::ComPtr<IShellItemArray> videos(com::CreateShellItemArrayFromPaths({L"/v/a.mp4", L"/v/b.mp4"}));
  com::ComPtr<IShellItemArray> mixed(com::CreateShellItemArrayFromPaths({L"/v/a.jpg", L"/v/b.pdf"}));

  // The out pointer is preset to a non-null value, so the next check proves the call cleared it.
  IEnumExplorerCommand* early = reinterpret_cast<IEnumExplorerCommand*>(1);
  // The root lists sub-commands only after GetTitle has seen a selection.
  EXPECT_EQ(root->EnumSubCommands(&early), E_NOTIMPL);  // no GetTitle yet
  EXPECT_EQ(early, nullptr);
  LPWSTR title = nullptr;
  ASSERT_EQ(root->GetTitle(videos.get(), &title), S_OK);
  EXPECT_EQ(Take(title), L"Corvina图片压缩软件（官方版）");
  ASSERT_EQ(root->GetTitle(mixed.get(), &title), S_OK);  // the first selection is kept
  Take(title);
  EXPECT_EQ(root->GetTitle(videos.get(), nullptr), E_POINTER);
  EXPECT_EQ(root->Invoke(videos.get(), nullptr), E_NOTIMPL);
  EXPECT_EQ(root->GetToolTip(videos.get(), nullptr), E_POINTER);
  EXPECT_EQ(root->GetCanonicalName(nullptr), E_POINTER);
  EXPECT_EQ(root->GetFlags(nullptr), E_POINTER);
  EXPECT_EQ(root->GetState(videos.get(), FALSE, nullptr), E_POINTER);
  EXPECT_EQ(root->EnumSubCommands(nullptr), E_POINTER);
  // The icon is the server's own module path followed by ", 0", so it follows the scratch copy.
  LPWSTR rootIcon = nullptr;
  ASSERT_EQ(root->GetIcon(nullptr, &rootIcon), S_OK);
  const std::wstring icon = Take(rootIcon);
  EXPECT_EQ(icon, win32::Utf8ToWideStr((Bin() / kExplorerServer).string()) + L", 0");

  IEnumExplorerCommand* raw = nullptr;
  // The enumerator holds exactly one sub-command. Next(2) returns S_FALSE with fetched 1 and
  // leaves the second slot null, and the next call fetches 0.
  ASSERT_EQ(root->EnumSubCommands(&raw), S_OK);
  com::ComPtr<IEnumExplorerCommand> commands(raw);
  IExplorerCommand* slots[2] = {nullptr, nullptr};
  // fetched is preset to 9, so the check proves Next wrote the count.
  ULONG fetched = 9;
  EXPECT_EQ(commands->Next(2, slots, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  ASSERT_NE(slots[0], nullptr);
  EXPECT_EQ(slots[1], nullptr);
  com::ComPtr<IExplorerCommand> sub(slots[0]);
  EXPECT_EQ(commands->Next(1, slots, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  // Reset rewinds, and Next then hands out the same sub-command object again with a new reference,
  // which is released right away.
  EXPECT_EQ(commands->Reset(), S_OK);
  IExplorerCommand* again = nullptr;
  EXPECT_EQ(commands->Next(1, &again, nullptr), S_OK);
  ASSERT_EQ(again, sub.get());
  again->Release();
  EXPECT_EQ(commands->Skip(1), E_NOTIMPL);
  IEnumExplorerCommand* clone = reinterpret_cast<IEnumExplorerCommand*>(1);
  // Clone is not implemented, and it clears its out pointer.
  EXPECT_EQ(commands->Clone(&clone), E_NOTIMPL);
  EXPECT_EQ(clone, nullptr);

  ASSERT_EQ(sub->GetTitle(nullptr, &title), S_OK);
  EXPECT_EQ(Take(title), L"压缩视频体积");
  LPWSTR subIcon = nullptr;
  ASSERT_EQ(sub->GetIcon(nullptr, &subIcon), S_OK);
  EXPECT_EQ(Take(subIcon), icon);
  // Reuses fetched's storage as the flags buffer; the sub-command reports ECF_DEFAULT.
  EXPECT_EQ(sub->GetFlags(reinterpret_cast<EXPCMDFLAGS*>(&fetched)), S_OK);
  EXPECT_EQ(fetched, static_cast<ULONG>(ECF_DEFAULT));
  com::ComPtr<IShellItemArray> empty(com::CreateShellItemArrayFromPaths({}));
  // Invoking with an empty or null selection returns E_NOTIMPL without starting the main program,
  // so no argv.txt appears in bin.
  EXPECT_EQ(sub->Invoke(empty.get(), nullptr), E_NOTIMPL);
  EXPECT_EQ(sub->Invoke(nullptr, nullptr), E_NOTIMPL);
  EXPECT_FALSE(fs::exists(Bin() / "argv.txt"));
}

// For a selection with no shared category, GetTitle fails and clears its out pointer, which leaves
// the root with nothing to offer. The root object also does not expose IShellExtInit.
TEST_F(ServersTest, ExplorerCommandRootWithoutCommonCategoryOffersNothing) {
  com::ComPtr<IExplorerCommand> root(Create<IExplorerCommand>(Explorer(), kExplorerClsid, IID_IExplorerCommand));
  ASSERT_TRUE(root);
  com::ComPtr<IShellItemArray> mixed(com::CreateShellItemArrayFromPaths({L"/v/a.jpg", L"/v/b.pdf"}));
  LPWSTR title = reinterpret_cast<LPWSTR>(1);
  EXPECT_EQ(root->GetTitle(mixed.get(), &title), E_NOTIMPL);
  EXPECT_EQ(title, nullptr);
  IShellExtInit* init = nullptr;
  EXPECT_EQ(root->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init)), E_NOINTERFACE);
}

TEST_F(ServersTest, ClassicMenuInsertsOneItemAtTheTopAndInvokesOnlyItsOffset) {
  com::ComPtr<IShellExtInit> init(Create<IShellExtInit>(Classic(), kClassicClsid, IID_IShellExtInit));
  ASSERT_TRUE(init);
  IContextMenu* raw = nullptr;
  ASSERT_EQ(init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&raw)), S_OK);
  com::ComPtr<IContextMenu> menu(raw);

  // Initialize needs a data object that carries file names; a null object and an empty one are
  // both refused.
  EXPECT_EQ(init->Initialize(nullptr, nullptr, nullptr), E_INVALIDARG);
  IDataObject* empty = win32::CreateFileDropDataObject({});
  EXPECT_EQ(init->Initialize(nullptr, empty, nullptr), E_INVALIDARG);  // no CF_HDROP
  empty->Release();
  // b.DOCX is accepted next to a.docx, so extensions are matched without regard to case.
  IDataObject* docs = win32::CreateFileDropDataObject({L"/d/a.docx", L"/d/b.DOCX"});
  ASSERT_EQ(init->Initialize(nullptr, docs, nullptr), S_OK);
  docs->Release();

  HMENU popup = CreatePopupMenu();
  MENUITEMINFOW existing;
  existing.cbSize = sizeof existing;
  existing.fMask = MIIM_ID | MIIM_STRING;
  existing.wID = 7;
  std::wstring open = L"Open";
  existing.dwTypeData = open.data();
  InsertMenuItemW(popup, 0, TRUE, &existing);
  // With CMF_DEFAULTONLY nothing is added and 0 ids are used. With CMF_NORMAL one item goes in at
  // position 0 even though indexMenu is 5, and its id is idCmdFirst, 100.
  EXPECT_EQ(menu->QueryContextMenu(popup, 5, 100, 200, CMF_DEFAULTONLY), 0);
  EXPECT_EQ(GetMenuItemCount(popup), 1);
  EXPECT_EQ(menu->QueryContextMenu(popup, 5, 100, 200, CMF_NORMAL), 1);
  const auto entries = com::ReadMenu(popup);
  DestroyMenu(popup);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, 100u);
  EXPECT_EQ(entries[0].title, L"压缩Word体积（官方）");
  EXPECT_TRUE(entries[0].hasBitmap);
  EXPECT_EQ(entries[1].title, L"Open");

  CMINVOKECOMMANDINFO info;
  // Only offset 0 is accepted. Offset 1, the string verb "open" and a null info are all
  // E_INVALIDARG.
  info.lpVerb = MAKEINTRESOURCEA(1);
  EXPECT_EQ(menu->InvokeCommand(&info), E_INVALIDARG);
  info.lpVerb = "open";
  EXPECT_EQ(menu->InvokeCommand(&info), E_INVALIDARG);
  EXPECT_EQ(menu->InvokeCommand(nullptr), E_INVALIDARG);
  info.lpVerb = MAKEINTRESOURCEA(0);
  EXPECT_EQ(menu->InvokeCommand(&info), S_OK);
  // Offset 0 starts the main program with the verb compressword and a list file holding both paths
  // in selection order.
  const auto [verb, listed] = StartedWith(Bin());
  EXPECT_EQ(verb, "compressword");
  EXPECT_EQ(listed, (std::vector<std::wstring>{L"/d/a.docx", L"/d/b.DOCX"}));
  for (UINT type : {GCS_VERBA, GCS_HELPTEXTA, GCS_VALIDATEA, GCS_VERBW, GCS_HELPTEXTW, GCS_VALIDATEW}) {
    EXPECT_EQ(menu->GetCommandString(0, type, nullptr, nullptr, 0), E_NOTIMPL);
  }
}

// A mixed selection still initializes, but it adds no item and uses no id, so even offset 0 is
// then rejected.
TEST_F(ServersTest, ClassicMenuWithMixedSelectionInsertsNothing) {
  com::ComPtr<IShellExtInit> init(Create<IShellExtInit>(Classic(), kClassicClsid, IID_IShellExtInit));
  ASSERT_TRUE(init);
  IContextMenu* raw = nullptr;
  ASSERT_EQ(init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&raw)), S_OK);
  com::ComPtr<IContextMenu> menu(raw);
  IDataObject* mixed = win32::CreateFileDropDataObject({L"/d/a.jpg", L"/d/b.pdf"});
  ASSERT_EQ(init->Initialize(nullptr, mixed, nullptr), S_OK);
  mixed->Release();
  HMENU popup = CreatePopupMenu();
  EXPECT_EQ(menu->QueryContextMenu(popup, 0, 1, 10, CMF_NORMAL), 0);
  EXPECT_EQ(GetMenuItemCount(popup), 0);
  DestroyMenu(popup);
  CMINVOKECOMMANDINFO info;
  info.lpVerb = MAKEINTRESOURCEA(0);
  EXPECT_EQ(menu->InvokeCommand(&info), E_INVALIDARG);
}

// Runs the registrar without a fixture, so it saves and restores LP_REGISTRY_DIR by hand around a
// scratch registry.
TEST(RegistrarTest, ScriptsParseQuotedNamesAndReplacementsCannotChangeTheirStructure) {
  testsupport::ScopedXdgEnv env("lp_registrar_");
  const char* old = std::getenv("LP_REGISTRY_DIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("LP_REGISTRY_DIR", (env.root() / "registry").c_str(), 1);
  com::Registrar r;
  // A module path with a quote and braces stays one value.
  r.AddReplacement(L"MODULE", L"/o'brien/{x}/m.so");
  // The script creates the kept key 'A Key', whose quoted name contains a space, and below it B
  // with its default value from %MODULE%. It also writes a DWORD N and a string P that uses %% to
  // get a literal percent sign.
  EXPECT_EQ(r.Register(L"HKCR\n{\n\tNoRemove 'A Key'\n\t{\n\t\tB = s '%MODULE%'\n\t\t{\n\t\t\tval N = d '0x10'\n"
                       L"\t\t\tval P = s '100%%'\n\t\t}\n\t}\n}\n"),
            S_OK);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"A Key\\B", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0;
  char raw[128];
  DWORD bytes = sizeof raw;
  ASSERT_EQ(RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(raw), &bytes), ERROR_SUCCESS);
  // The stored default is the replacement text verbatim plus its NUL. The quote and the braces it
  // contains were not read as script syntax.
  EXPECT_EQ(win32::Utf16LEBytesToWide(std::string(raw, bytes)), std::wstring(L"/o'brien/{x}/m.so") + L'\0');
  DWORD number = 0;
  bytes = sizeof number;
  ASSERT_EQ(RegQueryValueExW(key, L"N", nullptr, &type, reinterpret_cast<BYTE*>(&number), &bytes), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  // '0x10' is read as hex and stored as REG_DWORD 16.
  EXPECT_EQ(number, 16u);
  bytes = sizeof raw;
  ASSERT_EQ(RegQueryValueExW(key, L"P", nullptr, &type, reinterpret_cast<BYTE*>(raw), &bytes), ERROR_SUCCESS);
  // '%%' in a value is stored as a single '%'.
  EXPECT_EQ(win32::Utf16LEBytesToWide(std::string(raw, bytes)), std::wstring(L"100%") + L'\0');
  RegCloseKey(key);
  // Each broken script must give E_FAIL: an unterminated string, a missing closing brace, an
  // unknown root name, and an unknown value type.
  for (const wchar_t* broken : {L"HKCR\n{\n\tA = s 'unterminated\n}\n", L"HKCR\n{\n\tA\n\t{\n", L"HKXX\n{\n}\n",
                                L"HKCR\n{\n\tA = q 'x'\n}\n"}) {
    EXPECT_EQ(r.Register(broken), E_FAIL) << win32::WideToUtf8Str(broken);
  }
  if (saved) setenv("LP_REGISTRY_DIR", saved->c_str(), 1);
  else unsetenv("LP_REGISTRY_DIR");
}

}  // namespace
