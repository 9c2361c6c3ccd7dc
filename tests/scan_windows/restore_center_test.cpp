// The Restore Center driven by real messages on real backup sets made in the
// test's prefix with the removal's own writers (registration file export, the
// ".Info" list, the zip container): rows and their columns, Restore with its
// questions answered through the message boxes, the replace question, results
// that left something behind, a set deleted while the window is open, Remove,
// the context menu, Specified Restore through the open-file dialog, and the
// incremental search.
#include <gtest/gtest.h>

#include <windows.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "../skin/gui.h"
#include "core/helpers.h"
#include "core/identity.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/zip.h"
#include "scan/regfile.h"
#include "scan/restore.h"
#include "scan/windows/restore_center.h"
#include "skin/message_box.h"
#include "test_support.h"

using namespace kestrel;
using kestrel::test::FileBytes;
using kestrel::test::TempDir;
using kestrel::test::WriteBytes;

namespace {

// Both SetUp and TearDown delete this whole tree, so each key a test makes has to lie below it to
// be cleaned up.
const std::wstring kRegRoot = L"Software\\KestrelRestoreCenterTest";

// Repeatable bytes that differ by seed and by position. i * 31 alone would repeat after 256 bytes;
// the i >> 7 term adds one for each 128 bytes passed, so with seed 1 byte 0 is 7 but byte 256 is
// 9. A block that comes back shifted or swapped therefore does not compare equal. The data
// contains zero bytes, so its length has to travel with the string.
std::string Pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 7)) & 0xFF);
    return s;
}

// The file holds exactly these bytes (a short message instead of the bytes).
::testing::AssertionResult HoldsBytes(const std::wstring& path, const std::string& bytes) {
    const std::string found = FileBytes(path);
    if (found == bytes) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << WideToUtf8(path) << ": " << found.size() << " bytes"
                                         << (found == "<missing>" ? " (missing)" : "") << ", expected " << bytes.size();
}

// Answers the message boxes that come up, in order, by clicking the button with
// the given caption, and records each box's text. A box nobody planned for is
// closed (result 2) and recorded too, so a test cannot hang on it.
class BoxAnswerer {
public:
    // The timer runs from construction, so an answerer has to exist before the click that brings
    // up a box: that click does not return while the box is up, and only the box's own message
    // loop lets the timer tick.
    explicit BoxAnswerer(std::vector<std::wstring> answers)
        : answers_(answers.begin(), answers.end()), timer_(40) {
        timer_.OnTimer = [this] { Poll(); };
        timer_.Start();
    }
    const std::vector<std::wstring>& Texts() const { return texts_; }
    bool AllUsed() const { return answers_.empty(); }
    // Called with each box's text inside its modal loop, before it is answered.
    std::function<void(const std::wstring& text)> beforeAnswer;

private:
    // Window enumeration callback: data is the address of the caller's vector, and returning TRUE
    // keeps the enumeration going to the last child.
    static BOOL CALLBACK Collect(HWND child, LPARAM data) {
        auto* self = reinterpret_cast<std::vector<HWND>*>(data);
        self->push_back(child);
        return TRUE;
    }
    // Handles at most one box per tick: finds it by window class, sorts its children into buttons
    // and text, records the text, runs the hook, then either clicks the planned button or closes
    // the box.
    void Poll() {
        HWND box = ::FindWindowW(skin::kMessageBoxClass, nullptr);
        // A box can still be on screen at the next tick after its click. Without the comparison
        // with answered_ its text would be recorded twice and the answer meant for the next box
        // would be used up on it.
        if (!box || box == answered_ || !::IsWindowVisible(box)) return;
        // Marked before the hook and the click run, because a tick that arrives while either of
        // them handles messages would otherwise start on the same box again.
        answered_ = box;
        std::vector<HWND> children;
        ::EnumChildWindows(box, &Collect, reinterpret_cast<LPARAM>(&children));
        std::wstring text;
        std::map<std::wstring, HWND> buttons;
        for (HWND child : children) {
            wchar_t cls[64] = {}, caption[2048] = {};
            ::GetClassNameW(child, cls, 64);
            ::GetWindowTextW(child, caption, 2048);
            // Buttons are told apart by window class and kept under their exact caption, so a
            // planned answer must match to the character, as in "Ok " with its trailing space or
            // "&Yes" with its ampersand. The first other child with a non-empty caption supplies
            // the box text.
            if (std::wstring(cls) == L"KestrelFlatButton") buttons[caption] = child;
            else if (text.empty()) text = caption;
        }
        // Recorded before the box is answered, so an unplanned box or one with the wrong buttons
        // still shows up in Texts().
        texts_.push_back(text);
        if (beforeAnswer) beforeAnswer(text);
        // A planned answer that fits no button fails the test but stays at the front of the queue.
        // The box is then closed below, and the same answer is tried on the next box.
        if (!answers_.empty() && !buttons.count(answers_.front()))
            ADD_FAILURE() << "the box has no button " << WideToUtf8(answers_.front()) << ": " << WideToUtf8(text);
        // Indexing the map with a missing caption would insert a null handle, so the presence
        // check has to come before the lookup further down.
        if (answers_.empty() || !buttons.count(answers_.front())) {
            ::PostMessageW(box, WM_CLOSE, 0, 0);
            return;
        }
        HWND button = buttons[answers_.front()];
        // Taken off the queue before the click: if the click leads straight to another box, a tick
        // during it must already see the next answer at the front.
        answers_.pop_front();
        skintest::ClickClient(button, 10, 10);
    }

