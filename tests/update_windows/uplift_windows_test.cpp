// Uplift's windows driven by real messages under Xvfb, against the tests' own
// HTTP server (a Unix program, started through Wine) and manifests signed by
// openssl: the checking window's result texts and OK, the list of needed
// items with their boxes, the Warm Prompt with nothing ticked, a run of the
// ticked items only, the closing texts, Stop and closing in mid-download.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core/settings.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/text.h"
#include "skin/balloon.h"
#include "test_support.h"
#include "../update/unix_peer.h"
#include "ui/window.h"
#include "update/windows/uplift_windows.h"

namespace kestrel::update {
namespace {

using test::FileBytes;
using test::TempDir;
using test::WriteBytes;

using updtest::StartUnix;
using updtest::UnixPath;
using updtest::WaitForFile;

// Hashes the raw bytes with SHA-256 and returns lower-case hex as narrow text, ready to be joined
// into the manifest.
std::string Hex(const std::string& data) { return WideToUtf8(HexLower(HashBytes(HashKind::Sha256, data.data(), data.size()))); }

// One manifest item together with the bytes the server hands out for it. The name is used twice,
// as a value under [UpdateItems] and as the heading of the item's own section, so names must
// differ within one manifest.
struct Served {
    std::string name;       // section
    std::string file;       // below www\files
    std::string data;
    // A non-empty value goes into the manifest unchecked. Sixty-four letters 'a' look like a
    // SHA-256 but do not match the data, while the declared size stays right, so only the hash
    // check can fail.
    std::string declaredSha;   // empty: the right one
};

// Each test gets its own temporary folder and its own server process. SetUp must have filled base
// before Manifest is called, because both the download address and the returned manifest address
// are built from it.
class UpliftWindows : public testing::Test {
protected:
    TempDir dir;
    std::wstring www = dir / L"www";
    // Ends in a backslash because the tests append relative paths such as bin\core.dat directly.
    std::wstring app = dir.path() + L"\\App\\";
    std::wstring stopFile = dir / L"server.stop";
    std::string base;

    void SetUp() override {
        ASSERT_FALSE(UnixPath(dir.path()).empty()) << "needs Wine's Unix paths";
        CreateFolderTree(www + L"\\files");
        std::string script = UnixPath(test::SourceDir() + L"\\tests\\e2e\\update_server.py");
        ASSERT_TRUE(StartUnix(L"Z:\\usr\\bin\\python3",
                              script + " " + UnixPath(www) + " --port-file " + UnixPath(dir / L"port") + " --log " +
                                  UnixPath(dir / L"server.log") + " --stop-file " + UnixPath(stopFile) +
                                  " --lifetime 300"));
        // The server reports its port through this file. The file can exist before its content is
        // complete, hence the short pause before it is read into base.
        ASSERT_TRUE(WaitForFile(dir / L"port"));
        Sleep(100);
        base = "http://127.0.0.1:" + FileBytes(dir / L"port");
        // The installed state every test starts from: an old core.dat and an ini without a [core]
        // section, so no version is recorded for that item. Ver is what the list title shows
        // later.
        WriteBytes(app + L"bin\\core.dat", "core 1.0");
        WriteBytes(app + L"UpdateInfo.ini", "[Common Version]\r\nTotalVersion=1.0\r\n[Version]\r\nVer=2.0.0.7\r\n");
    }
    void TearDown() override {
        WriteBytes(stopFile, "stop");
        Sleep(300);   // the server sees the file and lets go of the folder
    }

