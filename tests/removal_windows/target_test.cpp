// How a pick is named and described: version information of a real
// executable, a file type's friendly name from the registry, a folder, a name
// with dots.
#include <gtest/gtest.h>

#include "core/helpers.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "removal/advanced_target.h"
#include "test_support.h"

using namespace kestrel;
using kestrel::test::TempDir;

namespace {

// Covers the sources of the description in turn: version information, a registered type, an
// unregistered extension, no extension and a folder. The test writes below HKEY_LOCAL_MACHINE,
// which normally needs administrator rights.
TEST(AdvancedTarget, DescribeTargetReadsVersionTypeOrFolder) {
    TempDir temp;
    const std::wstring classes = L"SOFTWARE\\Classes";
    {
        // The friendly name takes two steps: the default value of ".kestrelq" names the class
        // "KestrelQ.Document", and the default value of that key is the text shown.
        auto ext = RegKey::Create(HKEY_LOCAL_MACHINE, classes + L"\\.kestrelq");
        ASSERT_TRUE(ext);
        ext->WriteString(L"", L"KestrelQ.Document");
        auto type = RegKey::Create(HKEY_LOCAL_MACHINE, classes + L"\\KestrelQ.Document");
        ASSERT_TRUE(type);
        type->WriteString(L"", L"Kestrel Q Document");
    }
    for (const wchar_t* name : {L"notes.kestrelq", L"data.zzq", L"README"})
        ASSERT_TRUE(test::WriteTextFile(temp / name, L"x"));
    const std::wstring editor = test::FixtureDir() + L"\\payload\\KestrelEditor.exe";
    ASSERT_TRUE(FileExists(editor)) << "build kestrel_test_inputs";
    struct Case {
        std::wstring path;
        std::wstring text;
    };
    // An extension without a registration is put in capitals before " File", so data.zzq gives
    // "ZZQ File". A file without an extension gets an empty text.
    const Case cases[] = {
        {editor, L"Publisher: Kestrel Demo Software\r\nVersion: 2.4.1.0"},
        {temp / L"notes.kestrelq", L"Kestrel Q Document"},
        {temp / L"data.zzq", L"ZZQ File"},
        {temp / L"README", L""},
        {temp.path(), L"Target Location"},
    };
    for (const Case& c : cases) EXPECT_EQ(DescribeTarget(c.path), c.text) << WideToUtf8(c.path);
    // The registry outlives the test, so both keys are removed again.
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, classes + L"\\.kestrelq");
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, classes + L"\\KestrelQ.Document");
}

// Only the last extension of a file is cut: setup.tool.exe becomes setup.tool. A folder has no
// extension, so "Tool.v2 Pro" stays whole, where the same cut would leave "Tool".
TEST(AdvancedTarget, ReadTargetNamesFoldersWholeAndFilesWithoutTheirExtension) {
    TempDir temp;
    ASSERT_TRUE(CreateFolderTree(temp / L"Tool.v2 Pro"));
    ASSERT_TRUE(test::WriteTextFile(temp / L"setup.tool.exe", L"x"));
    ASSERT_TRUE(test::WriteTextFile(temp / L"Gone Tool.lnk", L"not a shortcut"));
    const auto folder = ReadTarget(temp / L"Tool.v2 Pro");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->TargetName, L"Tool.v2 Pro");
    const auto file = ReadTarget(temp / L"setup.tool.exe");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->TargetName, L"setup.tool");
    const auto link = ReadTarget(temp / L"Gone Tool.lnk");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->ResolvedTarget, temp / L"Gone Tool.lnk") << "an unresolvable shortcut stays itself";
    // A path that does not exist and an empty one both give no target, so callers must test the
    // result before using it.
    EXPECT_FALSE(ReadTarget(temp / L"missing.exe"));
    EXPECT_FALSE(ReadTarget(L""));
}

}  // namespace
