// kestrel fix from the console on the machine's own Uninstall keys: the dead
// 32-bit entry is listed and removed (backup set first) while its live 64-bit
// namesake stays, kestrel restore brings it back in its view, a key that stays
// makes the exit code 1, a name the fixer does not offer is refused.
#include <gtest/gtest.h>
#include <aclapi.h>

#include <nlohmann/json.hpp>

#include "core/helpers.h"
#include "inventory/inventory.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "test_support.h"

using namespace kestrel;
using json = nlohmann::json;

namespace {

// What kestrel.exe prints on standard output.
std::string KestrelOutput(const std::wstring& args) {
    // The path is quoted because the build folder may hold blanks; the arguments follow unquoted,
    // so each caller quotes its own where needed.
    const std::wstring exe = kestrel::test::BinaryDir() + L"\\bin\\kestrel.exe";
    return RunAndCapture(L"\"" + exe + L"\" " + args, nullptr).raw;
}

// The exit code of a run.
DWORD ExitCode(const std::wstring& args) {
    const std::wstring exe = kestrel::test::BinaryDir() + L"\\bin\\kestrel.exe";
    // The cast gives the code the unsigned type of the 0u and 1u it is compared with, so the
    // checks mix no signs.
    return static_cast<DWORD>(kestrel::test::RunAndWait(L"\"" + exe + L"\" " + args));
}

// One path names two separate keys here, since Windows keeps the 32-bit and the 64-bit view of
// this part of HKLM apart. Both fix tests build on it, so each has to delete what it made before
// it ends.
const std::wstring kKey = std::wstring(inventory::kUninstallKeyPath) + L"\\KTFixConsole";

}  // namespace

TEST(FixConsole, RemovesTheDead32BitEntryKeepsItsNamesakeAndRestores) {
    kestrel::test::TempDir sets;
    // With a DisplayName and no UninstallString the entry has nothing to run, which is what the
    // list later reports as "no-command".
    RegKey::Create(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS, RegView::View32)->WriteString(L"DisplayName", L"KT Fix 32");
    {
        // The block closes the handle before kestrel.exe runs. The command names a file that
        // Windows itself brings, so this entry counts as live.
        auto live = RegKey::Create(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS, RegView::View64);
        live->WriteString(L"DisplayName", L"KT Fix 64");
        live->WriteString(L"UninstallString", L"C:\\windows\\notepad.exe");
    }
    const std::string list = KestrelOutput(L"fix list --json");
    // With exceptions off, output that is no JSON yields a discarded value; is_array() is then
    // false and the assertion prints the raw text.
    const json rows = json::parse(list, nullptr, false);
    ASSERT_TRUE(rows.is_array()) << list;
    int offered = 0;
    for (const auto& row : rows) {
        // The machine may have dead entries of its own, so only rows with our key name count. Both
        // views share that name: a count of 1 together with view 32 shows that the 64-bit entry
        // was not offered.
        if (row["KeyName"] != "KTFixConsole") continue;
        ++offered;
        EXPECT_EQ(row["DisplayName"], "KT Fix 32");
        EXPECT_EQ(row["reason"], "no-command");
        EXPECT_EQ(row["keys"][0]["view"], 32);
    }
    EXPECT_EQ(offered, 1);

    // The leading blank lets this be appended to any command. The folder is the test's own, so the
    // first set listed later can only come from this removal.
    const std::wstring dir = L" --backup-dir \"" + sets.path() + L"\"";
    EXPECT_EQ(ExitCode(L"fix remove NoSuchEntryHere --yes" + dir), 1u);
    EXPECT_EQ(ExitCode(L"fix remove KTFixConsole --yes" + dir), 0u);
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, kKey, RegView::View32));
    EXPECT_EQ(RegKey::Open(HKEY_LOCAL_MACHINE, kKey, KEY_READ, RegView::View64)->ReadString(L"DisplayName").value_or(L""),
              L"KT Fix 64");

    const std::string listed = KestrelOutput(L"restore --list" + dir);
    // The first line alone is the set's name; if the output has no line end, find_first_of gives
    // npos and substr keeps it whole.
    const std::string set = listed.substr(0, listed.find_first_of("\r\n"));
    // rfind with position 0 is a "starts with" test: the set is named after the DisplayName,
    // followed by a bracket.
    ASSERT_EQ(set.rfind("KT Fix 32 (", 0), 0u) << listed;
    // The name holds blanks and brackets, so it must be quoted to arrive as one argument.
    EXPECT_EQ(ExitCode(L"restore \"" + Utf8ToWide(set) + L"\"" + dir), 0u);
    auto back = RegKey::Open(HKEY_LOCAL_MACHINE, kKey, KEY_READ, RegView::View32);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ReadString(L"DisplayName").value_or(L""), L"KT Fix 32");
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kKey, RegView::View32);
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kKey, RegView::View64);
}

