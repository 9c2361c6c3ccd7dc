/*
 * Takes a snapshot of the running processes, keeps one record per process up to date from it, and
 * turns the records into list rows, cell texts and icons. A refresh samples the system, then
 * merges the sample into the caller's ProcessRecordList, whose State carries the previous totals
 * needed for the processor percentages. Rows point into that list, so it must outlive them and
 * they must be filled again after a refresh. Ending the processes of one executable is separate:
 * it walks its own snapshot and does not touch the records.
 */
#include "scan/processes.h"

#include <sddl.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <unordered_set>
#include <cmath>

#include "core/path_policy.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"

namespace kestrel {

namespace {

// The one failure SampleProcesses answers with a larger buffer; other failures end the sampling.
constexpr NTSTATUS kStatusInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
// The limit applies to each process in turn, so ending several stubborn ones can take a multiple
// of it.
constexpr DWORD kTerminateWaitMs = 5000;

using NtQuerySystemInformationFn = NTSTATUS(NTAPI*)(SYSTEM_INFORMATION_CLASS, PVOID, ULONG, PULONG);

// ntdll is mapped into every process: resolved from the loaded module, never loaded by name.
NtQuerySystemInformationFn QuerySystemInformation() {
    // Resolved on the first call only; a null result is kept too, and SampleProcesses then returns
    // nothing.
    static const NtQuerySystemInformationFn fn = [] {
        HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        return ntdll ? reinterpret_cast<NtQuerySystemInformationFn>(
                           reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQuerySystemInformation")))
                     : nullptr;
    }();
    return fn;
}

// Ordinal comparison, so the user's locale cannot change which names count as equal. Lengths are
// passed explicitly, so neither text has to end in a zero.
bool SameTextNoCase(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

std::wstring SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text) || !text) return {};
    // Copied before LocalFree releases the system's buffer.
    std::wstring result = text;
    ::LocalFree(text);
    return result;
}

// The token's user SID (a buffer of up to 4096 bytes holding TOKEN_USER).
bool ReadTokenUser(HANDLE process, std::vector<BYTE>& buffer) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return false;
    // Owns the token from here on, so both outcomes of the query below close it.
    UniqueKernelHandle token(raw);
    buffer.assign(4096, 0);
    DWORD length = 0;
    return ::GetTokenInformation(token.get(), TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &length) !=
           FALSE;
}

// Falls back to the SID's text as the user, with an empty domain, when no name can be had. An
// unmapped SID gives up at once; other failures are tried up to 11 times.
AccountName LookupAccount(PSID sid) {
    wchar_t name[256], domain[256];
    for (int attempt = 0; attempt < 11; ++attempt) {
        // Reset on each attempt, because the call overwrites both lengths.
        DWORD nameLength = 256, domainLength = 256;
        SID_NAME_USE use;
        if (::LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use) && name[0])
            return {name, domain};
        if (::GetLastError() == ERROR_NONE_MAPPED) break;
    }
    return {SidText(sid), {}};
}

std::wstring UserText(const AccountName& account) {
    return account.domain.empty() ? account.user : account.domain + L"/" + account.user;
}

// The user text of a process, with one account lookup per SID for the whole list.
std::wstring CachedUserText(HANDLE process, ProcessRecordList& list) {
    std::vector<BYTE> buffer;
    if (!ReadTokenUser(process, buffer)) return {};
    // The SID lies inside buffer, which must stay alive and unchanged until the lookup below is
    // done.
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const std::wstring key = SidText(sid);
    for (const auto& [sidText, user] : list.AccountCache)
        if (sidText == key) return user;
    std::wstring user = UserText(LookupAccount(sid));
    // The fallback text of a failed lookup is cached as well, so an unknown account does not cost
    // a new round of attempts for each of its processes.
    list.AccountCache.emplace_back(key, user);
    return user;
}

