#include "force/force_delete.h"

#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "core/helpers.h"
#include "force/file_object.h"
#include "platform/files.h"
#include "platform/text.h"
#include "scan/removal.h"
#include "scan/restore.h"

namespace kestrel {

using force_detail::ExactObject;
using force_detail::IsNotFoundError;
using force_detail::OpenExact;

ForceTotals ForceReport::Totals() const {
    ForceTotals t;
    for (const ForceItem& item : items) {
        switch (item.outcome) {
            case ForceOutcome::Deleted: ++t.deleted; break;
            case ForceOutcome::PendingRestart: ++t.pending; break;
            case ForceOutcome::Missing: ++t.missing; break;
            case ForceOutcome::Kept: ++t.kept; break;
        }
    }
    return t;
}

const wchar_t* ForceOutcomeText(ForceOutcome outcome) {
    switch (outcome) {
        case ForceOutcome::Deleted: return L"deleted";
        case ForceOutcome::PendingRestart: return L"pending restart";
        case ForceOutcome::Missing: return L"missing";
        case ForceOutcome::Kept: return L"kept";
    }
    return L"kept";
}

const wchar_t* ForceKeptReasonText(ForceKeptReason reason) {
    switch (reason) {
        case ForceKeptReason::None: return L"";
        case ForceKeptReason::Protected: return L"protected";
        case ForceKeptReason::Link: return L"a link";
        case ForceKeptReason::AccessDenied: return L"access denied";
        case ForceKeptReason::InUse: return L"in use";
        case ForceKeptReason::NotEmpty: return L"still holds kept items";
        case ForceKeptReason::Compressed: return L"compressed, sparse or encrypted";
        case ForceKeptReason::VerifyFailed: return L"overwrite not verified";
        case ForceKeptReason::Failed: return L"failed";
        case ForceKeptReason::Stopped: return L"stopped";
        case ForceKeptReason::BackupFailed: return L"backup failed";
    }
    return L"";
}

std::wstring DescribeForceItem(const ForceItem& item) {
    std::wstring text = ForceOutcomeText(item.outcome);
    if (item.outcome == ForceOutcome::Kept) {
        text += L" (";
        text += ForceKeptReasonText(item.reason);
        if (item.error) text += L", error " + std::to_wstring(item.error);
        text += L")";
    }
    return text + L": " + item.path;
}

// ---------------------------------------------------------------- ownership

namespace {

struct LocalFreeDeleter {
    void operator()(void* p) const { ::LocalFree(p); }
};

// The SID of the user this process runs as.
std::unique_ptr<BYTE[]> CurrentUserSid() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return nullptr;
    UniqueKernelHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return nullptr;
    std::unique_ptr<BYTE[]> buffer(new BYTE[size]);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size)) return nullptr;
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid;
    const DWORD length = ::GetLengthSid(sid);
    std::unique_ptr<BYTE[]> copy(new BYTE[length]);
    ::CopySid(length, copy.get(), sid);
    return copy;
}

// A DACL of one ACE that gives the user `rights`.
std::unique_ptr<BYTE[]> OneAceDacl(PSID sid, DWORD rights) {
    const DWORD size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(sid);
    std::unique_ptr<BYTE[]> acl(new BYTE[size]);
    auto* dacl = reinterpret_cast<ACL*>(acl.get());
    if (!::InitializeAcl(dacl, size, ACL_REVISION) ||
        !::AddAccessAllowedAceEx(dacl, ACL_REVISION, 0, rights, sid))
        return nullptr;
    return acl;
}

bool PrivilegesEnabled() {
    // Once per process: they stay enabled.
    static const bool enabled = [] {
        bool any = EnablePrivilege(SE_TAKE_OWNERSHIP_NAME);
        any = EnablePrivilege(SE_RESTORE_NAME) || any;
        any = EnablePrivilege(SE_BACKUP_NAME) || any;
        return any;
    }();
    return enabled;
}

}  // namespace