TEST(FixConsole, AKeyLeftInPlaceMakesTheExitCodeOne) {
    kestrel::test::TempDir sets;
    RegKey::Create(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS, RegView::View32)->WriteString(L"DisplayName", L"KT Fix 32");
    const std::wstring locked = kKey + L"\\Locked";
    {
        auto key = RegKey::Create(HKEY_LOCAL_MACHINE, locked, KEY_ALL_ACCESS | WRITE_DAC, RegView::View32);
        ASSERT_TRUE(key);
        // An ACL with a header and no entries grants nobody access, unlike a null DACL, which
        // grants everybody everything.
        ACL acl{};
        InitializeAcl(&acl, sizeof acl, ACL_REVISION);
        // The protected flag stops entries inherited from the parent key, which would otherwise
        // grant access again.
        ASSERT_EQ(SetSecurityInfo(key->get(), SE_REGISTRY_KEY,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  &acl, nullptr),
                  static_cast<DWORD>(ERROR_SUCCESS));
    }
    const std::wstring dir = L" --backup-dir \"" + sets.path() + L"\"";
    EXPECT_EQ(ExitCode(L"fix remove KTFixConsole --view 32 --yes" + dir), 1u);
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, kKey, RegView::View32));
    // An owner may still change the DACL of a key that denies all else, so it is opened for
    // WRITE_DAC alone. The null DACL opens the subkey to everyone; without it the deletion below
    // could not take the tree away.
    if (auto key = RegKey::Open(HKEY_LOCAL_MACHINE, locked, WRITE_DAC, RegView::View32))
        SetSecurityInfo(key->get(), SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr);
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, kKey, RegView::View32);
}

// kestrel search and kestrel details on a program of the machine's keys.
TEST(SearchConsole, FindsByTheChosenFieldsAndShowsTheDetails) {
    const std::wstring key = std::wstring(inventory::kUninstallKeyPath) + L"\\KTSearchConsole";
    {
        auto k = RegKey::Create(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS, RegView::View64);
        k->WriteString(L"DisplayName", L"Zephyrine Notes");
        k->WriteString(L"Publisher", L"Quillwort Labs");
        k->WriteString(L"UninstallString", L"C:\\windows\\notepad.exe");
    }
    struct Case { const wchar_t* args; size_t results; const char* field; };
    // Lower-case "zephyr" finds "Zephyrine Notes", so case is ignored and a part of the name is
    // enough. In the wildcard case "?" stands for the "e" and "*" for "ine ".
    for (const Case& c : {Case{L"search zephyr --json", 1, "Display Name"},
                          Case{L"search quillwort --json", 0, nullptr},            // names only by default
                          Case{L"search quillwort --in name,publisher --json", 1, "Publisher"},
                          Case{L"search \"z?phyr*notes\" --wildcard --json", 1, "Display Name"},
                          Case{L"search \"z?phyr\" --json", 0, nullptr}}) {       // no wildcard: "?" is a character
        const json found = json::parse(KestrelOutput(c.args), nullptr, false);
        ASSERT_TRUE(found.is_array()) << WideToUtf8(c.args);
        size_t ours = 0;
        for (const auto& r : found)
            if (r["KeyName"] == "KTSearchConsole") {
                ++ours;
                // Where a hit is expected, the row must also name the field that matched, so the
                // publisher search cannot pass through the name.
                if (c.field) EXPECT_EQ(r["field"], c.field) << WideToUtf8(c.args);
            }
        EXPECT_EQ(ours, c.results) << WideToUtf8(c.args);
    }
    EXPECT_EQ(ExitCode(L"search nothing-like-this-anywhere"), 1u);
    const json details = json::parse(KestrelOutput(L"details KTSearchConsole --json"), nullptr, false);
    ASSERT_TRUE(details.is_object());
    EXPECT_EQ(details["Publisher"], "Quillwort Labs");
    // No such value was written above; a missing one is shown as "N/A" and not left out.
    EXPECT_EQ(details["Help Telephone"], "N/A");
    EXPECT_EQ(details["Installed Type"], "Normally Installed");
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, key, RegView::View64);
}