    std::deque<std::wstring> answers_;
    std::vector<std::wstring> texts_;
    // Holds just the latest box handled. That is enough because the boxes are answered one after
    // another.
    HWND answered_ = nullptr;
    kestrel::ui::Timer timer_;
};

// The backup folder of a test and the leftovers of one program in it.
class RestoreCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        SelectProduct(kMainProductName);
        // Clears what a run that ended before TearDown may have left, since an old key would let a
        // check for restored values pass wrongly.
        RegDeleteKeyTree(HKEY_CURRENT_USER, kRegRoot);
        // The trailing backslash is part of the value; the helpers and tests append set names to
        // it directly.
        backup_ = temp_.path() + L"\\BackUpDir\\Zedur Edad\\";
        CreateFolderTree(backup_);
        programs_ = temp_.path() + L"\\Program Files";
    }
    void TearDown() override { RegDeleteKeyTree(HKEY_CURRENT_USER, kRegRoot); }

    // Files of a program (path -> bytes), written to disk.
    std::map<std::wstring, std::string> MakeFiles(const std::wstring& program, unsigned seed) {
        // One program's files: a large one of 70000 + seed bytes, which is more than 64 KiB, a
        // short text, and one in a subfolder with accented letters in its name. The map is the
        // reference the tests later compare the disk with, so different seeds keep two programs
        // from being mistaken for each other.
        std::map<std::wstring, std::string> files;
        const std::wstring root = programs_ + L"\\" + program;
        files[root + L"\\" + program + L".exe"] = Pattern(70000 + seed, seed);
        files[root + L"\\readme.txt"] = "read me " + std::to_string(seed) + "\r\n";
        // A hex escape runs on until the first character that is not a hex digit; here the t and
        // the dot end it. A letter from a to f in that place would become part of the escape.
        files[root + L"\\data\\\x00E9t\x00E9.dat"] = Pattern(3000, seed + 1);
        for (const auto& [path, bytes] : files) WriteBytes(path, bytes);
        return files;
    }
    // A key with a few values under the test's root; returns its full name.
    std::wstring MakeKey(const std::wstring& program) {
        auto key = RegKey::Create(HKEY_CURRENT_USER, kRegRoot + L"\\" + program);
        key->WriteString(L"InstallDir", programs_ + L"\\" + program);
        key->WriteDword(L"Runs", 42);
        // The full form with the root key's name is what the set helpers pass to the export; they
        // cut it off again at the first backslash before deleting the key.
        return L"HKEY_CURRENT_USER\\" + kRegRoot + L"\\" + program;
    }
    // The sets are made by exporting and then deleting the key, so these values can be there only
    // if the restore imported them. A missing value falls back to empty or 0, neither of which
    // matches. The fatal check on the key leaves only this helper; the calling test goes on.
    void ExpectKeyBack(const std::wstring& program) {
        auto key = RegKey::Open(HKEY_CURRENT_USER, kRegRoot + L"\\" + program);
        ASSERT_TRUE(key) << program;
        EXPECT_EQ(key->ReadString(L"InstallDir").value_or(L""), programs_ + L"\\" + program);
        EXPECT_EQ(key->ReadDword(L"Runs").value_or(0), 42u);
    }

    // A folder set as the removal leaves it: the key exported and deleted, each
    // file moved in under its stored name, its ".Info" line written first.
    std::wstring MakeFolderSet(const std::wstring& set, const std::map<std::wstring, std::string>& files,
                               const std::wstring& key) {
        const std::wstring folder = backup_ + set + L"\\";
        CreateFolderTree(folder);
        // An empty key makes a set with no registration file, for tests that look at files alone.
        if (!key.empty()) {
            // Fatal assertions return without a value and so cannot be used in a function that
            // returns a string; the checks in this helper are the non-fatal kind.
            EXPECT_TRUE(ExportRegistry(folder + set + L".Reg", {RegExportEntry::WholeKey(key)}));
            // Drops the root name: "HKEY_CURRENT_USER\\Software\\X" becomes "Software\\X", the
            // form the delete call takes next to its separate root handle. It has to follow the
            // export, which reads the key.
            EXPECT_TRUE(RegDeleteKeyTree(HKEY_CURRENT_USER, key.substr(key.find(L'\\') + 1)));
        }
        for (const auto& [path, bytes] : files) {
            // The same stored name goes into the list line and onto the moved file. If the two
            // differed, the list would point at a file the set does not hold.
            const std::wstring stored = UniqueName(folder, ExtractFileName(path), L"_");
            EXPECT_TRUE(AppendInfoListLine(folder + set + L".Info", stored, path));
            // The copy flag lets the move succeed even when source and target are on different
            // volumes.
            EXPECT_TRUE(::MoveFileExW(path.c_str(), (folder + stored).c_str(), MOVEFILE_COPY_ALLOWED)) << path;
        }
        return folder;
    }
    // A file set: the files in "<set>.zip" under their backup entry names, the
    // key in "<set>.Reg".
    void MakeZipSet(const std::wstring& set, const std::map<std::wstring, std::string>& files,
                    const std::wstring& key) {
        if (!key.empty()) {
            EXPECT_TRUE(ExportRegistry(backup_ + set + L".Reg", {RegExportEntry::WholeKey(key)}));
            EXPECT_TRUE(RegDeleteKeyTree(HKEY_CURRENT_USER, key.substr(key.find(L'\\') + 1)));
        }
        // With no files the set is a lone ".Reg" next to the other sets, the third kind of row the
        // window shows.
        if (files.empty()) return;
        ZipWriter writer;
        ASSERT_TRUE(writer.Open(backup_ + set + L".zip"));
        for (const auto& [path, bytes] : files) ASSERT_TRUE(writer.AddFile(path, BackupEntryName(path))) << path;
        ASSERT_TRUE(writer.Close());
        // Reached only when each file was added and the container was closed, because a failed
        // fatal assertion above returns first. The originals go last so that a later restore has
        // to create them anew.
        for (const auto& [path, bytes] : files) ::DeleteFileW(path.c_str());
    }

    // Opens the window on the test's own backup folder and handles messages briefly, so callers
    // can read the list as soon as they have the window. The sets must be on disk before this
    // call, since the tests take the rows as built from what is there.
    std::unique_ptr<Tfrm_ScanCleanBkup> OpenWindow() {
        RestoreCenterOptions options;
        options.backupFolder = backup_;
        // Counts the request instead of opening the real Recycle Bin. The callback refers to the
        // fixture, which outlives the window a test holds in a local variable.
        options.openRecycleBin = [this] { ++recycleBinOpened_; };
        auto window = std::make_unique<Tfrm_ScanCleanBkup>();
        EXPECT_TRUE(window->CreateCenter(nullptr, options));
        window->ShowModeless();
        skintest::PumpFor(50);
        return window;
    }
    // First-column texts in display order, so comparing the result checks the order of the rows as
    // well as which ones are there.
    static std::vector<std::wstring> ListedNames(Tfrm_ScanCleanBkup& window) {
        std::vector<std::wstring> names;
        auto& list = window.List();
        for (ui::NodeId node = list.First(); node != ui::kNoNode; node = list.NextSibling(node))
            names.push_back(list.NodeText(node, 0));
        return names;
    }
    // Returns type, size and date, columns 1 to 3, of the first row with this name. An unknown
    // name gives an empty vector, so a size of 3 tells that the row was found.
    static std::vector<std::wstring> RowTexts(Tfrm_ScanCleanBkup& window, const std::wstring& name) {
        auto& list = window.List();
        for (ui::NodeId node = list.First(); node != ui::kNoNode; node = list.NextSibling(node))
            if (list.NodeText(node, 0) == name)
                return {list.NodeText(node, 1), list.NodeText(node, 2), list.NodeText(node, 3)};
        return {};
    }
    // Selects the row with a left click on it, as the user does.
    static void ClickRow(Tfrm_ScanCleanBkup& window, const std::wstring& name) {
        auto& list = window.List();
        for (ui::NodeId node = list.First(); node != ui::kNoNode; node = list.NextSibling(node)) {
            // The whole name has to match, including the ".zip" or ".Reg" ending that sets stored
            // as files carry in the list; folder sets show none.
            if (list.NodeText(node, 0) != name) continue;
            const RECT row = list.NodeRect(node);
            skintest::ClickClient(list.hwnd(), row.left + 40, (row.top + row.bottom) / 2);
            return;
        }
        ADD_FAILURE() << "no row named " << WideToUtf8(name);
    }
    // Tests read the recorded boxes and the list right after this call, so they count on the
    // command and its message boxes being finished when it returns.
    static void Click(Tfrm_ScanCleanBkup& window, int command) {
        skintest::ClickClient(window.CommandButton(command), 10, 8);
    }

    TempDir temp_;
    std::wstring backup_;
    std::wstring programs_;
    int recycleBinOpened_ = 0;
};