// A path whose file is gone (the program was renamed or deleted while it
// runs): the file of that name in the path's own folder, then in the system folder.
std::wstring LocateMissing(const std::wstring& path) {
    if (path.empty() || FileExists(path)) return path;
    const std::wstring folders = ExtractFileDir(path) + L";" + SystemFolder();
    const std::wstring name = ExtractFileName(path);
    wchar_t found[MAX_PATH * 4];
    const DWORD n = ::SearchPathW(folders.c_str(), name.c_str(), nullptr, MAX_PATH * 4, found, nullptr);
    // Zero means not found; a value as large as the buffer is the size that would have been
    // needed, so found holds no usable path.
    if (n == 0 || n >= MAX_PATH * 4) return {};
    wchar_t full[MAX_PATH * 4];
    const DWORD m = ::GetFullPathNameW(found, MAX_PATH * 4, full, nullptr);
    return m && m < MAX_PATH * 4 ? std::wstring(full, m) : std::wstring(found, n);
}

// Fills only the fields that are still empty. A process that cannot be opened keeps them empty,
// and MergeProcessSamples tries again at the next refresh.
void LookUpPathAndUser(TProcessInfo& record, ProcessRecordList& list) {
    UniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, record.ProcessID));
    if (!process) return;
    if (record.Path.empty()) record.Path = LocateMissing(ProcessImagePath(process.get()));
    if (record.User.empty()) record.User = CachedUserText(process.get(), list);
}

int SystemImageIndex(const std::wstring& path) {
    SHFILEINFOW info{};
    if (!::SHGetFileInfoW(path.c_str(), 0, &info, sizeof info, SHGFI_SYSICONINDEX | SHGFI_SMALLICON))
        return kProcessIconNone;
    return info.iIcon;
}

bool g_showAllProcesses = false;

}  // namespace

// The records are held by pointer, so the result stays valid when the list grows, but not once a
// refresh drops that process.
TProcessInfo* ProcessRecordList::Find(DWORD processId) const {
    for (const auto& record : Records)
        if (record->ProcessID == processId) return record.get();
    return nullptr;
}

// Returns no value when the system query is missing, memory runs out or the query fails, so
// callers can tell that from an empty list.
std::optional<std::vector<ProcessSample>> SampleProcesses() {
    NtQuerySystemInformationFn query = QuerySystemInformation();
    if (!query) return std::nullopt;
    ULONG size = 512 * 1024;
    std::unique_ptr<BYTE[]> buffer;
    NTSTATUS status;
    for (;;) {
        buffer.reset(new (std::nothrow) BYTE[size]);
        if (!buffer) return std::nullopt;
        ULONG needed = 0;
        status = query(SystemProcessInformation, buffer.get(), size, &needed);
        if (status != kStatusInfoLengthMismatch) break;
        // Processes may start between two calls, hence the 64 KB on top of the reported need. If
        // 1,200,000 bytes are needed, doubling 524,288 gives 1,048,576, so the next size is
        // 1,265,536.
        size = std::max<ULONG>(size * 2, needed + 64 * 1024);
    }
    if (status < 0) return std::nullopt;

    std::vector<ProcessSample> samples;
    const BYTE* at = buffer.get();
    for (;;) {
        const auto* entry = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(at);
        ProcessSample s;
        s.ProcessID = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(entry->UniqueProcessId));
        // Length counts bytes, not characters: 24 bytes are 12 characters. The name is copied
        // because its text lives in the buffer freed on return.
        if (entry->ImageName.Buffer && entry->ImageName.Length)
            s.Name.assign(entry->ImageName.Buffer, entry->ImageName.Length / sizeof(wchar_t));
        s.UserTime = entry->UserTime.QuadPart;
        s.KernelTime = entry->KernelTime.QuadPart;
        s.CreateTime = entry->CreateTime.QuadPart;
        s.Memory = entry->VirtualMemoryCounters;
        s.SessionId = entry->SessionId;
        samples.push_back(std::move(s));
        if (entry->NextEntryOffset == 0) break;
        // Entries vary in length, so the step comes from the entry itself and is relative to its
        // start; zero marks the last one.
        at += entry->NextEntryOffset;
    }
    return samples;
}

// Share of all processors together, as a whole number from 0 to 100. The added half lifts small
// loads: 1,300,000 busy of 10,000,000 elapsed on 4 processors is 3.25, plus 0.5 is 3.75, shown as
// 4. No load gives 0.5, which goes to the even 0. Without a positive elapsed time the result is 0.
int ProcessorPercent(double busy, double elapsed, unsigned processors) {
    if (!(elapsed > 0) || processors == 0) return 0;
    // The default rounding mode sends halves to the even integer.
    const double value = std::nearbyint(busy / elapsed * 100.0 / processors + 0.5);
    return static_cast<int>(std::clamp(value, 0.0, 100.0));
}

