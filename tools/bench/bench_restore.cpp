// kestrel-bench restore: the Restore Center's engine putting sets back, each
// against the bare file work it cannot avoid, measured side by side:
//   - a folder set of N files (its ".Info" list) against MoveFileExW of the
//     same files from a plain folder back to the same places;
//   - a zip set of the same files against a bare extraction loop (ZipReader,
//     ExtractTo of every entry to its place).
// Options: --files N (default 2000), --runs R (default 3; the best run counts).
// Prints both ratios; the last line is the zip one.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench.h"
#include "core/helpers.h"
#include "platform/files.h"
#include "platform/zip.h"
#include "scan/restore.h"
#include "scan/restore_infolist.h"

namespace {

using namespace kestrel;
using namespace kestrel::bench;

// The program's files: spread over a few folders, a few KB each.
std::vector<std::wstring> MakeProgram(const std::wstring& root, long long count) {
    std::vector<std::wstring> files;
    std::string data(3000, 'x');
    for (long long i = 0; i < count; ++i) {
        const std::wstring folder = root + L"\\part" + std::to_wstring(i % 20);
        if (i < 20) CreateFolderTree(folder);
        const std::wstring path = folder + L"\\file" + std::to_wstring(i) + L".dat";
        data[0] = static_cast<char>('a' + i % 26);
        HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return {};
        DWORD written = 0;
        ::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
        ::CloseHandle(h);
        files.push_back(path);
    }
    return files;
}

// Moves each file into `holder` as "<i>.dat"; with info set, writes the set's
// ".Info" line first, as the removal does.
bool MoveAway(const std::vector<std::wstring>& files, const std::wstring& holder, const std::wstring& info) {
    for (size_t i = 0; i < files.size(); ++i) {
        const std::wstring stored = std::to_wstring(i) + L".dat";
        if (!info.empty() && !AppendInfoListLine(info, stored, files[i])) return false;
        if (!::MoveFileExW(files[i].c_str(), (holder + L"\\" + stored).c_str(), 0)) return false;
    }
    return true;
}

bool AllBack(const std::vector<std::wstring>& files) {
    return std::all_of(files.begin(), files.end(), [](const std::wstring& f) { return FileExists(f); });
}

void DeleteAll(const std::vector<std::wstring>& files) {
    for (const auto& f : files) ::DeleteFileW(f.c_str());
}

BenchRegistrar restore(L"restore", [](const std::vector<std::wstring>& args) {
    const long long count = std::max(1LL, ArgNumber(args, L"--files", 2000));
    const long long runs = std::max(1LL, ArgNumber(args, L"--runs", 3));
    const std::wstring work = TempFolder() + L"\\kestrel-bench-restore";
    DeleteFolderTree(work);
    const std::wstring program = work + L"\\Program Files\\Bench App";
    const std::wstring sets = work + L"\\sets";
    const std::wstring plain = work + L"\\plain";
    CreateFolderTree(sets);
    CreateFolderTree(plain);
    const std::vector<std::wstring> files = MakeProgram(program, count);
    if (files.size() != static_cast<size_t>(count)) {
        Print(L"could not write the program's files");
        return 1;
    }

    // The zip set, made once; each run restores a fresh copy of it.
    const std::wstring archive = work + L"\\Bench App.zip";
    {
        ZipWriter writer;
        if (!writer.Open(archive)) return Print(L"cannot create the archive"), 1;
        for (const auto& f : files)
            if (!writer.AddFile(f, BackupEntryName(f))) return Print(L"cannot add " + f), 1;
        if (!writer.Close()) return Print(L"cannot close the archive"), 1;
    }

    double folderBest = 1e30, moveBest = 1e30, zipBest = 1e30, extractBest = 1e30;
    for (long long run = 0; run < runs; ++run) {
        // Folder set against bare moves.
        const std::wstring setName = L"Bench App (" + std::to_wstring(run) + L")";
        const std::wstring setFolder = sets + L"\\" + setName;
        CreateFolderTree(setFolder);
        if (!MoveAway(files, setFolder, setFolder + L"\\" + setName + L".Info"))
            return Print(L"cannot make the set"), 1;
        double t0 = NowSeconds();
        RestoreOutcome outcome = RestoreBackupSet({setFolder + L"\\", setName, true}, RestoreCallbacks{});
        double t1 = NowSeconds();
        if (outcome.restored != files.size() || !AllBack(files)) {
            Print(L"the folder set did not come back whole: " + std::to_wstring(outcome.restored) + L" of " +
                  std::to_wstring(files.size()));
            return 1;
        }
        if (!MoveAway(files, plain, L"")) return Print(L"cannot move the files aside"), 1;
        double t2 = NowSeconds();
        for (size_t i = 0; i < files.size(); ++i)
            ::MoveFileExW((plain + L"\\" + std::to_wstring(i) + L".dat").c_str(), files[i].c_str(), 0);
        double t3 = NowSeconds();
        if (!AllBack(files)) return Print(L"the bare moves did not bring every file back"), 1;
        folderBest = std::min(folderBest, t1 - t0);
        moveBest = std::min(moveBest, t3 - t2);

        // Zip set against a bare extraction loop; the files are gone before each.
        const std::wstring zipSet = sets + L"\\" + setName + L".zip";
        DeleteAll(files);
        if (!::CopyFileW(archive.c_str(), zipSet.c_str(), FALSE)) return Print(L"cannot copy the archive"), 1;
        double t4 = NowSeconds();
        outcome = RestoreBackupSet({sets + L"\\", setName + L".zip", false}, RestoreCallbacks{});
        double t5 = NowSeconds();
        if (outcome.restored != files.size() || !AllBack(files)) {
            Print(L"the zip set did not come back whole: " + std::to_wstring(outcome.restored) + L" of " +
                  std::to_wstring(files.size()));
            return 1;
        }
        DeleteAll(files);
        double t6 = NowSeconds();
        {
            ZipReader reader;
            if (!reader.Open(archive)) return Print(L"cannot read the archive"), 1;
            for (const ZipEntryInfo& e : reader.Entries()) reader.ExtractTo(e, BackupEntryTarget(e.name), true);
        }
        double t7 = NowSeconds();
        if (!AllBack(files)) return Print(L"the bare extraction did not bring every file back"), 1;
        zipBest = std::min(zipBest, t5 - t4);
        extractBest = std::min(extractBest, t7 - t6);
    }
    DeleteFolderTree(work);

    const auto ms = [](double s) { return std::to_wstring(static_cast<long long>(s * 1000 + 0.5)) + L" ms"; };
    Print(std::to_wstring(count) + L" files, best of " + std::to_wstring(runs));
    Print(L"folder set restore  " + ms(folderBest) + L", bare MoveFileExW " + ms(moveBest));
    Print(L"zip set restore     " + ms(zipBest) + L", bare extraction " + ms(extractBest));
    Print(L"folder ratio " + std::to_wstring(moveBest > 0 ? folderBest / moveBest : 0.0) + L" (goal <= 1.5)");
    Print(L"zip ratio " + std::to_wstring(extractBest > 0 ? zipBest / extractBest : 0.0) + L" (goal <= 1.3)");
    Print(L"ratio " + std::to_wstring(extractBest > 0 ? zipBest / extractBest : 0.0));
    return 0;
});

}  // namespace
