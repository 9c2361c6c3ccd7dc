/*
 * Brings a program folder up to date from a signed manifest. A check fetches and verifies the
 * manifest and cuts its list to the items that need attention; a run then downloads, verifies and
 * places them one by one. Both share one context, which carries the item list from check to run,
 * so the check has to come first. They work on the calling thread or on a single worker thread
 * that refers to the context, which must outlive it. Stopping is cooperative: a flag is set, and
 * the run looks at it between its steps.
 */
#include "update/engine.h"

#include <algorithm>

#include "core/helpers.h"
#include "core/path_policy.h"
#include "core/settings.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"
#include "platform/zip.h"

namespace kestrel::update {

namespace {

// The callback takes precedence over the window, and with neither set nothing is sent. The raw
// context pointer in lParam stays usable because SendMessageW returns only after the window has
// handled the message.
void SendNotification(tAG_TotalUpdateInfo& context, uint8_t state) {
    if (context.Notify) context.Notify(state);
    else if (context.NotifyWindow)
        SendMessageW(context.NotifyWindow, kUpdateNotifyMessage, state, reinterpret_cast<LPARAM>(&context));
}

// Either signal ends the work. RunUpdates overwrites RunState when it begins, so a stop requested
// just before that survives only in the Stop flag, which StartWorker clears for a new run.
bool Stopping(const tAG_TotalUpdateInfo& context) {
    return context.Stop.load() || context.RunState.load() == RunStopped;
}

// ItemDownloadUrl puts its own slash between base and path, so "base/" becomes "base" here. Just
// one slash goes: "base//" becomes "base/".
std::wstring ExcludeOneTrailingSlash(std::wstring text) {
    if (!text.empty() && (text.back() == L'/' || text.back() == L'\\')) text.pop_back();
    return text;
}

// The two indexes close in from both ends and stop where they meet, so "/plugins/a.dll\" gives
// "plugins/a.dll" and a text of slashes alone gives an empty one. An emptied SavePath then lets
// ItemRelativePath fall back to ItemPath.
std::wstring StripSlashes(const std::wstring& text) {
    size_t a = 0, b = text.size();
    while (a < b && (text[a] == L'/' || text[a] == L'\\')) ++a;
    while (b > a && (text[b - 1] == L'/' || text[b - 1] == L'\\')) --b;
    return text.substr(a, b - a);
}

// The items are emptied before the state and the notification go out, so whoever is told of the
// stop finds nothing to run. The nonzero ErrorCode tells this stop from that of a check that found
// nothing to do, where it stays 0.
void FailCheck(tAG_TotalUpdateInfo& context, int error, std::wstring why) {
    context.ErrorCode = error;
    context.Verification = std::move(why);
    context.Items.clear();
    context.RunState = RunStopped;
    SendNotification(context, RunStopped);
}

// A number for temporary names that differs between runs.
std::wstring StampText() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    wchar_t text[32];
    // Gives 17 digits: four for the year, two for each of five fields and three for the
    // milliseconds, which fit the 32 characters with the terminator.
    swprintf(text, 32, L"%04u%02u%02u%02u%02u%02u%03u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
             st.wSecond, st.wMilliseconds);
    return text;
}

// One file's move. The two flags record how far it got, and PlaceAll's rollback undoes just what
// they say was done.
struct Placement {
    std::wstring source;     // the verified new file
    std::wstring target;     // where it goes
    bool hadOld = false;     // target existed and went to target + ".oldbak"
    bool placed = false;
};

// Every file goes in, or none: on the first failure the files placed so far
// are removed and their old copies come back.
bool PlaceAll(std::vector<Placement>& files, std::wstring& why) {
    // Without MOVEFILE_COPY_ALLOWED a file cannot be moved to another volume, so sources have to
    // lie on the target's volume, as the partial file and the staging folder beside it do.
    // Replacing is allowed so that a new .oldbak can take the place of one left by an earlier
    // update.
    constexpr DWORD kMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    bool ok = true;
    for (auto& p : files) {
        if (DirectoryExists(p.target)) {
            why = L"a folder stands where " + p.target + L" goes";
            ok = false;
            break;
        }
        if (!CreateFolderTree(ExtractFileDir(p.target))) {
            why = L"cannot create the folder of " + p.target;
            ok = false;
            break;
        }
        std::wstring backup = p.target + L".oldbak";
        if (FileExists(p.target)) {
            if (!MoveFileExW(p.target.c_str(), backup.c_str(), kMoveFlags)) {
                why = L"cannot keep the old " + p.target + L" (" + std::to_wstring(GetLastError()) + L")";
                ok = false;
                break;
            }
            // Set only once the move has succeeded. Were it set earlier, a failed backup would
            // make the rollback put a stale .oldbak from a previous update over the current file.
            p.hadOld = true;
        }
        if (!MoveFileExW(p.source.c_str(), p.target.c_str(), kMoveFlags)) {
            why = L"cannot place " + p.target + L" (" + std::to_wstring(GetLastError()) + L")";
            ok = false;
            break;
        }
        p.placed = true;
    }
    if (ok) return true;
    // Suppose three files that all had old copies, and a failure while placing the second. The
    // third has no flag set and is left alone, the second has only hadOld and gets its old copy
    // back, and the first is deleted and then restored. A file without a predecessor is just
    // deleted. Folders created on the way stay.
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        if (it->placed) DeleteFileW(it->target.c_str());
        if (it->hadOld)
            MoveFileExW((it->target + L".oldbak").c_str(), it->target.c_str(), kMoveFlags);
    }
    return false;
}