// Noon keeps the calendar date the same after conversion to a local time up to eleven hours away
// from UTC.
FILETIME Utc(WORD year, WORD month, WORD day) {
    SYSTEMTIME st{};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    st.wHour = 12;
    FILETIME ft{};
    ::SystemTimeToFileTime(&st, &ft);
    return ft;
}

// Changes the last-write time only; the two null pointers leave the creation and access times as
// they are. The right to write attributes is enough for this, and the backup flag would allow a
// folder to be opened as well.
void SetWriteTime(const std::wstring& path, const FILETIME& time) {
    UniqueFile file(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(file) << WideToUtf8(path);
    ASSERT_TRUE(::SetFileTime(file.get(), nullptr, nullptr, &time));
}

TEST_F(RestoreCenterTest, ListsEverySetWithItsTypeTotalSizeAndNewestDate) {
    // Alpha: a folder set with a registration file; Beta: a zip set with its
    // ".Reg" (one row); Gamma: a registration file alone; Delta: a folder whose
    // ".Info" is missing (not a set).
    auto alpha = MakeFiles(L"Alpha", 1);
    const std::wstring alphaSet = L"Alpha (1-2-2021 10-00-00 AM)";
    const std::wstring alphaFolder = MakeFolderSet(alphaSet, alpha, MakeKey(L"Alpha"));
    MakeZipSet(L"Beta (1-2-2021 10-00-00 AM)", MakeFiles(L"Beta", 2), MakeKey(L"Beta"));
    MakeZipSet(L"Gamma (1-2-2021 10-00-00 AM)", {}, MakeKey(L"Gamma"));
    WriteBytes(backup_ + L"Delta (1-2-2021)\\stray.txt", "x");

    // The expected size covers the whole set: the ".Info" and ".Reg" files measured on disk plus
    // the program files, whose originals were moved away and are counted from the map.
    uint64_t alphaBytes = 0;
    for (const auto& name : {alphaSet + L".Info", alphaSet + L".Reg"}) alphaBytes += FileSizeOf(alphaFolder + name);
    for (const auto& [path, bytes] : alpha) alphaBytes += bytes.size();
    // The date column shows the newest file of the set, not the first one met.
    WIN32_FIND_DATAW fd;
    UniqueFind find(::FindFirstFileW((alphaFolder + L"*").c_str(), &fd));
    ASSERT_TRUE(find);
    // The stored names are not known here, so the folder is walked to give each file the 2019
    // date. Only the ".Reg" is then moved to 2023, and a date taken from another file would show
    // the wrong year.
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            SetWriteTime(alphaFolder + fd.cFileName, Utc(2019, 3, 4));
    } while (::FindNextFileW(find.get(), &fd));
    find.reset();
    SetWriteTime(alphaFolder + alphaSet + L".Reg", Utc(2023, 6, 7));
    // The zip and the ".Reg" of the same name share one row, so its size is the sum of both files.
    const uint64_t betaBytes = FileSizeOf(backup_ + L"Beta (1-2-2021 10-00-00 AM).zip") +
                               FileSizeOf(backup_ + L"Beta (1-2-2021 10-00-00 AM).Reg");

    auto window = OpenWindow();
    // The rows come out as the registration file alone, then the zip, then the folder, the reverse
    // of the order in which the sets were made. Comparing the whole vector also proves that Delta
    // is not listed.
    EXPECT_EQ(ListedNames(*window), (std::vector<std::wstring>{L"Gamma (1-2-2021 10-00-00 AM).Reg",
                                                               L"Beta (1-2-2021 10-00-00 AM).zip", alphaSet}));
    const auto alphaRow = RowTexts(*window, alphaSet);
    // Fatal, because the columns are indexed next and a missing row gives an empty vector.
    ASSERT_EQ(alphaRow.size(), 3u);
    EXPECT_EQ(alphaRow[0], L"Folder backup");
    EXPECT_EQ(alphaRow[1], FormatSize(static_cast<double>(alphaBytes)));
    EXPECT_NE(alphaRow[2].find(L"2023"), std::wstring::npos) << WideToUtf8(alphaRow[2]);
    EXPECT_EQ(alphaRow[2], BackupSetDateText(Utc(2023, 6, 7)));
    const auto betaRow = RowTexts(*window, L"Beta (1-2-2021 10-00-00 AM).zip");
    ASSERT_EQ(betaRow.size(), 3u);
    EXPECT_EQ(betaRow[0], L"Zip backup");
    EXPECT_EQ(betaRow[1], FormatSize(static_cast<double>(betaBytes)));
    EXPECT_FALSE(betaRow[2].empty());
    EXPECT_EQ(RowTexts(*window, L"Gamma (1-2-2021 10-00-00 AM).Reg")[0], L"Registry backup");

    // The columns and the texts around the list, as the window shows them.
    auto& list = window->List();
    ASSERT_EQ(list.ColumnCount(), 4);
    EXPECT_EQ(list.Column(0).caption, L"Backup");
    EXPECT_EQ(list.Column(0).width, 230);
    EXPECT_EQ(list.Column(1).caption, L"Type");
    EXPECT_EQ(list.Column(2).caption, L"Size");
    EXPECT_EQ(window->Text(), L"Restore Center");
    wchar_t caption[64] = {};
    ::GetWindowTextW(window->CommandButton(kRcSpecifiedRestore), caption, 64);
    EXPECT_STREQ(caption, L"Specified Restore");
}