// Updates known processes in place, adds new ones at the end and removes those not in the samples.
// The stamp must differ from the previous refresh's, or processes that have gone would be kept.
void MergeProcessSamples(ProcessRecordList& list, const std::vector<ProcessSample>& samples, uint64_t systemTime,
                         unsigned processors, DWORD stamp) {
    ProcessRefreshState& state = list.State;
    // Elapsed time from two refreshes' system times: the system need not list
    // an idle process to measure it by, and the first refresh has none.
    state.Elapsed = state.PreviousSystemTime != 0 && systemTime > state.PreviousSystemTime
                        ? static_cast<double>(systemTime - state.PreviousSystemTime)
                        : 0.0;
    // Stored only after Elapsed has been taken from the old value.
    state.PreviousSystemTime = systemTime;

    double sum = 0;
    for (const ProcessSample& s : samples) {
        TProcessInfo* record = list.Find(s.ProcessID);
        std::unique_ptr<TProcessInfo> fresh;
        if (!record) {
            fresh = std::make_unique<TProcessInfo>();
            record = fresh.get();
        } else if (record->CreateTime != s.CreateTime) {
            // The id now belongs to another process: nothing of the old one applies.
            *record = TProcessInfo{};
        }
        record->Stamp = stamp;
        // Set before the lookup below, which opens the process by the record's own id.
        record->ProcessID = s.ProcessID;
        record->Name = s.Name;
        if (record->Path.empty() || record->User.empty()) LookUpPathAndUser(*record, list);

        const int64_t total = s.KernelTime + s.UserTime;
        if (s.ProcessID != 0) {
            // The record still holds the previous refresh's times here; they are overwritten
            // below, so this must come first.
            record->CPU = ProcessorPercent(static_cast<double>(total - record->KernelTime - record->UserTime),
                                           state.Elapsed, processors);
            sum += static_cast<double>(total);
        }
        record->UserTime = s.UserTime;
        record->KernelTime = s.KernelTime;
        record->Memory = s.Memory;
        record->SessionId = s.SessionId;
        record->CreateTime = s.CreateTime;
        // Checked on each refresh, since the sample's name, empty or not, has just replaced the
        // record's.
        if (record->Name.empty()) {
            if (s.ProcessID == 0) record->Name = L"[System Idle Process]";
            else if (s.ProcessID <= 9) record->Name = L"System";
        }
        if (fresh) list.Records.push_back(std::move(fresh));
    }

    // Runs backwards so that an erase moves only records already visited.
    for (size_t i = list.Records.size(); i-- > 0;) {
        TProcessInfo& record = *list.Records[i];
        if (record.Stamp != stamp) {
            list.Records.erase(list.Records.begin() + static_cast<ptrdiff_t>(i));
            continue;
        }
        // The idle process gets what the others left over. With 10,000,000 elapsed on 4 processors
        // and a busy sum grown by 9,000,000, 31,000,000 of 40,000,000 remain: 77.5, plus 0.5,
        // shown as 78. It needs the complete sum, hence this second loop.
        if (record.ProcessID == 0)
            record.CPU = state.Elapsed > 0 ? ProcessorPercent(state.Elapsed * processors -
                                                                  (sum - state.PreviousSum),
                                                              state.Elapsed, processors)
                                           : 0;
    }
    // Replaced after the loop, which still needs the previous sum.
    state.PreviousSum = sum;
}