// Unpacks a verified archive into a staging folder beside the target, every
// entry checked to land inside the program folder, then places the files.
bool PlacePacked(const tAG_TotalUpdateInfo& context, tAG_UpdateData& item, const std::wstring& archive) {
    const std::wstring& folder = context.Environment.programFolder;
    std::wstring targetDir = ExtractFileDir(item.TargetPath);
    std::wstring relativeDir;
    std::wstring canonicalFolder = CanonicalPath(ExcludeTrailingBackslash(folder));
    std::wstring canonicalDir = CanonicalPath(targetDir);
    // Entry names count from the item's own folder. With the program folder C:\App and a target in
    // C:\App\plugins, the seven characters of "C:\App\" are cut and "plugins" is left. A target
    // directly in the program folder leaves this empty, and the length test keeps substr from
    // starting past the end, which would throw.
    if (canonicalDir.size() > canonicalFolder.size()) relativeDir = canonicalDir.substr(canonicalFolder.size() + 1);

    ZipReader reader;
    if (auto r = reader.Open(archive); !r) {
        item.Reason = L"the archive cannot be read: " + r.error;
        return false;
    }
    std::vector<Placement> files;
    // The first of two passes: each name is resolved before anything is unpacked, so one bad entry
    // refuses the whole archive while the disk is still untouched.
    for (const auto& entry : reader.Entries()) {
        std::wstring name = entry.name;
        std::replace(name.begin(), name.end(), L'/', L'\\');
        std::wstring why;
        auto target = ResolveInsideFolder(folder, relativeDir.empty() ? name : relativeDir + L"\\" + name, &why);
        // Any ".." is refused, even inside a name such as "a..b.txt" and even where the path would
        // still resolve within the folder. In that case why is empty, and the message names the
        // ".." instead.
        if (name.find(L"..") != std::wstring::npos || !target) {
            item.Reason = L"refused archive entry \"" + entry.name + L"\": " + (why.empty() ? L"\"..\" in the name" : why);
            return false;
        }
        // Folder entries are checked but not listed, since PlaceAll creates the folders its files
        // need. The source stays empty until the second pass has unpacked the file.
        if (!entry.isFolder) files.push_back({L"", *target});
    }
    // The stamp keeps this unpacking apart from a stage that an interrupted run may have left
    // behind.
    std::wstring stage = item.TargetPath + L"." + StampText() + L".stage";
    bool ok = true;
    // Here i counts all entries and f only the files, in the order in which the first pass listed
    // them. With "lib/", "lib/a.dll" and "b.dll", the entry at i = 2 belongs to files[1]. Both
    // passes must skip the same entries, or sources would be paired with the wrong targets.
    for (size_t i = 0, f = 0; i < reader.Entries().size() && ok; ++i) {
        const auto& entry = reader.Entries()[i];
        if (entry.isFolder) continue;
        auto r = ExtractFromZip(archive, entry.name, stage, true);
        if (!r) {
            item.Reason = L"unpacking \"" + entry.name + L"\" failed: " + r.error;
            ok = false;
            break;
        }
        std::wstring name = entry.name;
        std::replace(name.begin(), name.end(), L'/', L'\\');
        files[f++].source = stage + L"\\" + name;
    }
    if (ok) {
        std::wstring why;
        ok = PlaceAll(files, why);
        if (!ok) item.Reason = why;
    }
    // Reached after success and failure alike. The early returns above leave before the stage
    // exists.
    DeleteFolderTree(stage);
    return ok;
}

