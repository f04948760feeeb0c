// The game's resources as Windows itself reads them from a program that carries the game's
// catalogue (this one does): the raw-data resources with the bytes of assets/ and of the
// compiled window definition, the icon group, the version block and the manifest.
#include <gtest/gtest.h>

#include "core/WindowsApi.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/Streams.h"
#include "core/System.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A file that can't be opened gives an empty vector and no error, so a caller that needs the file
// must check for emptiness itself.
Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Asset(const std::string& name) { return ReadFileBytes(std::string(BF_ASSETS_DIR) + "/" + name); }

// The null name stands for the executable that started the process. The handle adds no reference,
// so nobody frees it.
HMODULE Self() { return GetModuleHandleW(nullptr); }

// The bytes of a resource where they lie in the loaded program; empty when it is missing.
std::pair<const uint8_t*, size_t> Resource(const wchar_t* name, const wchar_t* type) {
  // The lookup ignores the case of string names, which the mixed-case requests in the tests below
  // rely on.
  HRSRC info = FindResourceW(Self(), name, type);
  if (info == nullptr) return {nullptr, 0};
  // Loading and locking copy nothing: the pointer leads into the mapped executable, stays valid as
  // long as the module is loaded and needs no release.
  HGLOBAL loaded = LoadResource(Self(), info);
  return {static_cast<const uint8_t*>(LockResource(loaded)), SizeofResource(Self(), info)};
}

// Copies the bytes out for comparison. A missing resource and one of zero length both come back as
// an empty vector.
Bytes ResourceBytes(const wchar_t* name, const wchar_t* type) {
  auto [data, size] = Resource(name, type);
  return data ? Bytes(data, data + size) : Bytes();
}

// Put together byte by byte, so the pointer may have any alignment. The result is 32 bits wide,
// which lets Le32 shift the upper half by 16 without loss: the bytes BD 04 EF FE give 0x04BD and
// 0xFEEF, together 0xFEEF04BD.
uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

// Callback of EnumResourceNamesW; the last parameter carries the address of the caller's set. It
// must return TRUE, since FALSE would end the enumeration after the first name.
BOOL CALLBACK CollectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names) {
  std::string text = "#";  // a numeric id
  // For a numeric id the pointer's value is the id itself and must not be read as a string. Id 5
  // is noted as "#5", so it still shows up in a comparison with the expected names.
  if (IS_INTRESOURCE(name)) text.append(std::to_string(reinterpret_cast<uintptr_t>(name)));
  else text = WideToUtf8(name);
  reinterpret_cast<std::set<std::string>*>(names)->insert(text);
  return TRUE;
}

// Collects into a vector, not a set, so a resource stored in several languages gives a longer list
// than the single one expected.
BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR languages) {
  reinterpret_cast<std::vector<WORD>*>(languages)->push_back(language);
  return TRUE;
}

// One block of a version resource: its key, the text of its value (string entries) and its
// children.
struct VersionBlock {
  std::wstring key;
  // Stays empty for binary values, such as the fixed information in the root block.
  std::wstring text;
  std::vector<VersionBlock> children;
};

// Rounds up to a multiple of four and leaves multiples alone: 38 becomes 40, 40 stays 40. Offsets
// count from the start of the resource, which is where the format's padding is measured from.
size_t Align4(size_t offset) { return (offset + 3) & ~size_t(3); }