// Returns false and leaves the list as it was when no sample can be taken.
bool RefreshProcessRecords(ProcessRecordList& list) {
    SYSTEM_INFO system{};
    ::GetSystemInfo(&system);
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    auto samples = SampleProcesses();
    if (!samples) return false;
    // A counter rather than the tick count: two refreshes within one tick
    // must still tell the processes seen now from those gone.
    static DWORD refreshCounter = 0;
    // When the counter wraps round to zero it is advanced once more, so zero is never used as a
    // stamp.
    const DWORD stamp = ++refreshCounter == 0 ? ++refreshCounter : refreshCounter;
    // The two halves form one count of 100-nanosecond units, the unit of the processes' kernel and
    // user times, so the two can be divided directly.
    MergeProcessSamples(list, *samples, (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime,
                        system.dwNumberOfProcessors, stamp);
    return true;
}

std::wstring ProcessImagePath(HANDLE process) {
    std::wstring path(1024, L'\0');
    for (;;) {
        // Capacity on the way in, length without the closing zero on the way out, so it is set
        // again for each try.
        DWORD size = static_cast<DWORD>(path.size());
        if (::QueryFullProcessImageNameW(process, 0, path.data(), &size)) {
            path.resize(size);
            return path;
        }
        // The buffer grows from 1,024 to 4,096, 16,384 and 65,536 characters; at the last size a
        // failure is final.
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || path.size() >= 32768) return {};
        path.resize(path.size() * 4);
    }
}

std::wstring ProcessImagePath(DWORD processId) {
    UniqueKernelHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    return process ? ProcessImagePath(process.get()) : std::wstring();
}

// Each path appears once, compared without regard to ASCII case, in the order first met. Processes
// whose path cannot be read are left out, and a failed sample gives an empty list.
std::vector<std::wstring> RunningImagePaths() {
    std::vector<std::wstring> paths;
    const auto samples = SampleProcesses();
    if (!samples) return paths;
    std::unordered_set<std::wstring> seen;
    for (const ProcessSample& sample : *samples) {
        std::wstring path = ProcessImagePath(sample.ProcessID);
        if (path.empty()) continue;
        path = CanonicalPath(path);
        if (seen.insert(UpperAscii(path)).second) paths.push_back(std::move(path));
    }
    return paths;
}

