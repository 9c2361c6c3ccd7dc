// HTTPS through WinHTTP against the tests' server with a certificate for
// "localhost" from test CAs made by openssl: trusted when its CA is in the
// prefix's root store (a cut download resumed over TLS included), refused
// when signed by a CA that is not, and a redirect from https to http refused. Plus what an
// address means (https is port 443 unless it names one).
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include "platform/http_client.h"
#include "platform/files.h"
#include "platform/text.h"
#include "test_support.h"
#include "unix_peer.h"

namespace kestrel {
namespace {

using test::FileBytes;
using test::TempDir;
using test::WriteBytes;
using namespace updtest;

bool AddRootCertificate(const std::wstring& pemFile) {
    std::string pem = FileBytes(pemFile);
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr))
        return false;
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                              nullptr, nullptr))
        return false;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!store) return false;
    BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
    return added != FALSE;
}

TEST(UpdateHttp, AddressesAreCrackedByWinHttp) {
    struct Case {
        const wchar_t* url;
        bool ok, https;
        int port;
        const wchar_t* path;
    } cases[] = {
        {L"https://updates.example/UpdateInfo.ini", true, true, 443, L"/UpdateInfo.ini"},
        {L"HTTPS://updates.example:8443/a?b=1", true, true, 8443, L"/a?b=1"},
        {L"http://updates.example", true, false, 80, L"/"},
        {L"ftp://updates.example/x", false, false, 0, L""},
        {L"updates.example/x", false, false, 0, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.url));
        HttpUrlParts parts;
        ASSERT_EQ(CrackHttpUrl(c.url, parts), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(parts.https, c.https);
        EXPECT_EQ(parts.port, c.port);
        EXPECT_EQ(parts.pathAndQuery, c.path);
    }
}