DWORD TakeOwnershipAndGrantDelete(const std::wstring& path, bool folder) {
    PrivilegesEnabled();
    std::unique_ptr<BYTE[]> sid = CurrentUserSid();
    if (!sid) return ::GetLastError() ? ::GetLastError() : ERROR_INVALID_SID;
    std::wstring target = path;
    DWORD status = ::SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid.get(),
                                           nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) return status;
    // The item is about to go: its own DACL is replaced by one that lets the
    // owner do anything (a deny entry would otherwise still win).
    std::unique_ptr<BYTE[]> dacl = OneAceDacl(sid.get(), GENERIC_ALL | DELETE | FILE_ALL_ACCESS);
    if (!dacl) return ::GetLastError();
    status = ::SetNamedSecurityInfoW(target.data(), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                     reinterpret_cast<ACL*>(dacl.get()), nullptr);
    if (status != ERROR_SUCCESS) return status;
    // The folder may stay (it holds other things): it only gains delete-child
    // access for the user, on top of what it had.
    std::wstring parent = ExtractFileDir(path);
    if (parent.size() > 3 || (parent.size() == 2 && parent[1] == L':')) {
        PACL oldDacl = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (::GetNamedSecurityInfoW(parent.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    &oldDacl, nullptr, &sd) == ERROR_SUCCESS) {
            std::unique_ptr<void, LocalFreeDeleter> sdOwner(sd);
            EXPLICIT_ACCESSW grant{};
            grant.grfAccessPermissions = FILE_DELETE_CHILD | FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE;
            grant.grfAccessMode = GRANT_ACCESS;
            grant.grfInheritance = NO_INHERITANCE;
            grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
            grant.Trustee.TrusteeType = TRUSTEE_IS_USER;
            grant.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid.get());
            PACL newDacl = nullptr;
            if (::SetEntriesInAclW(1, &grant, oldDacl, &newDacl) == ERROR_SUCCESS) {
                std::unique_ptr<void, LocalFreeDeleter> aclOwner(newDacl);
                ::SetNamedSecurityInfoW(parent.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                        newDacl, nullptr);
            }
        }
    }
    (void)folder;
    return ERROR_SUCCESS;
}

// ---------------------------------------------------------------- the pass

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kClearable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

class Deleter {
public:
    Deleter(const ForceDeleteOptions& options, ForceReport& report)
        : options_(options),
          report_(report),
          backup_(options.backupDir.empty() ? DefaultBackupSetFolder() : options.backupDir, kForceBackupSetBase) {}

    // Closes the set; its folder is the report's.
    void Finish() {
        backup_.Close();
        report_.backupSet = backup_.Folder();
    }

    void Top(const std::wstring& given) {
        if (report_.stopped) return Stop(given);
        const std::wstring path = CanonicalPath(given);
        const PathPolicy& policy = options_.policy ? *options_.policy : PathPolicy::System();
        if (path.empty() || !policy.MayRemove(path) || policy.InWindowsTree(path)) {
            ForceItem item;
            item.path = path.empty() ? given : path;
            item.reason = ForceKeptReason::Protected;
            Emit(std::move(item));
            return;
        }
        Item(path);
    }

private:
    void Stop(const std::wstring& path) {
        ForceItem item;
        item.path = path;
        item.reason = ForceKeptReason::Stopped;
        report_.items.push_back(std::move(item));
    }

