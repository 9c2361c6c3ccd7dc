#pragma once
// NTFS junctions (directory reparse points of the mount-point kind): the bytes
// of the reparse buffer, and the three link calls the mover makes, behind a
// small interface so that a test can stand in for the file system where it
// cannot make junctions (Wine refuses FSCTL_SET_REPARSE_POINT with error 50).
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/handle.h"

namespace kestrel::mover {

inline constexpr uint32_t kMountPointTag = 0xA0000003u;       // IO_REPARSE_TAG_MOUNT_POINT
inline constexpr size_t kReparseHeaderBytes = 8;               // tag, data length, reserved
inline constexpr size_t kMaxReparseBufferBytes = 16 * 1024;    // MAXIMUM_REPARSE_DATA_BUFFER_SIZE

// "\??\" + the target's full path: the "\\?\" prefix of a long form dropped,
// a trailing "\" removed unless it follows ":". Empty for a target that is not
// a full drive path ("X:\..."): a junction can only point at a local volume.
std::wstring JunctionSubstituteName(const std::wstring& target);

// The whole mount-point reparse buffer for the target, ready for
// FSCTL_SET_REPARSE_POINT: header, substitute name with its terminating zero,
// an empty print name (one zero). nullopt when the target is not a full drive
// path or the buffer would not fit the file system's 16 KiB limit.
std::optional<std::vector<uint8_t>> BuildMountPointReparseBuffer(const std::wstring& target);

// The target ("X:\...", no "\??\") named by a mount-point buffer, or nullopt
// when the bytes are not a well-formed one.
std::optional<std::wstring> ParseMountPointReparseBuffer(const std::vector<uint8_t>& buffer);

// The three link calls. Errors are Win32 values.
class LinkOps {
public:
    virtual ~LinkOps() = default;
    // Makes a new folder at link and turns it into a junction to target; on
    // failure the folder made here is removed again.
    virtual Win32Result CreateJunction(const std::wstring& target, const std::wstring& link) = 0;
    // The target of the junction at link, or nullopt (error set) when link is
    // missing or not a junction.
    virtual std::optional<std::wstring> ReadJunction(const std::wstring& link, DWORD* error = nullptr) = 0;
    // Removes the junction at link (the link only, never the target's files).
    // Refuses a path that is not a junction.
    virtual Win32Result RemoveJunction(const std::wstring& link) = 0;
};

// The file system's own calls.
LinkOps& RealLinkOps();

// The first one: "\\?\" + a full drive path ("X:\..."), so that paths past
// MAX_PATH work; anything else comes back unchanged.
std::wstring LongPath(const std::wstring& path);

}  // namespace kestrel::mover