TEST(UpdateHttp, HttpsTrustsOnlyARootCaAndRefusesRedirectsToHttp) {
    TempDir dir;
    ASSERT_FALSE(UnixPath(dir.path()).empty()) << "needs Wine's Unix paths";
    const std::string d = UnixPath(dir.path());
    // Two CAs: the prefix trusts the first; the second signs an otherwise equal
    // certificate. (Wine reads the root store once per process, so the trusted
    // CA is added before any TLS and the refusal is shown with the other one.)
    std::string make = "cd " + d;
    for (const char* n : {"1", "2"}) {
        std::string ca = std::string("ca") + n, srv = std::string("srv") + n;
        make += " && openssl req -x509 -newkey rsa:2048 -nodes -keyout " + ca + ".key -out " + ca +
                ".pem -days 2 -subj /CN=Kestrel-Test-CA-" + n +
                " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null"
                " && openssl req -newkey rsa:2048 -nodes -keyout " + srv + ".key -out " + srv +
                ".csr -subj /CN=localhost 2>/dev/null"
                " && printf 'subjectAltName=DNS:localhost\\nextendedKeyUsage=serverAuth\\n' > ext"
                " && openssl x509 -req -in " + srv + ".csr -CA " + ca + ".pem -CAkey " + ca +
                ".key -CAcreateserial -out " + srv + ".pem -days 2 -extfile ext 2>/dev/null";
    }
    ASSERT_TRUE(RunHostShell(make, dir / L"made"));
    ASSERT_TRUE(AddRootCertificate(dir / L"ca1.pem"));
    std::wstring www = dir / L"www";
    std::string data(300000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    WriteBytes(www + L"\\data.bin", data);
    for (const wchar_t* f : {L"tls", L"other", L"plain"}) CreateFolderTree(dir / f);
    TestServer tls(www, dir / L"tls", "--tls " + d + "/srv1.pem " + d + "/srv1.key --cut-once data.bin=100000");
    TestServer other(www, dir / L"other", "--tls " + d + "/srv2.pem " + d + "/srv2.key");
    TestServer plain(www, dir / L"plain");
    ASSERT_TRUE(tls.ok() && other.ok() && plain.ok());
    const std::wstring url = Utf8ToWide("https://localhost:" + tls.port() + "/data.bin");

    std::vector<char> body;
    HttpResult untrusted = HttpGetToMemory(Utf8ToWide("https://localhost:" + other.port() + "/data.bin"), body);
    EXPECT_FALSE(untrusted.ok) << "a certificate of an unknown CA was accepted";
    // A certificate failure: 12175 on Windows, 12157 under Wine.
    EXPECT_TRUE(untrusted.error == 12175 || untrusted.error == 12157) << untrusted.error;

    // The first answer is cut: the partial file is kept for the resume.
    std::wstring partial = dir / L"data.bin.hlf", validator = dir / L"data.bin.cfg";
    HttpResult first = HttpDownloadToFile(url, partial, validator);
    EXPECT_FALSE(first.ok);
    EXPECT_EQ(FileBytes(partial).size(), 100000u) << WideToUtf8(first.message) << " " << first.error;
    HttpResult second = HttpDownloadToFile(url, partial, validator);
    ASSERT_TRUE(second.ok) << WideToUtf8(second.message);
    EXPECT_TRUE(second.resumed);
    EXPECT_EQ(second.status, 206);
    EXPECT_TRUE(FileBytes(partial) == data);
    EXPECT_FALSE(FileExists(validator));

    ASSERT_TRUE(HttpGetToMemory(url, body).ok);
    EXPECT_EQ(std::string(body.begin(), body.end()), data);

    const std::wstring redirect =
        Utf8ToWide("https://localhost:" + tls.port() + "/_to=http:||localhost:" + plain.port() + "/data.bin");
    HttpResult redirected = HttpGetToMemory(redirect, body);
    EXPECT_FALSE(redirected.ok && body.size() == data.size()) << "followed a redirect from https to http";
    EXPECT_EQ(plain.Log().find(L"data.bin"), std::wstring::npos) << WideToUtf8(plain.Log());
}

TEST(UpdateHttp, StalledReadsEndAndForeignRangesAreNotJoined) {
    TempDir dir;
    std::wstring www = dir / L"www";
    std::string data(200000, 'r');
    for (size_t i = 0; i < data.size(); i += 97) data[i] = static_cast<char>(i / 97);
    WriteBytes(www + L"\\data.bin", data);
    CreateFolderTree(dir / L"srv");
    TestServer server(www, dir / L"srv");
    ASSERT_TRUE(server.ok());
    const std::string base = "http://127.0.0.1:" + server.port();

    // A server that stops sending: the read ends with the receive timeout.
    HttpOptions quick;
    quick.receiveTimeoutMs = 1500;
    std::wstring partial = dir / L"stall.hlf", validator = dir / L"stall.cfg";
    const DWORD t0 = GetTickCount();
    HttpResult stalled = HttpDownloadToFile(Utf8ToWide(base + "/_stall=50000/data.bin"), partial, validator, quick);
    EXPECT_FALSE(stalled.ok);
    EXPECT_LT(GetTickCount() - t0, 20000u) << "the stalled read did not end";
    EXPECT_EQ(FileBytes(partial).size(), 50000u);

    // A 206 that does not start where the partial file ends: the file starts
    // over. The validator comes from a real transfer cut short, as an earlier
    // run leaves it; the partial file is then made 1,500 bytes long.
    partial = dir / L"range.hlf";
    validator = dir / L"range.cfg";
    HttpResult cut = HttpDownloadToFile(Utf8ToWide(base + "/_stall=1500/data.bin"), partial, validator, quick);
    EXPECT_FALSE(cut.ok);
    ASSERT_TRUE(FileExists(validator));
    WriteBytes(partial, data.substr(0, 1000) + std::string(500, 'X'));
    HttpResult joined = HttpDownloadToFile(Utf8ToWide(base + "/_badrange/data.bin"), partial, validator);
    ASSERT_TRUE(joined.ok) << WideToUtf8(joined.message);
    EXPECT_FALSE(joined.resumed);
    EXPECT_EQ(joined.status, 200);
    EXPECT_TRUE(FileBytes(partial) == data) << "a range starting elsewhere was joined to the partial file";
    EXPECT_NE(server.Log().find(L"_badrange/data.bin bytes=1500- "), std::wstring::npos) << WideToUtf8(server.Log());
}

}  // namespace
}  // namespace kestrel
