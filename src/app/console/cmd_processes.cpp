// kestrel processes: the running processes as the process pages show them, as
// a table or (--json) one object per process. Processor use needs two
// refreshes, so the command samples twice, --interval milliseconds apart.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

#include "app/console/commands.h"
#include "platform/text.h"
#include "scan/processes.h"

namespace {

using kestrel::TProcessInfo;

std::string U8(const std::wstring& text) { return kestrel::WideToUtf8(text); }

// Gives CPU and memory as raw numbers, where Table prints the formatted cell texts; scripts can
// then sort and add without parsing.
nlohmann::ordered_json RecordJson(const TProcessInfo& r) {
    nlohmann::ordered_json j;
    j["pid"] = r.ProcessID;
    j["name"] = U8(r.Name);
    j["path"] = U8(r.Path);
    j["user"] = U8(r.User);
    j["cpu"] = r.CPU;
    j["workingSet"] = static_cast<uint64_t>(r.Memory.WorkingSetSize);
    j["session"] = r.SessionId;
    return j;
}

// Text at or over the width comes back whole, so a long value pushes its row out but loses
// nothing. Pad(L"42", 7, true) gives five spaces and then 42.
std::wstring Pad(const std::wstring& text, size_t width, bool right = false) {
    if (text.size() >= width) return text;
    const std::wstring fill(width - text.size(), L' ');
    return right ? fill + text : text + fill;
}

std::string Table(const kestrel::ProcessRecordList& list) {
    using namespace kestrel;
    // The name column starts at 10, the length of its heading "Image Name", and grows with the
    // longest name up to 32. A name of 40 characters counts as 32 here, is still printed in full,
    // and shifts the rest of its own row by 8.
    size_t nameW = 10;
    for (const auto& r : list.Records) nameW = std::max(nameW, std::min<size_t>(32, r->Name.size()));
    // The heading and the records go through the same lambda, so their columns cannot drift apart.
    auto row = [&](const std::wstring& pid, const std::wstring& name, const std::wstring& cpu,
                   const std::wstring& mem, const std::wstring& session, const std::wstring& user,
                   const std::wstring& path) {
        // The path comes last because it has no fixed width. When it is empty, the padding of the
        // columns before it would leave trailing blanks, which the loop below strips.
        std::wstring line = Pad(pid, 7, true) + L"  " + Pad(name, nameW) + L"  " + Pad(cpu, 3, true) + L"  " +
                            Pad(mem, 12, true) + L"  " + Pad(session, 7, true) + L"  " + Pad(user, 16) + L"  " + path;
        while (!line.empty() && line.back() == L' ') line.pop_back();
        return line + L"\n";
    };
    std::wstring out = row(L"PID", L"Image Name", L"CPU", L"Mem Usage", L"Session", L"User Name", L"Path");
    for (const auto& r : list.Records)
        out += row(ProcessCellText(*r, kColProcessId), r->Name, ProcessCellText(*r, kColCpu),
                   ProcessCellText(*r, kColMemUsage), std::to_wstring(r->SessionId),
                   ProcessCellText(*r, kColUserName), r->Path);
    out += std::to_wstring(list.Records.size()) + (list.Records.size() == 1 ? L" process\n" : L" processes\n");
    return U8(out);
}

// The initial interval is also the default of the command, as CLI11 writes the field only when the
// option is given.
struct ProcessesOptions {
    bool json = false;
    int intervalMs = 500;
};

kestrel::console::CommandRegistrar processesCommand("processes", [](CLI::App& app) {
    auto options = std::make_shared<ProcessesOptions>();
    auto* sub = app.add_subcommand("processes", "List the running processes (id, name, path, user, CPU, memory, session)");
    sub->add_flag("--json", options->json, "One JSON object per process");
    sub->add_option("--interval", options->intervalMs,
                    "Milliseconds between the two samples that measure processor use (0: one sample, CPU 0)")
        ->check(CLI::Range(0, 60000));
    return [options]() -> int {
        kestrel::ProcessRecordList list;
        // This first sample is the base for the processor use. The same list goes into the second
        // refresh; a new one there would be a first sample again.
        if (!kestrel::RefreshProcessRecords(list)) {
            kestrel::console::Err("kestrel: the running processes cannot be read\n");
            return 1;
        }
        // An interval of 0 skips both the wait and the second refresh, so the records of the first
        // sample are printed as they are.
        if (options->intervalMs > 0) {
            ::Sleep(static_cast<DWORD>(options->intervalMs));
            // A failure here ends the command too; the first sample is not printed in its place.
            if (!kestrel::RefreshProcessRecords(list)) {
                kestrel::console::Err("kestrel: the running processes cannot be read\n");
                return 1;
            }
        }
        if (options->json) {
            auto array = nlohmann::ordered_json::array();
            // The array is created as an array beforehand, so an empty list prints as [] and not
            // as null.
            for (const auto& r : list.Records) array.push_back(RecordJson(*r));
            // Names and paths that do not convert to valid UTF-8 would make dump throw; the
            // replace handler substitutes the bad bytes.
            kestrel::console::Out(array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
        } else {
            kestrel::console::Out(Table(list));
        }
        return 0;
    };
});

}  // namespace
