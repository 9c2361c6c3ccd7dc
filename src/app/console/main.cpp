// kestrel.exe: the console front end over the engine.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    std::fputs("kestrel: no commands yet\n", stderr);
    return 2;
}
