#pragma once
// kestrel-bench.exe: each benchmark lives in its own bench_*.cpp file and
// registers itself by name. A benchmark prints what it measured and, as its last
// line, "ratio <number>" against a baseline it measures in the same run.
#include <functional>
#include <string>
#include <vector>

namespace kestrel::bench {

// args: the words after the benchmark's name. Returns the exit code.
using BenchMain = std::function<int(const std::vector<std::wstring>& args)>;

struct BenchRegistrar {
    BenchRegistrar(const wchar_t* name, BenchMain main);
};

double NowSeconds();                       // a monotonic clock
void Print(const std::wstring& line);      // one line, UTF-8, to standard output
// The value after "--name" in args, or fallback.
long long ArgNumber(const std::vector<std::wstring>& args, const std::wstring& name, long long fallback);

}  // namespace kestrel::bench