// Reads the block at offset `at` and, by recursion, those nested in it. A block starts with three
// 16-bit words (length, value length, type), then come the key with its terminating zero, padding,
// the value, padding and the children. The six header bytes must lie before `end`: the child loop
// checks that for nested blocks, the caller answers for the root.
VersionBlock ReadVersionBlock(const uint8_t* base, size_t at, size_t end) {
  VersionBlock block;
  const size_t length = Le16(base + at), valueLength = Le16(base + at + 2), type = Le16(base + at + 4);
  // Capped by the parent's end, so a length that is too large can't carry the loops below past the
  // enclosing block.
  const size_t blockEnd = std::min(end, at + length);
  size_t p = at + 6;
  for (; p + 1 < blockEnd && Le16(base + p) != 0; p += 2) block.key += wchar_t(Le16(base + p));
  // Steps over the key's zero, then the padding. In the root, the 15 characters of VS_VERSION_INFO
  // end at 6 + 30 = 36, the zero takes it to 38 and the value starts at 40; its 52 bytes put the
  // first child at 92.
  p = Align4(p + 2);
  if (type == 1) {  // text: characters up to the terminating zero
    for (size_t q = p; q + 1 < blockEnd && Le16(base + q) != 0 && block.text.size() < valueLength; q += 2)
      block.text += wchar_t(Le16(base + q));
  }
  // Children follow the value; text values are counted in characters, binary ones in bytes.
  size_t child = Align4(p + (type == 1 ? 2 * valueLength : valueLength));
  // Goes on while a whole header fits. A length of zero has to stop the loop, because the offset
  // would no longer advance.
  while (child + 6 <= blockEnd && Le16(base + child) > 0) {
    block.children.push_back(ReadVersionBlock(base, child, blockEnd));
    // A block's length leaves out the padding after it, so the next sibling starts at the
    // rounded-up offset.
    child = Align4(child + Le16(base + child));
  }
  return block;
}

// Keeps the stored order, so comparing with a list checks the order of the children as well as
// their names.
std::vector<std::wstring> Keys(const VersionBlock& block) {
  std::vector<std::wstring> keys;
  for (const VersionBlock& child : block.children) keys.push_back(child.key);
  return keys;
}

}  // namespace

TEST(GameResources, RawDataResourcesHoldTheAssetsBytesInPlaceUnderAnyCase) {
  struct Case {
    const char* storedName;
    std::vector<std::string> askedAs;
    Bytes expected;
    WORD language;
  } cases[] = {
      {"JPGBACKGROUND", {"jpgbackground", "JpgBackground"}, Asset("jpgbackground.jpg"), 1033},
      {"PNGFLASH", {"pngflash"}, Asset("pngflash.png"), 1033},
      {"DUCKTEXTURE", {"ducktexture"}, Asset("ducktexture.png"), 1033},
      {"DUCKWRECKTEXTURE", {"duckwrecktexture"}, Asset("duckwrecktexture.png"), 1033},
      {"SHOOTMP3", {"shootMP3", "Shootmp3"}, Asset("shoot.mp3"), 1033},
      {"CLOUDS", {"clouds"}, Asset("clouds.jpg"), 1033},
      {"TFRMSHOOTINGRANGE", {"TfrmShootingRange"}, ReadFileBytes(BF_DEFINITION), 0},
  };
  std::set<std::string> expectedNames;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storedName);
    expectedNames.insert(c.storedName);
    // An unreadable file would read as empty; stopping here keeps that apart from a resource with
    // wrong contents.
    ASSERT_FALSE(c.expected.empty()) << "the file beside the build";
    const std::wstring wide = Utf8ToWide(c.storedName);
    // Type 10 is RT_RCDATA, raw data that the system hands over without interpreting it.
    auto [data, size] = Resource(wide.c_str(), MAKEINTRESOURCEW(10));
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(Bytes(data, data + size) == c.expected) << "differs from its file";
    std::vector<WORD> languages;
    EnumResourceLanguagesW(Self(), MAKEINTRESOURCEW(10), wide.c_str(), CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    // Exactly one language per resource: 1033 is 0x0409, English (United States), and 0 is
    // language neutral.
    EXPECT_EQ(languages, std::vector<WORD>{c.language});
    for (const std::string& name : c.askedAs) {
      TResourceStream stream(name);
      // Compares addresses, not contents: a stream that copied the resource would fail here even
      // with equal bytes.
      EXPECT_EQ(stream.Memory(), data) << name << ": the bytes where they lie, nothing copied";
      EXPECT_EQ(stream.Size(), int64_t(size)) << name;
    }
  }
  std::set<std::string> names;
  EnumResourceNamesW(Self(), MAKEINTRESOURCEW(10), CollectName, reinterpret_cast<LONG_PTR>(&names));
  // Equality of the sets works both ways: a resource missing from the program fails, and so does
  // one that the table above doesn't list.
  EXPECT_EQ(names, expectedNames) << "exactly the catalogue's raw data, stored in capitals";
}

