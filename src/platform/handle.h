/*
 * Ties the lifetime of a Win32 handle to a C++ object, so that leaving a scope closes it on
 * whatever path. The holder knows nothing of handle kinds: it asks its traits class for the empty
 * value and for the closing call. Closing goes through reset, which the destructor, move
 * assignment and put share, while release gives the handle up unclosed. The aliases near the end
 * pair the holder with its traits.
 */
#pragma once
// One owner for every Win32 handle kind: a move-only holder with a traits class
// that says what "no handle" is and how to close one.
#include <windows.h>
#include <utility>

namespace kestrel {

template <typename Traits>
class UniqueHandle {
public:
    using pointer = typename Traits::type;

    UniqueHandle() noexcept : value_(Traits::invalid()) {}
    // Takes ownership, so the caller must not close the handle as well. A failed API result equal
    // to the empty value may be passed in and simply tests false.
    explicit UniqueHandle(pointer value) noexcept : value_(value) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        // Without this test a self-move would still pass through release and reset for no change.
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueHandle() { reset(); }

    pointer get() const noexcept { return value_; }
    explicit operator bool() const noexcept { return value_ != Traits::invalid(); }
    bool valid() const noexcept { return value_ != Traits::invalid(); }

    pointer release() noexcept { return std::exchange(value_, Traits::invalid()); }
    void reset(pointer value = Traits::invalid()) noexcept {
        // The new value is stored before the old handle is closed. Do not pass the handle already
        // held: it would be closed and kept.
        pointer old = std::exchange(value_, value);
        if (old != Traits::invalid()) Traits::close(old);
    }
    // For out-parameters of API calls: frees the current handle first.
    pointer* put() noexcept { reset(); return &value_; }

private:
    pointer value_;
};

// Not for CreateFile results, whose failure value would pass as a valid handle here.
struct KernelHandleTraits {          // process, thread, event, mutex, pipe: NULL is invalid
    using type = HANDLE;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::CloseHandle(h); }
};
struct FileHandleTraits {            // CreateFile: INVALID_HANDLE_VALUE is invalid
    using type = HANDLE;
    static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(type h) noexcept { ::CloseHandle(h); }
};
// Search handles need FindClose; CloseHandle is the wrong call for them.
struct FindHandleTraits {            // FindFirstFile / Toolhelp-style finds
    using type = HANDLE;
    static type invalid() noexcept { return INVALID_HANDLE_VALUE; }
    static void close(type h) noexcept { ::FindClose(h); }
};
struct RegKeyTraits {
    using type = HKEY;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept {
        // Predefined root keys are never closed.
        if (reinterpret_cast<ULONG_PTR>(h) < 0x80000000u || reinterpret_cast<ULONG_PTR>(h) > 0x800000FFu)
            ::RegCloseKey(h);
    }
};
// Suits modules from LoadLibrary, whose reference FreeLibrary gives back, not those from
// GetModuleHandle.
struct ModuleTraits {
    using type = HMODULE;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::FreeLibrary(h); }
};
// The object must no longer be selected into a device context when it is deleted.
struct GdiObjectTraits {
    using type = HGDIOBJ;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::DeleteObject(h); }
};
// For icons the program created; shared ones, as from LoadIcon, must not be destroyed.
struct IconTraits {
    using type = HICON;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::DestroyIcon(h); }
};
struct ScHandleTraits {
    using type = SC_HANDLE;
    static type invalid() noexcept { return nullptr; }
    static void close(type h) noexcept { ::CloseServiceHandle(h); }
};

using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
using UniqueFile = UniqueHandle<FileHandleTraits>;
using UniqueFind = UniqueHandle<FindHandleTraits>;
using UniqueModule = UniqueHandle<ModuleTraits>;
using UniqueGdiObject = UniqueHandle<GdiObjectTraits>;
using UniqueIcon = UniqueHandle<IconTraits>;
using UniqueServiceHandle = UniqueHandle<ScHandleTraits>;

// A Win32 error carried as a value.
struct Win32Result {
    DWORD error = ERROR_SUCCESS;
    bool ok() const noexcept { return error == ERROR_SUCCESS; }
    explicit operator bool() const noexcept { return ok(); }
    // Call it right after the failed API call, before another call can overwrite the thread's last
    // error.
    static Win32Result last() noexcept { return {::GetLastError()}; }
};

}  // namespace kestrel