    // Returns the outcome of the item (after emitting it).
    ForceOutcome Item(const std::wstring& path) {
        if (report_.stopped) {
            Stop(path);
            return ForceOutcome::Kept;
        }
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = ::GetLastError();
            ForceItem item;
            item.path = path;
            if (IsNotFoundError(error)) {
                item.outcome = ForceOutcome::Missing;
            } else {
                item.reason = error == ERROR_ACCESS_DENIED ? ForceKeptReason::AccessDenied : ForceKeptReason::Failed;
                item.error = error;
            }
            return Emit(std::move(item));
        }
        const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        if (!folder) return One(path, attributes);
        if (MoveWhole(path)) return ForceOutcome::Deleted;
        return Folder(path);
    }

    // A folder whose tree holds only plain files and folders, no link and
    // nothing another program holds, moves into the set in one step, as the
    // removal moves a whole folder: cheap within a volume, and it comes back
    // whole. Anything else is taken item by item.
    bool MoveWhole(const std::wstring& path) {
        {
            ExactObject object = OpenExact(path, 0, kShareAll);
            if (!object.handle || object.link) return false;
        }
        std::vector<ForceItem> items;
        if (!CollectPlainTree(path, items)) return false;
        DWORD error = 0;
        if (!backup_.StoreMoved(path, error)) return false;
        ForceItem top;
        top.path = path;
        top.folder = true;
        top.outcome = ForceOutcome::Deleted;
        items.push_back(std::move(top));
        // All of it is gone now: a stop asked for meanwhile cannot bring any back.
        for (ForceItem& item : items) Emit(std::move(item));
        return true;
    }

    // Lists the tree below folder, contents before their folder, each file
    // opened alone (nobody else holds it) and found to be itself (not a link).
    bool CollectPlainTree(const std::wstring& folder, std::vector<ForceItem>& items) {
        WIN32_FIND_DATAW data;
        UniqueFind find(::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                           nullptr, FIND_FIRST_EX_LARGE_FETCH));
        if (!find) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
        do {
            const wchar_t* name = data.cFileName;
            if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
            const std::wstring child = folder + L"\\" + name;
            ForceItem item;
            item.path = child;
            item.outcome = ForceOutcome::Deleted;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (!CollectPlainTree(child, items)) return false;
                item.folder = true;
            } else {
                UniqueFile alone(::CreateFileW(child.c_str(), FILE_READ_ATTRIBUTES | GENERIC_READ, 0, nullptr,
                                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
                if (!alone) return false;
                if (!EqualsNoCase(force_detail::FinalPathOf(alone.get()), child)) return false;
            }
            items.push_back(std::move(item));
        } while (::FindNextFileW(find.get(), &data));
        return true;
    }

    ForceOutcome Folder(const std::wstring& path) {
        // Check that the folder is itself before walking into it.
        {
            ExactObject object = OpenExact(path, 0, kShareAll);
            if (!object.handle) {
                ForceItem item;
                item.path = path;
                item.folder = true;
                item.link = object.link;
                if (object.link) item.reason = ForceKeptReason::Link;
                else if (IsNotFoundError(object.error)) item.outcome = ForceOutcome::Missing;
                else item.reason = object.error == ERROR_ACCESS_DENIED ? ForceKeptReason::AccessDenied : ForceKeptReason::Failed;
                if (!object.link) item.error = object.error;
                return Emit(std::move(item));
            }
            if (object.linkShownAsItself) return One(path, object.attributes);
        }
        bool kept = false, pending = false;
        WalkChildren(path, kept, pending);
        if (report_.stopped) {
            Stop(path);
            return ForceOutcome::Kept;
        }
        ForceItem item;
        item.path = path;
        item.folder = true;
        if (kept) {
            item.reason = ForceKeptReason::NotEmpty;
            return Emit(std::move(item));
        }
        if (pending) {
            // Emptied at the next start, after the files scheduled before it.
            if (options_.force && ::MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
                item.outcome = ForceOutcome::PendingRestart;
            } else {
                item.reason = ForceKeptReason::NotEmpty;
                item.error = ::GetLastError();
            }
            return Emit(std::move(item));
        }
        // An empty stand-in in the set brings even an empty folder back.
        if (DWORD error = 0; !backup_.StoreFolder(path, error)) {
            item.reason = ForceKeptReason::BackupFailed;
            item.error = error;
            return Emit(std::move(item));
        }
        return Emit(Remove(path, true, INVALID_FILE_ATTRIBUTES));   // asked anew: a read-only folder is cleared too
    }

    void WalkChildren(const std::wstring& folder, bool& kept, bool& pending) {
        WIN32_FIND_DATAW data;
        UniqueFind find(::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                           nullptr, FIND_FIRST_EX_LARGE_FETCH));
        if (!find) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES) {
                // Cannot list it: take it over, then try once more.
                if (options_.force && error == ERROR_ACCESS_DENIED &&
                    TakeOwnershipAndGrantDelete(folder, true) == ERROR_SUCCESS)
                    find.reset(::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data,
                                                  FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
                if (!find) {
                    kept = true;
                    return;
                }
            } else {
                return;
            }
        }
        std::vector<std::pair<std::wstring, DWORD>> entries;
        do {
            const wchar_t* name = data.cFileName;
            if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0))) continue;
            entries.emplace_back(folder + L"\\" + name, data.dwFileAttributes);
        } while (::FindNextFileW(find.get(), &data));
        find.reset();   // a folder cannot go while it is being listed
        for (const auto& [child, attributes] : entries) {
            const bool sub = (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
            const ForceOutcome outcome = sub ? Folder(child) : One(child, attributes);
            if (outcome == ForceOutcome::Kept) kept = true;
            if (outcome == ForceOutcome::PendingRestart) pending = true;
            if (report_.stopped) return;
        }
    }

    ForceOutcome One(const std::wstring& path, DWORD attributes) {
        return Emit(Remove(path, false, attributes));
    }

    ForceItem Remove(const std::wstring& path, bool folder, DWORD attributes) {
        ForceItem item;
        item.path = path;
        item.folder = folder;
        const DWORD listed = attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes;
        item.link = (listed & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        item.folder = folder || (listed & FILE_ATTRIBUTE_DIRECTORY) != 0;
        bool backedUp = false;
        attempt_ = 0;
        for (int attempt = 0; attempt < 2; ++attempt) {
            attempt_ = attempt;
            // The listing's attributes serve the first try; after a take-over they are asked anew.
            ExactObject object = OpenExact(path, DELETE | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, kShareAll, 0,
                                           attempt == 0 ? attributes : INVALID_FILE_ATTRIBUTES);
            if (object.link && !object.linkShownAsItself) {
                item.link = true;
                item.reason = ForceKeptReason::Link;
                return item;
            }
            if (!object.handle) {
                // Some files refuse the attribute right but grant delete.
                object = OpenExact(path, DELETE | SYNCHRONIZE, kShareAll);
                if (object.link && !object.linkShownAsItself) {
                    item.link = true;
                    item.reason = ForceKeptReason::Link;
                    return item;
                }
            }
            DWORD error = object.error;
            if (object.handle) {
                item.link = object.link;
                if (object.attributes & kClearable) {
                    FILE_BASIC_INFO basic{};
                    DWORD cleared = object.attributes & ~kClearable & ~FILE_ATTRIBUTE_REPARSE_POINT;
                    basic.FileAttributes = cleared ? cleared : FILE_ATTRIBUTE_NORMAL;
                    ::SetFileInformationByHandle(object.handle.get(), FileBasicInfo, &basic, sizeof basic);
                }
                if (!folder && !item.link && !backedUp) {
                    // What stopped a plain delete is fixed; now the backup, then the delete.
                    object.handle.reset();
                    switch (Backup(path, item, backedUp)) {
                        case BackupStep::Done: return item;
                        case BackupStep::Retry: continue;
                        case BackupStep::DeleteNext: break;
                    }
                    object = OpenExact(path, DELETE | SYNCHRONIZE, kShareAll);
                    if (object.link && !object.linkShownAsItself) {
                        item.link = true;
                        item.reason = ForceKeptReason::Link;
                        return item;
                    }
                    error = object.error;
                }
            }
            if (object.handle) {
                FILE_DISPOSITION_INFO dispose{TRUE};
                error = ::SetFileInformationByHandle(object.handle.get(), FileDispositionInfo, &dispose, sizeof dispose)
                            ? ERROR_SUCCESS
                            : ::GetLastError();
                object.handle.reset();
                // Marked through our own handle to this very object: it goes as
                // the handle closes (a holder that allowed deleting only delays
                // the name's end, and a holder that did not refused the open).
                if (error == ERROR_SUCCESS) {
                    item.outcome = ForceOutcome::Deleted;
                    return item;
                }
            }
            if (IsNotFoundError(error)) {
                item.outcome = ForceOutcome::Missing;
                return item;
            }
            if (error == ERROR_DIR_NOT_EMPTY) {
                item.reason = ForceKeptReason::NotEmpty;
                item.error = error;
                return item;
            }
            if (!options_.force) {
                if (backedUp) backup_.DropLast();
                item.reason = error == ERROR_ACCESS_DENIED       ? ForceKeptReason::AccessDenied
                              : error == ERROR_SHARING_VIOLATION ? ForceKeptReason::InUse
                                                                 : ForceKeptReason::Failed;
                item.error = error;
                return item;
            }
            if (error == ERROR_ACCESS_DENIED && attempt == 0 && !item.link) {
                const DWORD taken = TakeOwnershipAndGrantDelete(path, folder);
                if (taken == ERROR_SUCCESS) {
                    item.tookOwnership = true;
                    continue;
                }
            }
            // Held by a program (a running program's file is refused with
            // access denied too): rename it aside, delete it at the next start.
            if (!folder && !item.link && (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
                                          error == ERROR_LOCK_VIOLATION)) {
                // Left for the next start only with its copy in the set.
                if (!backedUp) {
                    switch (Backup(path, item, backedUp)) {
                        case BackupStep::Done: return item;
                        case BackupStep::Retry: continue;
                        case BackupStep::DeleteNext: break;
                    }
                }
                if (ScheduleAside(path)) {
                    item.outcome = ForceOutcome::PendingRestart;
                    item.error = error;
                    return item;
                }
                if (backedUp) backup_.DropLast();   // it stays: its copy would only clash with it on a restore
                item.reason = error == ERROR_ACCESS_DENIED ? ForceKeptReason::AccessDenied : ForceKeptReason::InUse;
                item.error = error;
                return item;
            }
            if (backedUp) backup_.DropLast();
            item.reason = error == ERROR_ACCESS_DENIED ? ForceKeptReason::AccessDenied : ForceKeptReason::Failed;
            item.error = error;
            return item;
        }
        if (backedUp) backup_.DropLast();
        item.reason = ForceKeptReason::AccessDenied;
        item.error = ERROR_ACCESS_DENIED;
        return item;
    }

    enum class BackupStep { Done, Retry, DeleteNext };

    // Puts the file into the run's set. Done: the item is settled (moved
    // into the set, gone meanwhile, or kept); Retry: access was denied and
    // ownership is now taken; DeleteNext: a copy is in the set and the file
    // itself is still to be deleted.
    BackupStep Backup(const std::wstring& path, ForceItem& item, bool& backedUp) {
        bool moved = false;
        DWORD error = 0;
        if (backup_.Store(path, moved, error)) {
            backedUp = true;
            if (!moved) return BackupStep::DeleteNext;
            item.outcome = ForceOutcome::Deleted;
            return BackupStep::Done;
        }
        if (IsNotFoundError(error) && ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
            IsNotFoundError(::GetLastError())) {
            item.outcome = ForceOutcome::Missing;
            return BackupStep::Done;
        }
        // Not even readable: take it over once, then try again.
        if (error == ERROR_ACCESS_DENIED && options_.force && attempt_ == 0 && !item.tookOwnership &&
            TakeOwnershipAndGrantDelete(path, false) == ERROR_SUCCESS) {
            item.tookOwnership = true;
            return BackupStep::Retry;
        }
        item.reason = ForceKeptReason::BackupFailed;
        item.error = error;
        return BackupStep::Done;
    }

    static bool ScheduleAside(const std::wstring& path) {
        for (int n = 0; n < 100; ++n) {
            const std::wstring aside = path + kAsideSuffix + (n ? std::to_wstring(n) : std::wstring());
            if (::GetFileAttributesW(aside.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
            if (::MoveFileExW(path.c_str(), aside.c_str(), 0))
                return ::MoveFileExW(aside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
            break;
        }
        // The name cannot move either: schedule it where it is.
        return ::MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
    }

    ForceOutcome Emit(ForceItem item) {
        const ForceOutcome outcome = item.outcome;
        report_.items.push_back(std::move(item));
        if (options_.onItem && !options_.onItem(report_.items.back())) report_.stopped = true;
        return outcome;
    }

    const ForceDeleteOptions& options_;
    ForceReport& report_;
    FileBackupSet backup_;
    int attempt_ = 0;
};

}  // namespace

ForceReport ForceDeletePaths(const std::vector<std::wstring>& paths, const ForceDeleteOptions& options) {
    ForceReport report;
    Deleter deleter(options, report);
    for (const std::wstring& path : paths) deleter.Top(path);
    deleter.Finish();
    return report;
}

bool IsLinkPath(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return true;
    return OpenExact(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE).link;
}

bool ForceDeleteFile(const std::wstring& path) {
    const ForceReport report = ForceDeletePaths({path});
    return !report.items.empty() && report.items.back().outcome != ForceOutcome::Kept;
}

}  // namespace kestrel