TEST(GameResources, MainIconIsAGroupOfTheFiveImagesOfTheIconFile) {
  const Bytes ico = Asset("mainicon.ico");
  // Six bytes of header and 16 for each of five entries, 86 in all, must be there before the
  // entries are indexed below.
  ASSERT_GE(ico.size(), 6u + 5 * 16);
  ASSERT_EQ(Le16(&ico[4]), 5u);
  const Bytes group = ResourceBytes(L"MAINICON", MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  // Entries are 14 bytes here against 16 in the file: the first 12 agree, then the file has a
  // four-byte offset to the image where the group has a two-byte resource id.
  ASSERT_EQ(group.size(), 6u + 5 * 14);
  EXPECT_EQ(Le16(&group[0]), 0u);
  EXPECT_EQ(Le16(&group[2]), 1u) << "icons, not cursors";
  ASSERT_EQ(Le16(&group[4]), 5u);
  std::set<uint32_t> ids;
  for (int i = 0; i < 5; ++i) {
    const uint8_t* file = &ico[6 + 16 * i];
    const uint8_t* entry = &group[6 + 14 * i];
    // The width is a single byte, in which 256 doesn't fit and is written as 0.
    const int side = file[0] == 0 ? 256 : file[0];
    SCOPED_TRACE("image " + std::to_string(side));
    EXPECT_TRUE(std::equal(file, file + 12, entry)) << "size, colours, planes, bits and length as in the file";
    const uint32_t id = Le16(entry + 12);
    ids.insert(id);
    // Bytes 8 to 11 of a file entry hold the image's length, bytes 12 to 15 its offset from the
    // start of the file.
    const Bytes image(ico.begin() + Le32(file + 12), ico.begin() + Le32(file + 12) + Le32(file + 8));
    EXPECT_TRUE(ResourceBytes(MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3)) == image) << "RT_ICON " << id;
    // The system picks that image for its own size.
    const int picked = LookupIconIdFromDirectoryEx(const_cast<uint8_t*>(group.data()), TRUE, side, side, LR_DEFAULTCOLOR);
    EXPECT_EQ(uint32_t(picked), id);
  }
  // Fewer than five would mean that entries share an image resource.
  EXPECT_EQ(ids.size(), 5u);
  // Loaded without LR_SHARED, so the icon belongs to this test and is destroyed at the end.
  HICON icon = static_cast<HICON>(LoadImageW(Self(), L"mainicon", IMAGE_ICON, 32, 32, 0));
  ASSERT_NE(icon, nullptr) << "loads by name in any case";
  ICONINFO info{};
  // GetIconInfo creates both bitmaps anew for the caller, so they are deleted separately from the
  // icon.
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP colour{};
  GetObjectW(info.hbmColor, sizeof colour, &colour);
  EXPECT_EQ(colour.bmWidth, 32);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
}