TEST_F(RestoreCenterTest, RestoreOfAFolderSetAsksThenPutsFilesAndValuesBackAndTheSetLeavesTheList) {
    auto files = MakeFiles(L"Alpha", 3);
    const std::wstring set = L"Alpha (1-2-2021 10-00-00 AM)";
    const std::wstring folder = MakeFolderSet(set, files, MakeKey(L"Alpha"));
    // The readme exists again (the program was reinstalled): the replace question comes.
    const std::wstring readme = programs_ + L"\\Alpha\\readme.txt";
    // Written after the set was made, which moved the original away. The content differs from the
    // stored one, so the byte check after the restore shows that "Yes" really replaced it.
    WriteBytes(readme, "a newer readme");
    auto window = OpenWindow();
    ClickRow(*window, set);
    // Restore works on the selected row, so a click that missed has to stop the test here.
    ASSERT_TRUE(window->SelectedRow());

    // The first answer is for the confirmation, the second for the replace question. A third box
    // would be closed and recorded, and the count below would fail.
    BoxAnswerer answers({L"Ok ", L"&Yes"});
    Click(*window, kRcRestore);

    ASSERT_EQ(answers.Texts().size(), 2u);
    // The question names the program alone: the date part of the set name "Alpha (1-2-2021
    // 10-00-00 AM)" does not appear in it.
    EXPECT_EQ(answers.Texts()[0], L"Sure you want to restore all files and registry information for program\r\n"
                                  L"\"Alpha\" that was uninstalled by Zedev Ezorizizava?");
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the text and leaves the rest of the question open.
    EXPECT_EQ(answers.Texts()[1].rfind(L"The destination folder already contains a file(folder) named \"readme.txt\".",
                                       0),
              0u)
        << WideToUtf8(answers.Texts()[1]);
    for (const auto& [path, bytes] : files) EXPECT_TRUE(HoldsBytes(path, bytes));
    ExpectKeyBack(L"Alpha");
    EXPECT_TRUE(window->LastOutcome().Complete());
    EXPECT_FALSE(PathExists(ExcludeTrailingBackslash(folder))) << "the emptied set folder is removed";
    EXPECT_TRUE(ListedNames(*window).empty()) << "the list is rebuilt after the restore";
}

