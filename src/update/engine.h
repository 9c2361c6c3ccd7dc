#pragma once
// The update engine: checks the signed remote manifest against the local
// "UpdateInfo.ini", downloads the needed items with resume, verifies each one
// (size and SHA-256) and only then puts it in place, keeping the old file as
// ".oldbak" and putting everything back when any file of the item fails.
// Synchronous steps for the console and the tests, threads for the windows.
#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/http_client.h"
#include "update/manifest.h"

namespace kestrel::update {

// Sent to NotifyWindow with the run state as wParam and the context as lParam.
inline constexpr UINT kUpdateNotifyMessage = 5155;

enum RunStateValue : uint8_t {
    RunIdle = 0, RunChecking = 1, RunAvailable = 2, RunUpdating = 3, RunFinished = 4, RunStopped = 5,
};

inline constexpr int kErrorManifestDownload = 1024;   // the manifest could not be fetched
inline constexpr int kErrorManifestUnverified = 1025; // no key, no signature or a bad one

// Where and how the engine works; the programs pass the real values, tests their own.
struct UpdateEnvironment {
    std::wstring programFolder;      // with trailing "\"
    std::string publicKeyPem;        // the build's update key
    std::wstring siteUrl;            // base address when the manifest names none
    HttpOptions http;                // `stop` is set by the context
    bool runPrograms = true;         // registration, services and NeedExecute (off in the console's check)
};

struct tAG_TotalUpdateInfo {
    std::atomic<uint8_t> RunState{RunIdle};
    std::wstring TotalVersion;
    HWND NotifyWindow = nullptr;
    int ErrorCode = 0;
    std::vector<std::wstring> UpdateUrls;
    std::vector<std::wstring> Descriptions;
    ItemList Items;

    // Beyond the classic fields.
    std::wstring LocalTotalVersion;
    bool Verified = false;               // the manifest's signature was checked and valid
    std::wstring Verification;           // what the check found, in words
    UpdateEnvironment Environment;
    // Called with the run state where the message would be sent; when empty
    // the message goes to NotifyWindow (SendMessage: it blocks until handled).
    std::function<void(uint8_t state)> Notify;

    std::atomic<bool> Stop{false};
    std::atomic<bool> WorkerRunning{false};
    std::thread Worker;
};

std::unique_ptr<tAG_TotalUpdateInfo> InitUpdateContext(UpdateEnvironment environment, HWND notifyWindow = nullptr);

// The whole check on the calling thread: manifest and signature fetched and
// verified, parsed, needed items chosen; ends with the notification.
void CheckForUpdates(tAG_TotalUpdateInfo& context, const std::wstring& localManifest, const std::wstring& url);
// Keeps the needed items (after the manifest was parsed into the context).
void SelectNeededItems(tAG_TotalUpdateInfo& context, const std::wstring& localManifest);
// The update run on the calling thread (TCheckToUpdate's work).
void RunUpdates(tAG_TotalUpdateInfo& context, const std::wstring& localManifest);

// Puts one downloaded, verified item in place (T + ".hlf" holds it).
bool ApplyItem(tAG_TotalUpdateInfo& context, tAG_UpdateData& item);

// The same on a worker thread. False when a worker is still running.
bool StartUpdateCheck(tAG_TotalUpdateInfo& context, const std::wstring& localManifest, const std::wstring& url);
bool StartUpdateRun(tAG_TotalUpdateInfo& context, const std::wstring& localManifest);
// Sets the stop flag and state 5; the worker ends after its current chunk.
void StopUpdate(tAG_TotalUpdateInfo& context, DWORD milliseconds);
// Stops, waits for the worker (calling `whileWaiting` meanwhile, where a
// window pumps its messages: the worker may be sending it one) and frees.
void FreeUpdateContext(std::unique_ptr<tAG_TotalUpdateInfo>& context, DWORD milliseconds,
                       const std::function<void()>& whileWaiting = {});

// The text of an item state ("Not Updated", "Downloading", ...).
const wchar_t* ItemStateText(uint8_t state);

}  // namespace kestrel::update
