/*
 * Checks the registry wrapper against the real Windows registry, and the small text helpers for
 * comparing, trimming, searching and splitting. The registry tests create their own keys, read
 * back what they wrote and delete the keys at the end. The machine key test needs the right to
 * write under HKEY_LOCAL_MACHINE.
 */
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/text.h"
#include "test_support.h"

using namespace kestrel;

TEST(Registry, ViewsAreKeptApartOnTheRealMachineKey) {
    const std::wstring path = L"SOFTWARE\\KestrelTestViews";
    auto k64 = RegKey::Create(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, RegView::View64);
    auto k32 = RegKey::Create(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS, RegView::View32);
    ASSERT_TRUE(k64 && k32);
    EXPECT_EQ(k64->WriteString(L"Side", L"64"), ERROR_SUCCESS);
    EXPECT_EQ(k32->WriteString(L"Side", L"32"), ERROR_SUCCESS);
    EXPECT_EQ(k64->ReadString(L"Side").value_or(L""), L"64");
    EXPECT_EQ(k32->ReadString(L"Side").value_or(L""), L"32");
    // On 64-bit Windows the 32-bit view of SOFTWARE is kept under WOW6432Node, so the 64-bit view
    // can see it there.
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\KestrelTestViews", RegView::View64));
    EXPECT_TRUE(RegDeleteKeyTree(HKEY_LOCAL_MACHINE, path, RegView::View32));
    // Deleting the key in one view must leave the other view's key alone.
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, path, RegView::View64));
    EXPECT_TRUE(RegDeleteKeyTree(HKEY_LOCAL_MACHINE, path, RegView::View64));
}

TEST(Registry, OddValuesReadWithoutLoss) {
    auto key = RegKey::Create(HKEY_CURRENT_USER, L"Software\\KestrelTestOdd");
    ASSERT_TRUE(key);
    // A string without a terminating zero, and one of an odd byte count.
    const wchar_t text[] = {L'a', L'b', L'c'};
    ASSERT_EQ(key->WriteRaw(L"NoZero", REG_SZ, text, sizeof text), ERROR_SUCCESS);
    // Three bytes: the first two form L'x', and the third is half a character, which the read has
    // to drop.
    ASSERT_EQ(key->WriteRaw(L"Odd", REG_SZ, "x\0y", 3), ERROR_SUCCESS);
    EXPECT_EQ(key->ReadString(L"NoZero").value_or(L"?"), L"abc");
    EXPECT_EQ(key->ReadString(L"Odd").value_or(L"?"), L"x");
    // Wrong type: no string.
    ASSERT_EQ(key->WriteDword(L"Number", 7), ERROR_SUCCESS);
    EXPECT_FALSE(key->ReadString(L"Number").has_value());
    EXPECT_EQ(key->ReadDword(L"Number").value_or(0), 7u);
    // Large value and non-ASCII names survive.
    std::wstring big(100000, L'\x4E2D');
    ASSERT_EQ(key->WriteString(L"\x00E9t\x00E9", big), ERROR_SUCCESS);
    EXPECT_EQ(key->ReadString(L"\x00E9t\x00E9").value_or(L""), big);
    ASSERT_EQ(key->WriteMultiString(L"Multi", {L"one", L"two"}), ERROR_SUCCESS);
    EXPECT_EQ(key->ReadMultiString(L"Multi").value(), (std::vector<std::wstring>{L"one", L"two"}));
    EXPECT_TRUE(RegDeleteKeyTree(HKEY_CURRENT_USER, L"Software\\KestrelTestOdd"));
}

TEST(Text, CaseAndTrim) {
    struct Case { const wchar_t* a; const wchar_t* b; bool equal; };
    // Only ASCII letters are folded: \x00E9 and \x00C9 are the two cases of one letter, yet count
    // as different.
    for (const auto& c : {Case{L"Kestrel", L"KESTREL", true}, Case{L"\x00E9", L"\x00C9", false},
                          Case{L"abc", L"abcd", false}}) {
        EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal) << c.a << L" vs " << c.b;
    }
    EXPECT_EQ(Trim(L" \t x y \r\n"), L"x y");
    EXPECT_EQ(FindNoCase(L"C:\\Program Files\\App", L"program"), 3u);
    // \r\n counts as one break, and a lone \n or \r as one each, so no empty lines appear.
    EXPECT_EQ(SplitLines(L"a\r\nb\nc\rd"), (std::vector<std::wstring>{L"a", L"b", L"c", L"d"}));
}