TEST_F(RestoreCenterTest, RestoreOfAZipSetExtractsEveryEntryAndImportsItsRegistrationFile) {
    auto files = MakeFiles(L"Beta", 4);
    const std::wstring set = L"Beta (1-2-2021 10-00-00 AM)";
    MakeZipSet(set, files, MakeKey(L"Beta"));
    // A second set that has to survive: with it the rebuilt list is not empty, and a restore that
    // cleared more than the chosen set would show.
    MakeZipSet(L"Other (1-1-2020 9-00-00 AM)", {}, MakeKey(L"Other"));
    // Proves that the originals are gone, so finding them later can only be the restore's work.
    for (const auto& [path, bytes] : files) ASSERT_FALSE(FileExists(path));
    auto window = OpenWindow();
    ClickRow(*window, set + L".zip");

    BoxAnswerer answers({L"Ok "});
    Click(*window, kRcRestore);

    EXPECT_EQ(answers.Texts().size(), 1u) << "no question but the confirmation";
    for (const auto& [path, bytes] : files) EXPECT_TRUE(HoldsBytes(path, bytes));
    ExpectKeyBack(L"Beta");
    EXPECT_FALSE(FileExists(backup_ + set + L".zip"));
    EXPECT_FALSE(FileExists(backup_ + set + L".Reg"));
    EXPECT_EQ(ListedNames(*window), (std::vector<std::wstring>{L"Other (1-1-2020 9-00-00 AM).Reg"}));
}

TEST_F(RestoreCenterTest, CancelInTheProgressWindowStopsTheFilesButTheRegistryStillComesBackAndTheSetStays) {
    std::map<std::wstring, std::string> files;
    // The map sorts by path, so files.begin() is file0.dat, which is also the first line in the
    // set's ".Info" list. The seed i gives each of the 40 files its own content.
    for (int i = 0; i < 40; ++i) files[programs_ + L"\\Slow\\file" + std::to_wstring(i) + L".dat"] = Pattern(500, i);
    for (const auto& [path, bytes] : files) WriteBytes(path, bytes);
    const std::wstring set = L"Slow (1-2-2021 10-00-00 AM)";
    MakeFolderSet(set, files, MakeKey(L"Slow"));
    // One file exists again, so the restore asks before it changes anything;
    // while that question is up the user presses Cancel in the progress window.
    const std::wstring again = files.begin()->first;
    WriteBytes(again, "reinstalled");
    auto window = OpenWindow();
    ClickRow(*window, set);

    BoxAnswerer answers({L"Ok ", L"&Yes"});
    bool cancelled = false;
    // Runs for both boxes, inside the box's loop and before its button is clicked. The prefix
    // check passes over the confirmation; at the replace question Cancel is pressed first and
    // "&Yes" only after this returns, so the stop is asked for while the restore still waits for
    // its answer.
    answers.beforeAnswer = [&](const std::wstring& text) {
        if (text.rfind(L"The destination folder", 0) != 0) return;
        HWND progress = ::FindWindowW(L"KestrelProgressWindow", nullptr);
        // Without a progress window or a Cancel button the flag stays false, and the test fails on
        // that check with a clear reason instead of on the outcome.
        HWND cancel = progress ? ::FindWindowExW(progress, nullptr, L"KestrelFlatButton", L"Cancel") : nullptr;
        if (!cancel) return;
        skintest::ClickClient(cancel, 10, 10);
        cancelled = true;
    };
    Click(*window, kRcRestore);

    ASSERT_TRUE(cancelled) << "the progress window was up during the question";
    EXPECT_TRUE(window->LastOutcome().stopped);
    // A stopped restore must have left at least one of the 40 files undone, which is also why the
    // set stays in the list.
    EXPECT_LT(window->LastOutcome().restored, files.size());
    ExpectKeyBack(L"Slow");
    EXPECT_EQ(ListedNames(*window), (std::vector<std::wstring>{set})) << "what is left stays listed";
}

