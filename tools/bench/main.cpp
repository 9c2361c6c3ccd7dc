/*
 * Runs the benchmark named by the first command-line argument and supplies the clock, UTF-8 output
 * and option parsing that benchmarks share. Static BenchRegistrar objects enter their functions in
 * one map at start-up; wmain looks the name up there, passes on the remaining arguments and
 * returns the function's result as the exit code.
 */
#include <windows.h>

#include <cstdio>
#include <map>

#include "bench.h"
#include "platform/text.h"

namespace kestrel::bench {

// Function-local, so the map exists whichever source file's registrar is constructed first.
static std::map<std::wstring, BenchMain>& Registry() {
    static std::map<std::wstring, BenchMain> benches;
    return benches;
}

BenchRegistrar::BenchRegistrar(const wchar_t* name, BenchMain main) { Registry()[name] = std::move(main); }

double NowSeconds() {
    LARGE_INTEGER f, c;
    ::QueryPerformanceFrequency(&f);
    ::QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

void Print(const std::wstring& line) {
    std::string utf8 = WideToUtf8(line) + "\n";
    std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    std::fflush(stdout);
}

// The first occurrence of the name wins; a name with no argument after it gives the fallback.
long long ArgNumber(const std::vector<std::wstring>& args, const std::wstring& name, long long fallback) {
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return _wtoi64(args[i + 1].c_str());
    return fallback;
}

}  // namespace kestrel::bench

int wmain(int argc, wchar_t** argv) {
    using namespace kestrel::bench;
    if (argc < 2 || !Registry().count(argv[1])) {
        std::wstring names;
        for (auto& [name, main] : Registry()) names += L" " + name;
        Print(L"usage: kestrel-bench <name> [options]; benchmarks:" + names);
        return 2;
    }
    std::vector<std::wstring> args(argv + 2, argv + argc);
    return Registry()[argv[1]](args);
}