void RunTarget(const tAG_UpdateData& item, bool wait = false) {
    std::wstring commandLine = L"\"" + item.TargetPath + L"\"";
    if (!item.CommandLine.empty()) commandLine += L" " + item.CommandLine;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, hence the mutable buffer from data().
    // Passing the full path separately keeps the program from being searched for, and its own
    // folder becomes the working directory.
    if (CreateProcessW(item.TargetPath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       ExtractFileDir(item.TargetPath).c_str(), &si, &pi)) {
        UniqueKernelHandle process(pi.hProcess), thread(pi.hThread);
    }
}

// ExtInfo serves as both the service name and the display name, and ApplyItem calls this only when
// it is not empty. A driver is set to start on demand, a program service with the system; neither
// is started here.
void CreateItemService(const tAG_UpdateData& item, bool driver) {
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager) return;
    std::wstring image = L"\"" + item.TargetPath + L"\"";
    if (!item.CommandLine.empty()) image += L" " + item.CommandLine;
    // SERVICE_INTERACTIVE_PROCESS is accepted only for a service under the LocalSystem account,
    // which the null account name in the call below selects.
    DWORD type = driver ? SERVICE_KERNEL_DRIVER : (SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS);
    DWORD start = driver ? SERVICE_DEMAND_START : SERVICE_AUTO_START;
    UniqueServiceHandle service(CreateServiceW(manager.get(), item.ExtInfo.c_str(), item.ExtInfo.c_str(),
                                               SERVICE_ALL_ACCESS, type, start, SERVICE_ERROR_NORMAL,
                                               image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
}

void RegisterComponent(const tAG_UpdateData& item) {
    // regsvr32 by its full path: a bare name would be searched for and could be planted.
    wchar_t system[MAX_PATH];
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    // Zero means failure, and MAX_PATH or more means that the buffer was too small and holds no
    // usable path.
    if (n == 0 || n >= MAX_PATH) return;
    std::wstring program = std::wstring(system) + L"\\regsvr32.exe";
    std::wstring commandLine = L"\"" + program + L"\" /s \"" + item.TargetPath + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        UniqueKernelHandle process(pi.hProcess), thread(pi.hThread);
    }
}

// Size and SHA-256 of the downloaded file against the manifest; the digest was
// taken from the bytes as they were written, the kept part of a resumed file
// read back from disk.
bool VerifyDownload(tAG_UpdateData& item, const std::wstring& file, const std::vector<uint8_t>& digest) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) {
        item.Reason = L"the downloaded file is missing";
        return false;
    }
    // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301. The cast has to come
    // before the shift, because shifting a 32-bit value by 32 is undefined.
    int64_t size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    // ItemSize cannot serve here, since the progress callback in RunUpdates overwrites it with the
    // transfer's total. A declared size of 0 counts as not given, and the digest alone decides.
    if (item.DeclaredSize > 0 && size != item.DeclaredSize) {
        item.Reason = L"size " + std::to_wstring(size) + L" differs from the manifest's " +
                      std::to_wstring(item.DeclaredSize);
        return false;
    }
    std::wstring actual = HexLower(digest);
    // An empty digest is refused by itself, so it cannot match an empty manifest value. Case is
    // ignored because the manifest may write its digits in capitals.
    if (actual.empty() || !EqualsNoCase(actual, item.Sha256)) {
        item.Reason = L"SHA-256 " + actual + L" differs from the manifest's";
        return false;
    }
    return true;
}

}  // namespace

const wchar_t* ItemStateText(uint8_t state) {
    switch (state) {
    case StateNotUpdated: return L"Not Updated";
    case StateDownloading: return L"Downloading";
    case StateDownloadError: return L"Download Error";
    case StateDownloaded: return L"Downloaded";
    case StateUpdating: return L"Updating...";
    case StateUpdateFailed: return L"Update Failed";
    case StateUpdated: return L"Updated";
    }
    return L"";
}

