#pragma once
// Hashes and signature checks through CNG (BCrypt), and the CRC-32 of zlib.
// Everything here returns values: a failed provider call is "no result",
// never an exception.
#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

enum class HashKind { Md5, Sha256 };

// An incremental hash: feed bytes in any pieces, then Finish once.
class Hasher {
public:
    explicit Hasher(HashKind kind);
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    bool ok() const noexcept { return hash_ != nullptr && !failed_; }
    void Update(const void* data, size_t size);
    // The digest; empty when any step failed.
    std::vector<uint8_t> Finish();

private:
    void* hash_ = nullptr;     // BCRYPT_HASH_HANDLE
    bool failed_ = false;
};

std::vector<uint8_t> HashBytes(HashKind kind, const void* data, size_t size);
// The file's digest read in large pieces; nullopt when it cannot be read.
std::optional<std::vector<uint8_t>> HashFile(HashKind kind, const std::wstring& path);
// Lower-case hexadecimal of the file's digest; empty when it cannot be read.
std::wstring HashFileHex(HashKind kind, const std::wstring& path);

std::wstring HexLower(const std::vector<uint8_t>& bytes);
// Hexadecimal text (either letter case) to bytes; nullopt for anything else.
std::optional<std::vector<uint8_t>> ParseHex(std::wstring_view text);

// CRC-32 (IEEE, reflected, initial all ones, final inversion) of a file.
std::optional<uint32_t> Crc32File(const std::wstring& path);

// Why a signature check failed (or Valid).
enum class SignatureCheck {
    Valid,
    NoKey,            // no public key given
    BadKey,           // the key is not a P-256 public key in PEM (SubjectPublicKeyInfo) form
    BadSignature,     // not a DER ECDSA signature, or it does not match the data
    ProviderFailed,   // CNG refused a step
};
const wchar_t* SignatureCheckText(SignatureCheck result);

// Checks a detached ECDSA P-256 / SHA-256 signature: `publicKeyPem` as
// `openssl ec -pubout` writes it, `derSignature` as `openssl dgst -sha256 -sign`
// writes it.
SignatureCheck VerifyEcdsaP256Sha256(std::string_view publicKeyPem, const void* data, size_t size,
                                     const std::vector<uint8_t>& derSignature);

}  // namespace kestrel