    // Writes, serves and signs a manifest; returns its address.
    std::wstring Manifest(const std::string& name, const std::vector<Served>& items, const std::string& prefix = "") {
        // The prefix enters only the download address. With "/_trickle=200" the items come from
        // base/_trickle=200/files/, while the manifest and its signature are still fetched without
        // it.
        std::string text = "[Common Version]\r\nTotalVersion=1.1\r\n[UpdateUrl]\r\nu=";
        text += base;
        text += prefix;
        text += "/files/\r\n[UpdateItems]\r\n";
        for (size_t i = 0; i < items.size(); ++i) {
            text += "i";
            text += std::to_string(i);
            text += "=";
            text += items[i].name;
            text += "\r\n";
        }
        for (const Served& s : items) {
            WriteBytes(www + L"\\files\\" + Utf8ToWide(s.file), s.data);
            text += "[" + s.name + "]\r\nVersion=1.1\r\nItemPath=" + s.file + "\r\nSavePath=bin\\" + s.file +
                    "\r\nItemSize=" + std::to_string(s.data.size()) + "\r\nSHA256=" +
                    (s.declaredSha.empty() ? Hex(s.data) : s.declaredSha) + "\r\n";
        }
        std::wstring file = www + L"\\" + Utf8ToWide(name);
        // The signature covers the exact bytes of this file, so it must be complete before openssl
        // starts and must not change afterwards.
        WriteBytes(file, text);
        std::string key = UnixPath(test::SourceDir() + L"\\tests\\update\\keys\\test_private.pem");
        EXPECT_TRUE(StartUnix(L"Z:\\usr\\bin\\openssl",
                              "dgst -sha256 -sign " + key + " -out " + UnixPath(file + L".sig.tmp") + " " + UnixPath(file)));
        // StartUnix does not wait for openssl to finish, so the output file is polled for. These
        // checks are EXPECT because gtest's ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(WaitForFile(file + L".sig.tmp"));
        Sleep(200);   // openssl may still be writing
        // The signature gets its served name only once it is written, and replacing allows the
        // same manifest name to be signed again.
        MoveFileExW((file + L".sig.tmp").c_str(), (file + L".sig").c_str(), MOVEFILE_REPLACE_EXISTING);
        return Utf8ToWide(base + "/" + name);
    }

    UpliftOptions Options(const std::wstring& url, bool withKey = true) {
        UpliftOptions o;
        o.productName = L"KestrelUninstaller";
        o.programFolder = app;
        o.updateUrl = url;
        o.quitOnClose = false;
        if (withKey) {
            o.environment.publicKeyPem = FileBytes(test::SourceDir() + L"\\tests\\update\\keys\\test_public.pem");
        }
        return o;
    }

    // SendMessageW returns only after the button's click has been handled, so callers can check
    // the direct effects on the next line without pumping messages.
    static void Click(HWND button) { SendMessageW(button, BM_CLICK, 0, 0); }