TEST(GameResources, VersionBlockReadsBackThroughTheSystem) {
  wchar_t program[MAX_PATH];
  // The version functions take a path and read the program's file, not the module in memory.
  const DWORD n = GetModuleFileNameW(nullptr, program, MAX_PATH);
  ASSERT_GT(n, 0u);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(program, 0, size, info.data()));

  // VerQueryValueW returns pointers into `info`, so the buffer must outlive every use of them.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u) << "1.0";
  EXPECT_EQ(fixed->dwFileVersionLS, 0u) << "0.0";
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  // Only the flags marked valid by the mask count; none of them, such as debug or prerelease, may
  // be set.
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);
  EXPECT_EQ(fixed->dwFileOS, DWORD(VOS__WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));

  DWORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  ASSERT_EQ(length, 4u) << "one translation";
  EXPECT_EQ(LOWORD(*translation), 0x0409) << "English (United States)";
  EXPECT_EQ(HIWORD(*translation), 1252) << "code page 1252";
  // The table's key is the translation in hexadecimal: language 0409, then code page 1252 as 04E4.
  for (const wchar_t* key : {L"\\StringFileInfo\\040904E4\\FileVersion", L"\\StringFileInfo\\040904E4\\ProductVersion"}) {
    wchar_t* text = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), key, reinterpret_cast<void**>(&text), &length)) << WideToUtf8(key);
    EXPECT_EQ(std::wstring(text), L"1.0.0.0") << WideToUtf8(key);
  }

  // Nothing else: one string table with those two strings.
  auto [data, bytes] = Resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16));  // RT_VERSION
  ASSERT_NE(data, nullptr);
  // Queries by name can't reveal entries nobody asked for, so the raw block is walked as a tree
  // and its keys are compared in full.
  const VersionBlock root = ReadVersionBlock(data, 0, bytes);
  EXPECT_EQ(root.key, L"VS_VERSION_INFO");
  // Has to be an ASSERT: the lines below index the children by the positions confirmed here.
  ASSERT_EQ(Keys(root), (std::vector<std::wstring>{L"StringFileInfo", L"VarFileInfo"}));
  const VersionBlock& strings = root.children[0];
  ASSERT_EQ(Keys(strings), std::vector<std::wstring>{L"040904E4"});
  ASSERT_EQ(Keys(strings.children[0]), (std::vector<std::wstring>{L"FileVersion", L"ProductVersion"}));
  for (const VersionBlock& entry : strings.children[0].children) EXPECT_EQ(entry.text, L"1.0.0.0");
  EXPECT_EQ(Keys(root.children[1]), std::vector<std::wstring>{L"Translation"});
}

TEST(GameResources, ManifestAsksForCommonControls6AsInvokerAndNothingElse) {
  const Bytes manifest = ResourceBytes(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  EXPECT_TRUE(manifest == Asset("brakenfold.manifest")) << "differs from assets/brakenfold.manifest";
  const std::string text(manifest.begin(), manifest.end());
  // Counts plain, case-sensitive occurrences anywhere in the text, XML comments included, since
  // nothing is parsed.
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<dependentAssembly>"), 1u);
  EXPECT_EQ(count("<assemblyIdentity"), 1u);
  for (const char* attribute : {"type=\"win32\"", "name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
                                "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\"", "processorArchitecture=\"*\""})
    EXPECT_EQ(count(attribute), 1u) << attribute;
  EXPECT_EQ(count("<requestedExecutionLevel"), 1u);
  EXPECT_EQ(count("level=\"asInvoker\""), 1u);
  EXPECT_EQ(count("uiAccess=\"false\""), 1u);
  for (const char* absent : {"supportedOS", "dpiAware", "dpiAwareness", "compatibility", "windowsSettings"})
    EXPECT_EQ(count(absent), 0u) << absent;

  // The system reads it: the loader takes the common controls of version 6 for this process.
  ACTCTX_SECTION_KEYED_DATA redirect{};
  // The call requires the structure's size to be filled in beforehand.
  redirect.cbSize = sizeof redirect;
  EXPECT_TRUE(FindActCtxSectionStringW(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION, L"comctl32.dll",
                                       &redirect));
  // The bare name, without a path, lets the manifest's redirection decide which copy is loaded.
  HMODULE controls = LoadLibraryW(L"comctl32.dll");
  ASSERT_NE(controls, nullptr);
  wchar_t where[MAX_PATH] = {};
  GetModuleFileNameW(controls, where, MAX_PATH);
  std::string path = WideToUtf8(where);
  // Lower case makes the search independent of how the path is spelled; the unsigned parameter
  // keeps characters above 127 from reaching tolower as negative values.
  std::transform(path.begin(), path.end(), path.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  EXPECT_NE(path.find("\\winsxs\\"), std::string::npos) << path;
  // Stops after "6.0." because the rest of the version depends on the Windows installation.
  EXPECT_NE(path.find("microsoft.windows.common-controls_6595b64144ccf1df_6.0."), std::string::npos) << path;
  FreeLibrary(controls);
}