TEST_F(RestoreCenterTest, AnItemMissingFromTheSetIsNamedInOneMessageAndTheSetIsKept) {
    auto files = MakeFiles(L"Gone", 5);
    const std::wstring set = L"Gone (1-2-2021 10-00-00 AM)";
    const std::wstring folder = MakeFolderSet(set, files, L"");
    // Someone deleted one stored file from the set folder.
    const std::wstring lost = programs_ + L"\\Gone\\readme.txt";
    // The file is stored under its own name because no other file of this set is called
    // readme.txt. The fatal check would catch a different stored name.
    ASSERT_TRUE(::DeleteFileW((folder + L"readme.txt").c_str()));
    auto window = OpenWindow();
    ClickRow(*window, set);

    BoxAnswerer answers({L"Ok ", L"Ok "});
    Click(*window, kRcRestore);

    ASSERT_EQ(answers.Texts().size(), 2u) << "the confirmation, then one result message";
    const std::wstring& result = answers.Texts()[1];
    // The message has to give the path where the file belonged, not its name inside the set
    // folder.
    EXPECT_NE(result.find(lost), std::wstring::npos) << WideToUtf8(result);
    EXPECT_NE(result.find(L"Missing from the backup"), std::wstring::npos) << WideToUtf8(result);
    EXPECT_NE(result.find(L"The backup was kept"), std::wstring::npos) << WideToUtf8(result);
    for (const auto& [path, bytes] : files)
        if (path != lost) EXPECT_TRUE(HoldsBytes(path, bytes));
    EXPECT_EQ(ListedNames(*window), (std::vector<std::wstring>{set})) << "the set stays listed";
}

TEST_F(RestoreCenterTest, ASetDeletedWhileTheWindowIsOpenIsSaidPlainlyAndAnEmptyListOffersTheRecycleBin) {
    const std::wstring set = L"Alpha (1-2-2021 10-00-00 AM)";
    const std::wstring folder = MakeFolderSet(set, MakeFiles(L"Alpha", 6), MakeKey(L"Alpha"));
    auto window = OpenWindow();
    ClickRow(*window, set);
    // Deleted behind the window's back after the row was selected, so the list still shows a set
    // that no longer exists when Restore is clicked.
    ASSERT_TRUE(DeleteFolderTree(ExcludeTrailingBackslash(folder)));

    {
        // Each answerer lives in its own block, so the next one is never polling for the same
        // boxes at the same time.
        BoxAnswerer answers({L"Ok ", L"Ok "});
        Click(*window, kRcRestore);
        ASSERT_EQ(answers.Texts().size(), 2u);
        EXPECT_NE(answers.Texts()[1].find(L"is no longer in the backup folder"), std::wstring::npos)
            << WideToUtf8(answers.Texts()[1]);
        // The vanished set also leaves the list, and the next block relies on that: the same
        // button on an empty list asks about the Recycle Bin instead.
        EXPECT_TRUE(ListedNames(*window).empty());
    }
    {
        // This box is answered with "No" and must not reach the callback that counts openings.
        BoxAnswerer answers({L"No"});
        Click(*window, kRcRestore);
        ASSERT_EQ(answers.Texts().size(), 1u);
        EXPECT_EQ(answers.Texts()[0], L"Can not find any backups by " + ActiveIdentity().ProductName +
                                          L", do you want to restore files from Recycler?");
        EXPECT_EQ(recycleBinOpened_, 0) << "No opens nothing";
    }
}

