// kestrel-bench removal [--files N] [--rounds R]
// Makes a program of N files (default 5,000) in nested folders of its own
// folder below Program Files and removes it through the real removal: the
// leftover scan of the folder fills the task, then Delete runs with a host
// callback that calls RemoveWithBackup, as "kestrel remove" does. Only the
// Delete is timed. In the same run the same files, made again, go through a bare
// baseline:
//   folder backup  against one MoveFileExW per file into a backup folder,
//   zip backup     against CopyFileW into a backup folder + DeleteFileW per file.
// Prints both ratios (minimums of R rounds), the zip one last as "ratio <n>".
// Everything it makes is removed afterwards.
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench.h"
#include "core/helpers.h"
#include "platform/files.h"
#include "platform/zip.h"
#include "scan/leftover.h"
#include "scan/removal.h"

namespace {

using namespace kestrel;
using kestrel::bench::NowSeconds;
using kestrel::bench::Print;

const wchar_t kName[] = L"Kestrel Bench Removal";

std::wstring ProgramFolder() { return SpecialFolder(CSIDL_PROGRAM_FILES) + L"\\" + kName; }
std::wstring WorkFolder() { return TempFolder() + L"\\Kestrel Bench Removal Work"; }

// The program: 100 files per folder, ten folders per part. Returns the files.
std::vector<std::wstring> MakeProgram(long long files) {
    std::vector<std::wstring> made;
    const std::wstring folder = ProgramFolder();
    for (long long i = 0; i < files; ++i) {
        const std::wstring sub = folder + L"\\part" + std::to_wstring(i / 1000) + L"\\set" + std::to_wstring(i / 100);
        if (i % 100 == 0 && !CreateFolderTree(sub)) return {};
        const std::wstring path = i == 0 ? folder + L"\\app.exe" : sub + L"\\file" + std::to_wstring(i) + L".dat";
        const std::string data = "removal bench data " + std::to_string(i) + std::string(static_cast<size_t>(i % 200), 'x');
        if (!WriteFileBytes(path, data.data(), data.size())) return {};
        made.push_back(path);
    }
    return made;
}

struct RemovalRun {
    double seconds = 0;
    size_t fileItems = 0;
    size_t kept = 0;
    std::wstring backupBase;
};

// The scan fills the task untimed; the Delete with the console's host callback is timed.
RemovalRun RealRemoval(const std::wstring& backupDir, bool zip) {
    RemovalRun run;
    TAIScanTask task;
    task.NeverTargets = {backupDir};
    task.BackupDir = IncludeTrailingBackslash(backupDir);
    task.TargetPath = ProgramFolder();
    task.ProgramName = kName;
    const TScanCallback goOn = [](TBasicScanTask&) { return true; };
    task.Check(goOn);
    task.Scan(goOn);
    run.fileItems = task.FileItems.size();
    task.BackupRegistry = true;
    task.BackupFiles = true;
    task.ZipFiles = zip;
    const double t0 = NowSeconds();
    task.Delete(
        [](TBasicScanTask& base) {
            auto& t = static_cast<TAIScanTask&>(base);
            if (t.Interaction == kAIFilesInUse) return true;
            RemoveWithBackup(t);
            return true;
        },
        -1);
    run.seconds = NowSeconds() - t0;
    run.kept = task.Report.Totals().kept;
    run.backupBase = task.BackupBase;
    return run;
}

// Where the baselines put a file: the same folders below backupDir, made
// beforehand and untimed (a flat folder of thousands of files would slow every
// lookup under Wine and flatter the ratio).
std::vector<std::wstring> BaselineTargets(const std::vector<std::wstring>& files, const std::wstring& backupDir) {
    const std::wstring program = ProgramFolder();
    std::vector<std::wstring> targets;
    for (const std::wstring& path : files) {
        targets.push_back(backupDir + path.substr(program.size()));
        CreateFolderTree(ExtractFileDir(targets.back()));
    }
    return targets;
}

double BareMoves(const std::vector<std::wstring>& files, const std::wstring& backupDir) {
    const std::vector<std::wstring> targets = BaselineTargets(files, backupDir);
    const double t0 = NowSeconds();
    for (size_t i = 0; i < files.size(); ++i) ::MoveFileExW(files[i].c_str(), targets[i].c_str(), 0);
    return NowSeconds() - t0;
}

double BareCopiesAndDeletes(const std::vector<std::wstring>& files, const std::wstring& backupDir) {
    const std::vector<std::wstring> targets = BaselineTargets(files, backupDir);
    const double t0 = NowSeconds();
    for (size_t i = 0; i < files.size(); ++i) {
        ::CopyFileW(files[i].c_str(), targets[i].c_str(), TRUE);
        ::DeleteFileW(files[i].c_str());
    }
    return NowSeconds() - t0;
}

size_t CountFiles(const std::wstring& folder) {
    std::vector<FolderEntry> entries;
    EnumerateFolder(folder, entries, EnumerateMode::FilesOnly, true, nullptr);
    return entries.size();
}

size_t ZipEntries(const std::wstring& archive) {
    ZipReader reader;
    return reader.Open(archive) ? reader.Entries().size() : 0;
}

kestrel::bench::BenchRegistrar removal(L"removal", [](const std::vector<std::wstring>& args) {
    const long long files = std::max(1LL, kestrel::bench::ArgNumber(args, L"--files", 5000));
    const long long rounds = std::max(1LL, kestrel::bench::ArgNumber(args, L"--rounds", 2));
    InitPathTables();
    DeleteFolderTree(ProgramFolder());
    DeleteFolderTree(WorkFolder());
    struct Cleanup {
        ~Cleanup() {
            DeleteFolderTree(ProgramFolder());
            DeleteFolderTree(WorkFolder());
        }
    } cleanup;

    double folderBest = 1e30, moveBest = 1e30, zipBest = 1e30, copyBest = 1e30;
    size_t folderItems = 0, zipItems = 0, folderBacked = 0, zipBacked = 0;
    for (long long r = 0; r < rounds; ++r) {
        const std::wstring round = WorkFolder() + L"\\round" + std::to_wstring(r);
        auto fresh = [&]() {
            DeleteFolderTree(ProgramFolder());
            return MakeProgram(files);
        };
        auto failed = [&](const std::wstring& what) {
            Print(L"removal bench: " + what);
            return 1;
        };

        if (fresh().empty()) return failed(L"could not make the program");
        const RemovalRun folder = RealRemoval(round + L"\\folder sets", false);
        if (folder.kept || PathExists(ProgramFolder())) return failed(L"the folder-backup removal left files behind");
        folderBacked = CountFiles(ExtractFileDir(folder.backupBase));
        folderItems = folder.fileItems;
        folderBest = std::min(folderBest, folder.seconds);

        std::vector<std::wstring> made = fresh();
        if (made.empty()) return failed(L"could not make the program");
        moveBest = std::min(moveBest, BareMoves(made, round + L"\\moved"));

        if (fresh().empty()) return failed(L"could not make the program");
        const RemovalRun zip = RealRemoval(round + L"\\zip sets", true);
        if (zip.kept || PathExists(ProgramFolder())) return failed(L"the zip-backup removal left files behind");
        zipBacked = ZipEntries(zip.backupBase + L".zip");
        zipItems = zip.fileItems;
        zipBest = std::min(zipBest, zip.seconds);

        made = fresh();
        if (made.empty()) return failed(L"could not make the program");
        copyBest = std::min(copyBest, BareCopiesAndDeletes(made, round + L"\\copied"));
    }

    const double folderRatio = moveBest > 0 ? folderBest / moveBest : 0.0;
    const double zipRatio = copyBest > 0 ? zipBest / copyBest : 0.0;
    Print(L"files made: " + std::to_wstring(files) + L", rounds: " + std::to_wstring(rounds));
    Print(L"folder backup removal: " + std::to_wstring(folderBest * 1000) + L" ms, " + std::to_wstring(folderItems) +
          L" file items, " + std::to_wstring(folderBacked) + L" files in the set (with its lists)");
    Print(L"baseline (bare MoveFileExW per file): " + std::to_wstring(moveBest * 1000) + L" ms");
    Print(L"folder ratio " + std::to_wstring(folderRatio) + L" (goal <= 1.5)");
    Print(L"zip backup removal: " + std::to_wstring(zipBest * 1000) + L" ms, " + std::to_wstring(zipItems) +
          L" file items, " + std::to_wstring(zipBacked) + L" zip entries");
    Print(L"baseline (bare CopyFileW + DeleteFileW per file): " + std::to_wstring(copyBest * 1000) + L" ms");
    Print(L"zip ratio " + std::to_wstring(zipRatio) + L" (goal <= 3.0)");
    Print(L"ratio " + std::to_wstring(zipRatio));
    return 0;
});

}  // namespace
