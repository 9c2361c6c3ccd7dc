/* A planted "Win32API.dll" for the tests: loading it writes a marker file
 * beside it. The product must never load it from the current folder. */
#include <windows.h>

BOOL WINAPI FKillPro(DWORD pid) { (void)pid; return TRUE; }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t path[MAX_PATH + 32];
        DWORD n = GetModuleFileNameW(instance, path, MAX_PATH);
        while (n && path[n - 1] != L'\\') --n;
        lstrcpyW(path + n, L"decoy-loaded.txt");
        HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    return TRUE;
}