TEST_F(RestoreCenterTest, RemoveAsksFirstThenDeletesTheSetAndItLeavesTheListAtOnce) {
    const std::wstring alpha = L"Alpha (1-2-2021 10-00-00 AM)";
    const std::wstring folder = MakeFolderSet(alpha, MakeFiles(L"Alpha", 7), MakeKey(L"Alpha"));
    MakeZipSet(L"Beta (1-2-2021 10-00-00 AM)", MakeFiles(L"Beta", 8), MakeKey(L"Beta"));
    auto window = OpenWindow();
    {
        BoxAnswerer answers({L"Ok "});
        Click(*window, kRcRemove);   // nothing selected yet
        ASSERT_EQ(answers.Texts().size(), 1u);
        EXPECT_EQ(answers.Texts()[0], L"Please firstly select some backups before you can remove them!");
    }
    // This one selection serves both blocks below: after Cancel the row has to stay selected, or
    // the second Remove would ask for a selection again.
    ClickRow(*window, alpha);
    {
        BoxAnswerer answers({L"Cancel"});
        Click(*window, kRcRemove);
        EXPECT_TRUE(DirectoryExists(ExcludeTrailingBackslash(folder))) << "Cancel keeps the set";
    }
    {
        // A single planned answer: the removal is confirmed once and reports nothing when all went
        // well.
        BoxAnswerer answers({L"Ok "});
        Click(*window, kRcRemove);
        ASSERT_EQ(answers.Texts().size(), 1u);
        EXPECT_EQ(answers.Texts()[0], L"Sure you want to remove these backup information? After removing,\r\n"
                                      L"you won't be able to recover the files(folders) from here.\r\n\r\nContinue?");
    }
    EXPECT_FALSE(PathExists(ExcludeTrailingBackslash(folder)));
    EXPECT_EQ(ListedNames(*window), (std::vector<std::wstring>{L"Beta (1-2-2021 10-00-00 AM).zip"}));
}

TEST_F(RestoreCenterTest, ARemovalThatCannotDeleteAFileInUseSaysSo) {
    const std::wstring set = L"Held (1-2-2021 10-00-00 AM)";
    const std::wstring folder = MakeFolderSet(set, MakeFiles(L"Held", 12), L"");
    // Another program holds one stored file open, sharing nothing.
    const std::wstring held = folder + L"readme.txt";
    // A share mode of 0 makes other attempts to open or delete the file fail as long as this
    // handle is open, so it has to stay open until the click on Remove has returned.
    UniqueFile holder(::CreateFileW(held.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder);
    auto window = OpenWindow();
    ClickRow(*window, set);

    BoxAnswerer answers({L"Ok ", L"Ok "});
    Click(*window, kRcRemove);

    ASSERT_EQ(answers.Texts().size(), 2u) << "the question, then what went wrong";
    EXPECT_NE(answers.Texts()[1].find(L"\"" + set + L"\" could not be removed completely"), std::wstring::npos)
        << WideToUtf8(answers.Texts()[1]);
    EXPECT_TRUE(FileExists(held));
    holder.reset();
}

TEST_F(RestoreCenterTest, ContextMenuRemoveBackupWorksOnTheRowRightClicked) {
    MakeZipSet(L"Alpha (1-2-2021 10-00-00 AM)", MakeFiles(L"Alpha", 9), MakeKey(L"Alpha"));
    MakeZipSet(L"Beta (1-2-2021 10-00-00 AM)", MakeFiles(L"Beta", 10), MakeKey(L"Beta"));
    auto window = OpenWindow();
    auto& list = window->List();
    // The second row is used on purpose: a menu that acted on the first row would delete Beta, and
    // the checks at the end would show it.
    const ui::NodeId alpha = list.NextSibling(list.First());
    ASSERT_EQ(list.NodeText(alpha, 0), L"Alpha (1-2-2021 10-00-00 AM).zip");
    const RECT row = list.NodeRect(alpha);
    // Mouse button messages take client coordinates while WM_CONTEXTMENU takes screen coordinates,
    // so the same point is kept in both forms.
    const POINT client{row.left + 30, (row.top + row.bottom) / 2};
    POINT screen = client;
    ::ClientToScreen(list.hwnd(), &screen);

    // No row is clicked with the left button in this test; the right click alone has to choose the
    // row.
    BoxAnswerer answers({L"Ok "});
    // The menu runs its own loop: pick its second item ("Remove Backup") by keys.
    skintest::Later pick(300, [] {
        // "#32768" is the system's window class for popup menus. The first Down highlights the
        // first item, the second Down the second, and Return picks it.
        HWND menu = ::FindWindowW(L"#32768", nullptr);
        if (!menu) return;
        for (UINT key : {VK_DOWN, VK_DOWN, VK_RETURN}) ::PostMessageW(menu, WM_KEYDOWN, key, 0);
    });
    // Closes the menu if the keys did not, since the test would otherwise wait in the menu's loop.
    // Both delayed actions have to be set up before the messages below, which open the menu.
    skintest::Later safety(3000, [] { ::EndMenu(); });
    ::SendMessageW(list.hwnd(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(client.x, client.y));
    ::SendMessageW(list.hwnd(), WM_RBUTTONUP, 0, MAKELPARAM(client.x, client.y));
    ::SendMessageW(list.hwnd(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list.hwnd()), MAKELPARAM(screen.x, screen.y));
    // Gives a command that the menu posted time to run, together with its question, before the
    // results are checked.
    skintest::PumpFor(200);

    ASSERT_EQ(answers.Texts().size(), 1u) << "the remove question";
    EXPECT_FALSE(FileExists(backup_ + L"Alpha (1-2-2021 10-00-00 AM).zip"));
    EXPECT_FALSE(FileExists(backup_ + L"Alpha (1-2-2021 10-00-00 AM).Reg"));
    EXPECT_TRUE(FileExists(backup_ + L"Beta (1-2-2021 10-00-00 AM).zip"));
    EXPECT_EQ(ListedNames(*window), (std::vector<std::wstring>{L"Beta (1-2-2021 10-00-00 AM).zip"}));
}

TEST_F(RestoreCenterTest, SpecifiedRestoreRestoresTheChosenListAndLeavesTheCurrentFolderAlone) {
    auto files = MakeFiles(L"Picked", 11);
    const std::wstring set = L"Picked (1-2-2021 10-00-00 AM)";
    const std::wstring folder = MakeFolderSet(set, files, L"");
    const std::wstring info = folder + set + L".Info";
    const std::wstring here = temp_.path();
    // The current folder belongs to the whole process and the open-file dialog can change it while
    // browsing. A known starting value makes such a change visible at the end.
    ASSERT_TRUE(::SetCurrentDirectoryW(here.c_str()));
    auto window = OpenWindow();

    bool dialogSeen = false;
    // The open-file dialog runs its own loop: browse into the set folder (the
    // dialog follows with the current folder), then type the file name and Open.
    auto type = [](const std::wstring& text) {
        // "#32770" is the system's window class for dialogs. Without one the function returns
        // false, which leaves dialogSeen unset and fails the test.
        HWND dialog = ::FindWindowW(L"#32770", nullptr);
        if (!dialog) return false;
        HWND name = ::GetDlgItem(dialog, 0x47C);   // the file name box
        // Used when the dialog has no control with the first id.
        if (!name) name = ::GetDlgItem(dialog, 0x480);
        ::SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
        ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDOK)));
        return true;
    };
    skintest::Later browse(600, [&] { dialogSeen = type(ExcludeTrailingBackslash(folder)); });
    // The bare file name is resolved against the folder the first step browsed to, so this step
    // must come later, once the dialog has followed.
    skintest::Later choose(1400, [&] { type(set + L".Info"); });
    // No answers are planned: a box that comes up is closed and recorded, and the check for empty
    // texts then fails instead of the test hanging.
    BoxAnswerer answers({});
    Click(*window, kRcSpecifiedRestore);

    ASSERT_TRUE(dialogSeen);
    for (const auto& [path, bytes] : files) EXPECT_TRUE(HoldsBytes(path, bytes));
    EXPECT_TRUE(answers.Texts().empty()) << "all came back: no message";
    wchar_t current[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, current);
    EXPECT_TRUE(EqualsNoCase(ExcludeTrailingBackslash(current), here)) << WideToUtf8(current);
    EXPECT_TRUE(ListedNames(*window).empty()) << "the list is rebuilt after this restore too";
}