std::unique_ptr<tAG_TotalUpdateInfo> InitUpdateContext(UpdateEnvironment environment, HWND notifyWindow) {
    auto context = std::make_unique<tAG_TotalUpdateInfo>();
    context->Environment = std::move(environment);
    context->Environment.programFolder = IncludeTrailingBackslash(context->Environment.programFolder);
    // Set after the environment has been moved in, which would overwrite it. The pointer leads
    // into this heap object, so copies of the HTTP options watch the same flag for as long as the
    // context lives.
    context->Environment.http.stop = &context->Stop;
    context->NotifyWindow = notifyWindow;
    return context;
}

void CheckForUpdates(tAG_TotalUpdateInfo& context, const std::wstring& localManifest, const std::wstring& url) {
    // Results of an earlier check are cleared first, so that an early failure cannot leave old
    // items or a stale Verified behind.
    context.ErrorCode = 0;
    context.TotalVersion.clear();
    context.UpdateUrls.clear();
    context.Descriptions.clear();
    context.Items.clear();
    context.Verified = false;
    context.Verification.clear();
    context.RunState = RunChecking;

    // Without a key nothing could be trusted: nothing is fetched at all.
    if (VerifyEcdsaP256Sha256(context.Environment.publicKeyPem, "", 0, {}) == SignatureCheck::NoKey)
        return FailCheck(context, kErrorManifestUnverified, SignatureCheckText(SignatureCheck::NoKey));

    std::vector<char> manifest, signature;
    HttpResult got = HttpGetToMemory(url, manifest, context.Environment.http);
    if (!got.ok) return FailCheck(context, kErrorManifestDownload, L"manifest download failed: " + got.message);
    // The copy keeps the stop pointer and the other options and lowers only the body limit: a
    // P-256 signature in DER form takes about 70 bytes.
    HttpOptions small = context.Environment.http;
    small.maxMemoryBody = 4096;
    got = HttpGetToMemory(url + L".sig", signature, small);
    if (!got.ok) return FailCheck(context, kErrorManifestUnverified, L"signature missing: " + got.message);
    std::vector<uint8_t> der(signature.begin(), signature.end());
    // The signature covers the raw bytes as received, so it is checked before any decoding, and
    // text that fails the check does not reach the parser.
    SignatureCheck check = VerifyEcdsaP256Sha256(context.Environment.publicKeyPem, manifest.data(), manifest.size(), der);
    if (check != SignatureCheck::Valid) return FailCheck(context, kErrorManifestUnverified, SignatureCheckText(check));
    context.Verified = true;
    context.Verification = SignatureCheckText(check);

    ManifestContent content;
    ParseManifestText(DecodeManifestBytes(manifest), content);
    context.TotalVersion = content.TotalVersion;
    context.UpdateUrls = std::move(content.UpdateUrls);
    context.Descriptions = std::move(content.Descriptions);
    context.Items = std::move(content.Items);
    SelectNeededItems(context, localManifest);
    SendNotification(context, context.RunState);
}

void SelectNeededItems(tAG_TotalUpdateInfo& context, const std::wstring& localManifest) {
    context.LocalTotalVersion = ini::ReadString(localManifest, L"Common Version", L"TotalVersion");
    if (context.UpdateUrls.empty() && !context.Environment.siteUrl.empty())
        context.UpdateUrls.push_back(context.Environment.siteUrl);
    for (auto& base : context.UpdateUrls) base = ExcludeOneTrailingSlash(base);

    // Equal versions pass, and so does an unknown local one; NeedsUpdate then decides item by
    // item.
    if (!context.LocalTotalVersion.empty() && PackageVersionGreater(context.LocalTotalVersion, context.TotalVersion)) {
        // An older manifest, perhaps replayed: nothing from it is offered.
        context.Items.clear();
        context.Verification += L"; the local package " + context.LocalTotalVersion + L" is newer than " +
                                context.TotalVersion;
    }
    // Runs backwards because erasing an entry shifts only those behind it, which are already done.
    // The references into an erased entry are dead, hence the immediate continue after it.
    for (size_t i = context.Items.size(); i-- > 0;) {
        auto& [name, item] = context.Items[i];
        // Has to come before ItemRelativePath: leading slashes would otherwise reach
        // ResolveInsideFolder, which refuses two of them as a UNC path.
        item->SavePath = StripSlashes(item->SavePath);
        item->ItemPath = StripSlashes(item->ItemPath);
        std::wstring relative = ItemRelativePath(*item, name);
        std::wstring why;
        auto target = ResolveInsideFolder(context.Environment.programFolder, relative, &why);
        if (!target) {
            // Kept and shown as failed, so the refusal is seen, never carried out.
            item->TargetPath.clear();
            item->State = StateUpdateFailed;
            item->Reason = L"refused: " + why + L" (" + relative + L")";
            continue;
        }
        item->TargetPath = *target;
        if (!NeedsUpdate(*item, name, localManifest)) {
            context.Items.erase(context.Items.begin() + static_cast<ptrdiff_t>(i));
            continue;
        }
        // Text that ParseHex rejects ends up here like a missing one, since value_or turns both
        // into an empty vector. The next branch may therefore dereference the result. Types from
        // TypeSql on download nothing and need no digest.
        if (item->ItemType <= TypeDriver && !ParseHex(item->Sha256).value_or(std::vector<uint8_t>()).size()) {
            item->State = StateUpdateFailed;
            item->Reason = L"refused: the manifest gives no SHA256 for this item";
        } else if (item->ItemType <= TypeDriver && ParseHex(item->Sha256)->size() != 32) {
            item->State = StateUpdateFailed;
            item->Reason = L"refused: the SHA256 is not 64 hexadecimal digits";
        }
    }
    // Refused items count too, so a list of nothing but refusals still ends as RunAvailable and
    // can be shown.
    context.RunState = context.Items.empty() ? RunStopped : RunAvailable;
}