    // Takes index steps from the first node: 0 gives the first row, 2 the third. An index past the
    // end yields kNoNode.
    static ui::NodeId Row(Tfrm_Update& w, int index) {
        ui::NodeId node = w.List().First();
        while (index-- > 0 && node != ui::kNoNode) node = w.List().NextSibling(node);
        return node;
    }
};

TEST_F(UpliftWindows, UnverifiableManifestShowsTheResultPanelAndOkEnds) {
    std::wstring url = Manifest("UpdateInfo.ini", {{"core", "core.dat", "core 1.1"}});
    // The order matters: the first pass has a signature but no key, the second a key but no
    // signature. Reversed, the deletion would leave the keyless pass without a signature too.
    for (bool withKey : {false, true}) {
        SCOPED_TRACE(withKey);
        // With the key, the signature file is gone: as untrusted as no key at all.
        if (withKey) DeleteFileW((www + L"\\UpdateInfo.ini.sig").c_str());
        Tfrm_Update window;
        ASSERT_TRUE(window.CreateUpdate(Options(url, withKey)));
        Tfrm_LiveUpdate* checking = Tfrm_LiveUpdate::Current();
        ASSERT_NE(checking, nullptr);
        EXPECT_EQ(checking->Text(), L"KestrelUninstaller Live Update");
        ASSERT_TRUE(ui::PumpUntil([&] { return checking->ResultShown(); }, 20000));
        EXPECT_EQ(checking->ResultText(), kCannotConnectText);
        EXPECT_FALSE(window.Visible());
        EXPECT_EQ(window.Context()->ErrorCode, kErrorManifestUnverified);
        Click(checking->OkButton());
        EXPECT_EQ(window.hwnd(), nullptr) << "OK ends the program";
        EXPECT_EQ(FileBytes(app + L"bin\\core.dat"), "core 1.0");
    }
}

TEST_F(UpliftWindows, UpToDateFolderSaysSo) {
    // File content and recorded item version both match the manifest here. TotalVersion is still
    // 1.0 against the manifest's 1.1, so the answer expected below does not hang on that number.
    WriteBytes(app + L"bin\\core.dat", "core 1.1");
    ini::WriteString(app + L"UpdateInfo.ini", L"core", L"Version", L"1.1");
    std::wstring url = Manifest("UpdateInfo.ini", {{"core", "core.dat", "core 1.1"}});
    Tfrm_Update window;
    ASSERT_TRUE(window.CreateUpdate(Options(url)));
    Tfrm_LiveUpdate* checking = Tfrm_LiveUpdate::Current();
    ASSERT_TRUE(ui::PumpUntil([&] { return checking->ResultShown(); }, 20000));
    EXPECT_EQ(checking->ResultText(), kUpToDateText);
}

TEST_F(UpliftWindows, RunsOnlyTheTickedItemsAndSaysHowItEnded) {
    // The third item carries a false hash but is never ticked, so it must not keep the run from
    // ending with the all-updated text.
    std::wstring url = Manifest("UpdateInfo.ini", {{"core", "core.dat", std::string(300000, 'c')},
                                                   {"extra", "extra.dat", "extra 1.1"},
                                                   {"broken", "broken.dat", "broken 1.1", std::string(64, 'a')}});
    Tfrm_Update window;
    ASSERT_TRUE(window.CreateUpdate(Options(url)));
    ASSERT_TRUE(ui::PumpUntil([&] { return window.Visible(); }, 20000));
    EXPECT_EQ(Tfrm_LiveUpdate::Current(), nullptr);
    EXPECT_EQ(window.Text(), L"KestrelUninstaller Update");
    EXPECT_EQ(window.ListTitle(), L"Update List  (Common Control: 2.0.0.7)");
    // An ASSERT, because the row lookups below rely on three nodes being there.
    ASSERT_EQ(window.List().NodeCount(), 3u);
    EXPECT_EQ(window.List().NodeText(Row(window, 0), 0), L"core.dat");
    EXPECT_EQ(window.StatusText(Row(window, 0)), L"Not Updated");

    // Nothing ticked: the balloon, and nothing starts.
    for (int i = 0; i < 3; ++i) window.List().SetCheckState(Row(window, i), ui::CheckState::Unchecked);
    Click(window.UpdateButton());
    ASSERT_NE(skin::CurrentBalloon(), nullptr);
    EXPECT_EQ(skin::CurrentBalloon()->Title(), L"Warm Prompt");
    EXPECT_EQ(skin::CurrentBalloon()->Body(), kNothingTickedText);
    EXPECT_EQ(window.Context()->RunState.load(), RunAvailable);

    // Core alone: every ticked item updated, the unticked ones untouched.
    window.List().SetCheckState(Row(window, 0), ui::CheckState::Checked);
    Click(window.UpdateButton());
    EXPECT_EQ(window.UpdateButtonCaption(), L"Stop");
    ASSERT_TRUE(ui::PumpUntil([&] { return window.StatusCaption() == L"Finished"; }, 30000));
    EXPECT_EQ(window.ProgressText(), kAllUpdatedText);
    EXPECT_EQ(window.StatusText(Row(window, 0)), L"Updated");
    EXPECT_EQ(window.StatusText(Row(window, 1)), L"Not Updated");
    EXPECT_FALSE(IsWindowEnabled(window.UpdateButton()));
    EXPECT_EQ(FileBytes(app + L"bin\\core.dat"), std::string(300000, 'c'));
    // The replaced file is kept beside the new one under .oldbak.
    EXPECT_EQ(FileBytes(app + L"bin\\core.dat.oldbak"), "core 1.0");
    EXPECT_FALSE(FileExists(app + L"bin\\extra.dat"));
}

TEST_F(UpliftWindows, AFailedTickedItemGivesThePartlyText) {
    std::wstring url = Manifest("UpdateInfo.ini", {{"core", "core.dat", "core 1.1"},
                                                   {"broken", "broken.dat", "broken 1.1", std::string(64, 'a')}});
    Tfrm_Update window;
    ASSERT_TRUE(window.CreateUpdate(Options(url)));
    ASSERT_TRUE(ui::PumpUntil([&] { return window.Visible(); }, 20000));
    // No box is touched first: the rows start out ticked, so both items run.
    Click(window.UpdateButton());
    ASSERT_TRUE(ui::PumpUntil([&] { return window.StatusCaption() == L"Finished"; }, 30000));
    EXPECT_EQ(window.ProgressText(), kPartlyUpdatedText);
    EXPECT_EQ(window.StatusText(Row(window, 0)), L"Updated");
    // Compares just the 14 characters of "Download Error"; whatever detail follows is left open.
    EXPECT_EQ(window.StatusText(Row(window, 1)).substr(0, 14), L"Download Error");
    EXPECT_FALSE(FileExists(app + L"bin\\broken.dat"));
    EXPECT_FALSE(FileExists(app + L"bin\\broken.dat.hlf"));
}

TEST_F(UpliftWindows, StopAndCloseInMidDownloadLeaveTheVersionUnwritten) {
    // The server trickles: 64 KB every 200 ms, so the run is caught in its download.
    std::wstring url = Manifest("UpdateInfo.ini", {{"core", "core.dat", std::string(4 << 20, 'x')}}, "/_trickle=200");
    // One manifest serves both passes. That works because a broken-off run leaves file and
    // versions as they were, so the second pass finds the item still needed.
    for (bool closeInstead : {false, true}) {
        SCOPED_TRACE(closeInstead);
        Tfrm_Update window;
        ASSERT_TRUE(window.CreateUpdate(Options(url)));
        ASSERT_TRUE(ui::PumpUntil([&] { return window.Visible(); }, 20000));
        Click(window.UpdateButton());
        // Refers into the window's context, so it must not be used after the close branch has run.
        tAG_UpdateData& item = *window.Context()->Items[0].second;
        ASSERT_TRUE(ui::PumpUntil([&] { return item.Received.load() > 0; }, 20000));
        if (closeInstead) {
            Click(window.CloseButton());   // frees the context only after the worker ended
            EXPECT_EQ(window.hwnd(), nullptr);
        } else {
            Click(window.UpdateButton());
            EXPECT_EQ(window.StatusCaption(), L"Update Canceled");
            EXPECT_EQ(window.ProgressText(), kCanceledText);
            // The caption changes at the click, but the worker may still be winding down. RunState
            // and the row text are read only once it has ended.
            ASSERT_TRUE(ui::PumpUntil([&] { return !window.Context()->WorkerRunning.load(); }, 20000));
            EXPECT_EQ(window.Context()->RunState.load(), RunStopped);
            EXPECT_EQ(window.StatusText(window.List().First()).substr(0, 10), L"Downloaded");
        }
        EXPECT_EQ(FileBytes(app + L"bin\\core.dat"), "core 1.0");
        EXPECT_EQ(ini::ReadString(app + L"UpdateInfo.ini", L"Common Version", L"TotalVersion"), L"1.0");
        // An empty result means the [core] version was never written, since SetUp creates no such
        // section.
        EXPECT_EQ(ini::ReadString(app + L"UpdateInfo.ini", L"core", L"Version"), L"");
    }
}

}  // namespace
}  // namespace kestrel::update
