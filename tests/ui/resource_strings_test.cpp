// The string table of calvera.exe holds the same texts that calvera-cli and the tests take from
// operator_messages.h: one list of messages, two places, checked against each other here.
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "operator_messages.h"
#include "resource.h"

namespace {

TEST(ResourceStrings, StringTableMatchesOperatorTexts) {
  const int ids[] = {kStrAboutMenu,          kStrPromptPowerOff,     kStrPromptConnect,
                     kStrDipSwitchBack,      kStrResultFailed,       kStrResultCheckCable,
                     kStrResultOtherProduct, kStrResultModelRefused, kStrResultNotSupported,
                     kStrResultSourceFile};
  for (int id : ids) {
    char text[1024] = {};
    int length = ::LoadStringA(::GetModuleHandleA(nullptr), static_cast<UINT>(id), text, sizeof text);
    ASSERT_GT(length, 0) << "string " << id << " missing";
    ASSERT_NE(OperatorString(id), nullptr) << id;
    EXPECT_EQ(std::string(OperatorString(id)), std::string(text, static_cast<size_t>(length))) << id;
  }
}

// One control of a dialog template (DLGTEMPLATEEX) as the resource holds it.
struct TemplateItem {
  DWORD style;
  short x, y, cx, cy;
  WORD classOrdinal;  // 0x0082 = static; 0 when the class is named by a string
  std::string className;  // the class named by a string (ASCII), upper case
  WORD textOrdinal;   // the icon's resource number for an icon control; 0 for a text
};

// Steps over a "string or ordinal" field; returns the ordinal, or 0 for none or a string (then in
// `name`, upper case, when given).
WORD SkipNameOrOrdinal(const WORD*& p, std::string* name = nullptr) {
  if (*p == 0x0000) {
    ++p;
    return 0;
  }
  if (*p == 0xFFFF) {
    const WORD ordinal = p[1];
    p += 2;
    return ordinal;
  }
  for (; *p != 0; ++p) {
    if (name != nullptr) name->push_back(static_cast<char>(std::toupper(*p & 0x7F)));
  }
  ++p;
  return 0;
}

std::vector<TemplateItem> DialogItems(int dialogId) {
  HMODULE module = ::GetModuleHandleA(nullptr);
  HRSRC found = ::FindResourceA(module, MAKEINTRESOURCEA(dialogId), MAKEINTRESOURCEA(5));  // RT_DIALOG
  if (found == nullptr) return {};
  const BYTE* base = static_cast<const BYTE*>(::LockResource(::LoadResource(module, found)));
  const WORD* p = reinterpret_cast<const WORD*>(base);
  if (p[0] != 1 || p[1] != 0xFFFF) return {};  // not a DIALOGEX template
  DWORD style = 0;
  std::memcpy(&style, base + 12, sizeof style);
  WORD count = 0;
  std::memcpy(&count, base + 16, sizeof count);
  p = reinterpret_cast<const WORD*>(base + 26);
  SkipNameOrOrdinal(p);  // menu
  SkipNameOrOrdinal(p);  // class
  SkipNameOrOrdinal(p);  // caption
  if (style & DS_SETFONT) {
    p += 3;  // point size, weight, italic and character set
    SkipNameOrOrdinal(p);  // typeface
  }
  std::vector<TemplateItem> items;
  for (WORD i = 0; i < count; ++i) {
    const BYTE* item = base + ((reinterpret_cast<const BYTE*>(p) - base + 3) & ~static_cast<ptrdiff_t>(3));
    TemplateItem t{};
    std::memcpy(&t.style, item + 8, sizeof t.style);
    std::memcpy(&t.x, item + 12, sizeof t.x);
    std::memcpy(&t.y, item + 14, sizeof t.y);
    std::memcpy(&t.cx, item + 16, sizeof t.cx);
    std::memcpy(&t.cy, item + 18, sizeof t.cy);
    p = reinterpret_cast<const WORD*>(item + 24);
    t.classOrdinal = SkipNameOrOrdinal(p, &t.className);
    t.textOrdinal = SkipNameOrOrdinal(p);
    const WORD extra = *p++;
    p = reinterpret_cast<const WORD*>(reinterpret_cast<const BYTE*>(p) + extra);
    items.push_back(t);
  }
  return items;
}

// The About box's icon keeps the template's 20 x 20 (an ICON statement would come out 0 x 0).
TEST(ResourceDialogs, AboutIconIsTwentyByTwenty) {
  const std::vector<TemplateItem> items = DialogItems(IDD_ABOUTBOX);
  ASSERT_FALSE(items.empty());
  int icons = 0;
  for (const TemplateItem& t : items) {
    const bool isStatic = t.classOrdinal == 0x0082 || t.className == "STATIC";
    if (!isStatic || (t.style & SS_TYPEMASK) != SS_ICON) continue;
    ++icons;
    EXPECT_EQ(t.textOrdinal, IDR_MAINFRAME);
    EXPECT_EQ(t.x, 11);
    EXPECT_EQ(t.y, 17);
    EXPECT_EQ(t.cx, 20);
    EXPECT_EQ(t.cy, 20);
  }
  EXPECT_EQ(icons, 1);
}

}  // namespace