bool ApplyItem(tAG_TotalUpdateInfo& context, tAG_UpdateData& item) {
    std::wstring partial = item.TargetPath + L".hlf";
    bool ok;
    if (item.Packed) {
        ok = PlacePacked(context, item, partial);
        // PlaceAll moves a plain file away, but an archive would stay behind. It goes after a
        // failure too, so another attempt has to download it again.
        DeleteFileW(partial.c_str());
    } else {
        std::vector<Placement> one{{partial, item.TargetPath}};
        std::wstring why;
        ok = PlaceAll(one, why);
        if (!ok) item.Reason = why;
    }
    // What follows acts on files already in place and does not change the result: the item counts
    // as updated once they are placed.
    if (!ok || !context.Environment.runPrograms) return ok;
    switch (item.ItemType) {
    case TypeService: if (!item.ExtInfo.empty()) CreateItemService(item, false); break;
    case TypeDriver: if (!item.ExtInfo.empty()) CreateItemService(item, true); break;
    case TypeComponent: RegisterComponent(item); break;
    default: break;
    }
    if (item.NeedExecute) RunTarget(item);
    return ok;
}

void RunUpdates(tAG_TotalUpdateInfo& context, const std::wstring& localManifest) {
    context.RunState = RunUpdating;
    for (auto& [name, itemPtr] : context.Items) {
        tAG_UpdateData& item = *itemPtr;
        // SelectNeededItems marks refused items with StateUpdateFailed. An item that could not be
        // placed in an earlier run has that state too and is skipped until a new check, while one
        // with a download error is tried again.
        if (item.Excluded || item.State == StateUpdateFailed || item.TargetPath.empty()) continue;
        std::wstring url = ItemDownloadUrl(item, name, context.UpdateUrls);
        if (url.empty()) continue;
        if (Stopping(context)) {
            context.RunState = RunStopped;
            return;
        }
        if (item.ItemType >= TypeSql) {
            // Nothing to fetch or place: the record keeps it from being offered again.
            item.State = StateUpdated;
            ini::WriteString(localManifest, name, L"Version", item.Version);
            ini::WriteString(localManifest, name, L"ItemPath", item.ItemPath);
            continue;
        }
        item.State = StateDownloading;
        item.Reason.clear();
        HttpProgress progress = [&item](uint64_t total, uint64_t done) {
            // A total of 0 leaves ItemSize as it was. Counts too large for the field are held at
            // its maximum: 3000000000 bytes show as 2147483647.
            if (total > 0) item.ItemSize = static_cast<int32_t>(std::min<uint64_t>(total, INT32_MAX));
            item.Received = static_cast<int32_t>(std::min<uint64_t>(done, INT32_MAX));
        };
        std::wstring partial = item.TargetPath + L".hlf", validator = item.TargetPath + L".cfg";
        if (!CreateFolderTree(ExtractFileDir(item.TargetPath))) {
            item.State = StateDownloadError;
            item.Reason = L"cannot create the target's folder";
            continue;
        }
        BackgroundHasher hasher(HashKind::Sha256);
        HttpFileWatcher watcher;
        watcher.begin = [&hasher](const std::wstring& file, uint64_t kept) {
            // Restart comes first so that input from an earlier beginning cannot spoil the digest.
            // The kept bytes are then fed before new data arrives, because SHA-256 depends on
            // their order.
            hasher.Restart();
            hasher.FeedFilePrefix(file, kept);
        };
        watcher.data = [&hasher](const char* data, size_t size) { hasher.Feed(data, size); };
        HttpResult got = HttpDownloadToFile(url, partial, validator, context.Environment.http, progress, &watcher);
        // Returns before the deletes further down, so the partial file and its validator are left
        // for a later run to continue.
        if (got.stopped || Stopping(context)) {
            context.RunState = RunStopped;
            return;
        }
        if (!got.ok) {
            item.State = StateDownloadError;
            item.Reason = got.message;
            continue;
        }
        if (!VerifyDownload(item, partial, hasher.Finish())) {
            // Never placed, and not kept for a resume either.
            DeleteFileW(partial.c_str());
            DeleteFileW(validator.c_str());
            item.State = StateDownloadError;
            continue;
        }
        item.State = StateDownloaded;
        item.State = StateUpdating;
        if (ApplyItem(context, item)) {
            item.State = StateUpdated;
            ini::WriteString(localManifest, name, L"Version", item.Version);
        } else {
            item.State = StateUpdateFailed;
        }
    }
    // Catches a stop that came while the last item was being handled. Items already placed keep
    // their records, but the package version is not written and no finish is announced.
    if (Stopping(context)) {
        context.RunState = RunStopped;
        return;
    }
    context.RunState = RunFinished;
    ini::WriteFloat(localManifest, L"Common Version", L"UpdatedTime", DateTimeNow());
    ini::WriteString(localManifest, L"Common Version", L"TotalVersion", context.TotalVersion);
    SendNotification(context, RunFinished);
}

