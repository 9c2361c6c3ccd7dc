#pragma once
// Hashes and signature checks through CNG (BCrypt), and the CRC-32 of zlib.
// Everything here returns values: a failed provider call is "no result",
// never an exception.
#include <windows.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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

// A hash computed on a thread of its own, so that a transfer feeding it does
// not wait for the hash: Feed copies the bytes into a bounded queue (it waits
// only when the hash falls far behind), FeedFilePrefix queues the first bytes
// of a file already on disk, Restart drops everything fed so far, and Finish
// waits for the queue and gives the digest (empty when any step failed).
class BackgroundHasher {
public:
    explicit BackgroundHasher(HashKind kind);
    ~BackgroundHasher();
    BackgroundHasher(const BackgroundHasher&) = delete;
    BackgroundHasher& operator=(const BackgroundHasher&) = delete;

    void Restart();
    void FeedFilePrefix(const std::wstring& path, uint64_t bytes);
    void Feed(const void* data, size_t size);
    std::vector<uint8_t> Finish();

private:
    struct Job {
        std::vector<char> bytes;     // a piece to hash, or empty with a path
        std::wstring path;           // hash the first `prefix` bytes of this file
        uint64_t prefix = 0;
        bool restart = false;        // start a new digest
    };
    void Work();
    void Push(Job job);
    void FlushPending();
    void Recycle(std::vector<char>& bytes);
    bool Run(Job& job);

    HashKind kind_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    std::vector<std::vector<char>> spare_;   // emptied pieces, reused
    std::vector<char> pending_;              // the piece being filled by Feed
    bool busy_ = false, quit_ = false;
    std::unique_ptr<Hasher> hasher_;          // touched only by the worker, or when idle
    bool failed_ = false;
    std::thread worker_;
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
