// The mount-point reparse buffer: byte by byte against the published layout,
// and decoded by a real NTFS driver (ntfs-3g) where the machine can mount one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host.h"
#include "mover/junction.h"
#include "platform/files.h"
#include "platform/text.h"
#include "test_support.h"

namespace {

using namespace kestrel;
using namespace kestrel::mover;

// The layout written out independently of the builder: little-endian fields,
// the substitute name with its zero, then an empty print name.
std::vector<uint8_t> ExpectedBuffer(const std::wstring& substitute) {
    std::vector<uint8_t> b;
    auto u16 = [&](unsigned v) {
        b.push_back(static_cast<uint8_t>(v & 0xFF));
        b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    };
    const unsigned nameBytes = static_cast<unsigned>(substitute.size() * 2);
    b = {0x03, 0x00, 0x00, 0xA0};
    u16(nameBytes + 12);
    u16(0);
    u16(0);
    u16(nameBytes);
    u16(nameBytes + 2);
    u16(0);
    for (wchar_t c : substitute) u16(c);
    u16(0);
    u16(0);
    return b;
}

TEST(MountPointBuffer, MatchesThePublishedLayoutByteForByte) {
    struct Case {
        std::wstring target;
        std::wstring substitute;
    } cases[] = {
        {L"D:\\RUzuvaziraro Programs\\Demo Editor", L"\\??\\D:\\RUzuvaziraro Programs\\Demo Editor"},
        {L"D:\\RUzuvaziraro Programs\\Demo Editor\\", L"\\??\\D:\\RUzuvaziraro Programs\\Demo Editor"},
        {L"\\\\?\\E:\\deep\\x\\", L"\\??\\E:\\deep\\x"},
        {L"E:\\", L"\\??\\E:\\"},   // a trailing "\" after ":" stays
        {L"F:\\\u00e9diteur \u65e5\u672c", L"\\??\\F:\\\u00e9diteur \u65e5\u672c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.target));
        EXPECT_EQ(JunctionSubstituteName(c.target), c.substitute);
        const auto built = BuildMountPointReparseBuffer(c.target);
        ASSERT_TRUE(built.has_value());
        EXPECT_EQ(*built, ExpectedBuffer(c.substitute));
        const auto parsed = ParseMountPointReparseBuffer(*built);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(L"\\??\\" + *parsed, c.substitute);
    }
}

TEST(MountPointBuffer, RefusesTargetsAJunctionCannotName) {
    for (const std::wstring& bad : {std::wstring(L""), std::wstring(L"relative\\folder"),
                                    std::wstring(L"\\\\server\\share\\x"), std::wstring(L"C:no-separator")}) {
        SCOPED_TRACE(WideToUtf8(bad));
        EXPECT_FALSE(BuildMountPointReparseBuffer(bad).has_value());
    }
    // Long paths are fine up to the file system's 16 KiB buffer, never past it.
    const std::wstring deep = L"D:\\" + std::wstring(3000, L'a');
    const auto fits = BuildMountPointReparseBuffer(deep);
    ASSERT_TRUE(fits.has_value());
    EXPECT_EQ(fits->size(), 8 + 12 + (4 + deep.size()) * 2);
    EXPECT_FALSE(BuildMountPointReparseBuffer(L"D:\\" + std::wstring(9000, L'a')).has_value());
}

TEST(MountPointBuffer, ParserRejectsDamagedBuffers) {
    auto good = *BuildMountPointReparseBuffer(L"D:\\Programs\\X");
    auto wrongTag = good;
    wrongTag[3] = 0x80;   // a symbolic link's tag, not a mount point
    auto shortData = good;
    shortData.resize(20);
    auto lengthPastEnd = good;
    lengthPastEnd[10] = 0xFF;
    for (const auto& b : {wrongTag, shortData, lengthPastEnd}) EXPECT_FALSE(ParseMountPointReparseBuffer(b).has_value());
}

// ntfs-3g decodes a mount-point buffer written as the "system.ntfs_reparse_data"
// attribute of a folder and shows the target through readlink.
TEST(MountPointBuffer, NtfsPeerReadsOurBufferAsTheJunctionTarget) {
    if (!test::UnderWine()) GTEST_SKIP() << "needs Wine's host calls";
    test::TempDir dir;
    const std::wstring target = L"D:\\RUzuvaziraro Programs\\Demo Editor";
    const auto buffer = BuildMountPointReparseBuffer(target);
    ASSERT_TRUE(buffer.has_value());
    ASSERT_TRUE(WriteFileBytes(dir / L"buffer.bin", buffer->data(), buffer->size()));
    const std::string script = test::UnixPathOf(test::SourceDir() + L"\\tests\\mover\\ntfs_readlink.sh");
    const std::string work = test::UnixPathOf(dir.path());
    ASSERT_FALSE(script.empty());
    const int rc = test::HostRun({"/bin/bash", script, work + "/buffer.bin", work});
    const std::string result = test::FileBytes(dir / L"result.txt");
    if (rc == 77) GTEST_SKIP() << "FUSE mounting is not possible on this machine: " << result;
    ASSERT_EQ(rc, 0) << result;
    // ntfs-3g shows a junction to another drive as a link into its folder of
    // drive letters: ".NTFS-3G/D:/..." followed by our path.
    EXPECT_NE(result.find("/.NTFS-3G/D:/RUzuvaziraro Programs/Demo Editor"), std::string::npos) << result;
}

}  // namespace