namespace {
// WorkerRunning is set here rather than in the thread, so a second call cannot slip in before the
// thread gets going. Test and set are separate steps, so calls for one context have to come from a
// single thread.
bool StartWorker(tAG_TotalUpdateInfo& context, std::function<void()> work) {
    if (context.WorkerRunning.load()) return false;
    // A finished worker is still joinable, and assigning a new thread over a joinable one ends the
    // program through std::terminate.
    if (context.Worker.joinable()) context.Worker.join();
    context.Stop = false;
    context.WorkerRunning = true;
    context.Worker = std::thread([&context, work = std::move(work)] {
        work();
        context.WorkerRunning = false;
    });
    return true;
}
}  // namespace

bool StartUpdateCheck(tAG_TotalUpdateInfo& context, const std::wstring& localManifest, const std::wstring& url) {
    context.RunState = RunChecking;
    // The strings are captured by value because the worker outlives this call; the context is
    // captured by reference and has to stay until the worker has ended.
    return StartWorker(context, [&context, localManifest, url] { CheckForUpdates(context, localManifest, url); });
}

bool StartUpdateRun(tAG_TotalUpdateInfo& context, const std::wstring& localManifest) {
    context.RunState = RunUpdating;
    return StartWorker(context, [&context, localManifest] { RunUpdates(context, localManifest); });
}

// Only asks for the end: the sleep is a fixed pause, not a wait for the worker, and with 0 the
// call returns at once.
void StopUpdate(tAG_TotalUpdateInfo& context, DWORD milliseconds) {
    context.Stop = true;
    context.RunState = RunStopped;
    if (milliseconds) Sleep(milliseconds);
}

void FreeUpdateContext(std::unique_ptr<tAG_TotalUpdateInfo>& context, DWORD milliseconds,
                       const std::function<void()>& whileWaiting) {
    if (!context) return;
    StopUpdate(*context, milliseconds);
    // Polls instead of joining at once. A worker inside SendMessageW to a window of this thread
    // waits until this thread handles messages, which a blocking join would prevent for good. The
    // owner of such a window has to pass whileWaiting, since Sleep handles none.
    while (context->WorkerRunning.load()) {
        if (whileWaiting) whileWaiting();
        else Sleep(5);
    }
    // The worker has only its return left by now, so this is brief. It cannot be dropped:
    // destroying a joinable thread in reset would call std::terminate.
    if (context->Worker.joinable()) context->Worker.join();
    context.reset();
}

}  // namespace kestrel::update