std::optional<AccountName> ProcessUserName(HANDLE process) {
    std::vector<BYTE> buffer;
    if (!ReadTokenUser(process, buffer)) return std::nullopt;
    return LookupAccount(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

std::wstring FormatKilobytes(uint64_t n) {
    std::wstring digits = std::to_wstring(n);
    std::wstring grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits remains: 1234567 gets one before the
        // 2 and one before the 5, giving 1,234,567 K.
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += L',';
        grouped += digits[i];
    }
    return grouped + L" K";
}

std::wstring ProcessCellText(const TProcessInfo& record, int column) {
    switch (column) {
        case kColImageName: return record.Name;
        case kColProcessId: return std::to_wstring(record.ProcessID);
        case kColUserName: {
            // UserText joins domain and user with a slash; only the user part is shown. A text
            // without a slash, such as a bare SID, is shown whole.
            const size_t slash = record.User.find(L'/');
            return slash == std::wstring::npos ? record.User : record.User.substr(slash + 1);
        }
        case kColCpu: return std::to_wstring(record.CPU);
        case kColMemUsage: return FormatKilobytes(record.Memory.WorkingSetSize / 1024);
        case kColLocation: {
            // The executable's folder, whatever the length of the image name.
            if (record.Path.find(L'\\') == std::wstring::npos) return {};
            std::wstring folder = ExtractFileDir(record.Path);
            // A bare drive such as C: gets its backslash back, so that it names the root folder.
            if (folder.size() == 2 && folder[1] == L':') folder += L'\\';
            return folder;
        }
        default: return {};
    }
}

// Looks the icon up once and keeps the index in the record. It also changes the record's Path to
// the file it settled on, which the location column then shows.
int ProcessCellIcon(TProcessInfo& record) {
    if (record.IconIndex == kProcessIconNotLookedUp) {
        std::wstring path = record.Path;
        if (!path.empty() && path[0] == L'?') path[0] = WindowsFolder().empty() ? L'C' : WindowsFolder()[0];
        if (!path.empty() && path.back() == L'\\') path.pop_back();
        // Tries the path as a file, then as a folder holding the image name, and last the image
        // name in the system folder, which is taken without a check.
        if (!FileExists(path)) {
            path = path + L"\\" + record.Name;
            if (!FileExists(path)) path = SystemFolder() + L"\\" + record.Name;
        }
        record.Path = path;
        record.IconIndex = record.ProcessID >= 10 ? SystemImageIndex(path)
                                                  : SystemImageIndex(SystemFolder() + L"\\rundll32.exe");
    }
    // The marker for a failed lookup stays in the record, so the lookup is not repeated; the
    // caller gets index 0.
    return record.IconIndex == kProcessIconNone ? 0 : record.IconIndex;
}

bool ShowAllProcesses() { return g_showAllProcesses; }
void SetShowAllProcesses(bool showAll) { g_showAllProcesses = showAll; }

ProcessListRows FillProcessList(ProcessRecordList& list, DWORD selectId, bool showAll,
                                const VersionInfoReader& reader) {
    static const std::wstring kWindowsPublisher = L"Microsoft Corporation";
    ProcessListRows result;
    for (const auto& owned : list.Records) {
        TProcessInfo& record = *owned;
        if (!showAll) {
            // A caller's reader bypasses the cached company name and leaves it unchanged.
            std::optional<std::wstring> company = reader ? std::nullopt : record.CompanyName;
            if (!company) {
                std::wstring text = record.Path;
                std::wstring exe = FileExists(text) ? text : FindCommandPath(text, false).Path(text);
                VersionInfo info;
                const bool read = reader ? reader(exe, info) : ReadVersionInfo(exe, L"", info);
                company = read ? info.CompanyName : std::wstring();
                // An empty name is stored after a failed read too, so the file is not read again
                // at each filling.
                if (!reader) record.CompanyName = company;
            }
            if (SameTextNoCase(*company, kWindowsPublisher)) continue;
        }
        if (selectId != kNoProcessSelected && record.ProcessID == selectId)
            result.selected = static_cast<int>(result.rows.size());
        result.rows.push_back(&record);
    }
    return result;
}

// Ends the processes running this exact file in one session, by default the caller's own, and
// never the calling process. Each match lands in one list of the report: ended, failed with its
// error code, or otherSession, which is left running. An empty canonical path matches nothing.
TerminateReport TerminateByImagePath(const std::wstring& path, std::optional<DWORD> session) {
    TerminateReport report;
    const std::wstring target = CanonicalPath(path);
    if (target.empty()) return report;
    const DWORD self = ::GetCurrentProcessId();
    DWORD ownSession = 0;
    if (!session && !::ProcessIdToSessionId(self, &ownSession)) ownSession = 0;
    const DWORD wanted = session ? *session : ownSession;
    const std::wstring targetName = ExtractFileName(target);

    UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        // Lets the caller tell a failed search from one that found no process.
        report.snapshotFailed = true;
        return report;
    }
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
        const DWORD pid = entry.th32ProcessID;
        if (pid == 0 || pid == self) continue;
        // Stays open to the end of this pass. Windows does not reuse a process id while a handle
        // to the process is open, so the second OpenProcess below reaches the process compared
        // here.
        UniqueKernelHandle query(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
        if (!query) continue;   // unreadable: never matched, never ended
        const std::wstring image = ProcessImagePath(query.get());
        if (image.empty()) continue;
        // Cheap name test first; the full comparison goes through the path policy.
        const std::wstring imageName = ExtractFileName(image);
        // A tilde may mean a short 8.3 name, which differs from the target's long name though the
        // file is the same; such images go on to the full comparison.
        if (!SameTextNoCase(imageName, targetName) && imageName.find(L'~') == std::wstring::npos) continue;
        if (!CanonicalEquals(target, CanonicalPath(image))) continue;
        DWORD processSession = 0;
        // A process whose session cannot be read is treated as belonging to another one and is not
        // ended.
        if (!::ProcessIdToSessionId(pid, &processSession) || processSession != wanted) {
            report.otherSession.push_back(pid);
            continue;
        }
        // The right to terminate is requested only after path and session have matched;
        // SYNCHRONIZE is needed for the wait below.
        UniqueKernelHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
        if (!process) {
            report.failed.emplace_back(pid, ::GetLastError());
            continue;
        }
        if (!::TerminateProcess(process.get(), 1)) {
            report.failed.emplace_back(pid, ::GetLastError());
            continue;
        }
        // Gone means its file is free again for the removal that follows.
        if (::WaitForSingleObject(process.get(), kTerminateWaitMs) != WAIT_OBJECT_0)
            report.failed.emplace_back(pid, static_cast<DWORD>(WAIT_TIMEOUT));
        else
            report.ended.push_back(pid);
    }
    return report;
}

}  // namespace kestrel