TEST_F(RestoreCenterTest, OpenedAsTheMainWindowOpensItTheListIsBuiltOnShowAndReturnCloses) {
    MakeZipSet(L"Alpha (1-1-2021)", {}, MakeKey(L"Alpha"));
    RestoreCenterOptions options;
    options.backupFolder = backup_;
    size_t rowsSeen = 0;
    bool returned = false;
    skintest::Later press(300, [&] {
        HWND hwnd = ::FindWindowW(kRestoreCenterClass, nullptr);
        auto* window = dynamic_cast<Tfrm_ScanCleanBkup*>(ui::Window::FromHandle(hwnd));
        if (!window) return;
        // Read before Return is clicked, because the window is freed when it closes and the
        // pointer must not be used after that.
        rowsSeen = window->Rows().size();
        skintest::ClickClient(window->CommandButton(kRcReturn), 10, 8);
        returned = true;
    });
    // Closes the window if the first action did not find it or its button, so that Open still
    // returns and the test can report the failure.
    skintest::Later safety(5000, [] {
        if (HWND hwnd = ::FindWindowW(kRestoreCenterClass, nullptr)) ::PostMessageW(hwnd, WM_CLOSE, 0, 0);
    });
    // Does not return until the window is closed, so the looking and clicking is done by the
    // delayed actions set up above.
    Tfrm_ScanCleanBkup::Open(nullptr, options);
    EXPECT_TRUE(returned);
    EXPECT_EQ(rowsSeen, 1u);
    EXPECT_FALSE(::FindWindowW(kRestoreCenterClass, nullptr)) << "the window is freed when it closes";
}

TEST_F(RestoreCenterTest, TypingInTheListSelectsTheFirstRowThatStartsWithTheText) {
    // The first five characters name the registry key: "Alpha", "Beta " with its space, and
    // "Bravo". They only need to differ from one another.
    for (const wchar_t* name : {L"Alpha (1-1-2021)", L"Beta (1-1-2021)", L"Bravo (1-1-2021)"})
        MakeZipSet(name, {}, MakeKey(std::wstring(name).substr(0, 5)));
    auto window = OpenWindow();
    auto& list = window->List();
    list.Focus();
    // After "B" both Beta and Bravo fit; the "E" leaves only Beta. So the letters have to be
    // collected into one text, and the match must ignore case.
    for (wchar_t c : std::wstring(L"BE")) ::SendMessageW(list.hwnd(), WM_CHAR, c, 0);
    ASSERT_TRUE(window->SelectedRow());
    EXPECT_EQ(window->SelectedRow()->name, L"Beta (1-1-2021).Reg");
}

}  // namespace
