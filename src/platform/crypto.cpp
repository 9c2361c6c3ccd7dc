// CNG's hash and ECDSA providers are opened once per process and shared; a hash
// object of its own per Hasher.
#include "platform/crypto.h"

#include <bcrypt.h>
#include <algorithm>
#include <system_error>
#include <wincrypt.h>
#include <zlib.h>

#include "platform/handle.h"

namespace kestrel {

namespace {

// Zero and positive codes count as success, so informational statuses pass; warnings and errors
// have the top bit set and are negative here.
constexpr bool Succeeded(NTSTATUS status) { return status >= 0; }

struct Provider {
    BCRYPT_ALG_HANDLE handle = nullptr;
    explicit Provider(const wchar_t* algorithm) {
        // A refused open leaves the handle null, which the destructor skips and the users of the
        // provider test for.
        if (!Succeeded(BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0))) handle = nullptr;
    }
    ~Provider() {
        if (handle) BCryptCloseAlgorithmProvider(handle, 0);
    }
};

// Both providers open on the first call, whichever kind is asked for; initialisation of the local
// statics is thread-safe. A failed open is not retried: the null handle stays, and later hashers
// of that kind are not ok().
BCRYPT_ALG_HANDLE HashProvider(HashKind kind) {
    static Provider md5(BCRYPT_MD5_ALGORITHM);
    static Provider sha256(BCRYPT_SHA256_ALGORITHM);
    return kind == HashKind::Md5 ? md5.handle : sha256.handle;
}

BCRYPT_ALG_HANDLE EcdsaP256Provider() {
    static Provider ecdsa(BCRYPT_ECDSA_P256_ALGORITHM);
    return ecdsa.handle;
}

// SubjectPublicKeyInfo of an uncompressed P-256 key, up to the key bytes:
// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING 00 04 ... }.
constexpr uint8_t kP256SpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D,
                                       0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01,
                                       0x07, 0x03, 0x42, 0x00, 0x04};

// CryptStringToBinaryA runs twice, first without a buffer to learn the size, then to decode. The
// length is passed explicitly because a string_view need not end in a null. Text without a public
// key header, such as a lone certificate, is turned away first.
std::optional<std::vector<uint8_t>> PemToDer(std::string_view pem) {
    if (pem.find("-----BEGIN PUBLIC KEY-----") == std::string_view::npos) return std::nullopt;
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr) || size == 0)
        return std::nullopt;
    std::vector<uint8_t> der(size);
    if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr))
        return std::nullopt;
    der.resize(size);
    return der;
}

// One DER INTEGER at `pos` into 32 big-endian bytes (sign byte dropped, left
// padded); false for anything malformed or too large.
bool ReadDerInteger(const std::vector<uint8_t>& der, size_t& pos, uint8_t out[32]) {
    // Tag and length take two bytes, and the bounds test must come first in the condition so that
    // neither is read past the end.
    if (pos + 2 > der.size() || der[pos] != 0x02) return false;
    size_t length = der[pos + 1];
    pos += 2;
    if (length == 0 || length > 33 || pos + length > der.size()) return false;
    const uint8_t* bytes = der.data() + pos;
    pos += length;
    // DER integers are signed, so a 32-byte value with its top bit set carries a leading zero and
    // takes 33 bytes. Any other first byte means a value that does not fit in 32 bytes.
    if (length == 33) {
        if (bytes[0] != 0) return false;
        ++bytes;
        --length;
    }
    std::fill(out, out + 32, uint8_t{0});
    // The value is right-aligned: 31 bytes land at out[1] onward and out[0] stays zero.
    std::copy(bytes, bytes + length, out + (32 - length));
    return true;
}

// DER SEQUENCE { INTEGER r, INTEGER s } to the raw r||s CNG verifies.
bool DerSignatureToRaw(const std::vector<uint8_t>& der, uint8_t raw[64]) {
    if (der.size() < 8 || der[0] != 0x30) return false;
    size_t pos = 2;
    size_t length = der[1];
    if (length == 0x81) {   // long form, possible only for 128 bytes and more
        if (der.size() < 3) return false;
        length = der[2];
        pos = 3;
    } else if (length > 0x7F) {
        return false;
    }
    // The declared length must end exactly at the end of the buffer: a 72-byte signature with a
    // two-byte header has to declare 70.
    if (pos + length != der.size()) return false;
    // The order matters, as the first call moves pos from r to the start of s. The last test
    // refuses bytes left over after s.
    return ReadDerInteger(der, pos, raw) && ReadDerInteger(der, pos, raw + 32) && pos == der.size();
}

}  // namespace

Hasher::Hasher(HashKind kind) {
    BCRYPT_ALG_HANDLE provider = HashProvider(kind);
    BCRYPT_HASH_HANDLE handle = nullptr;
    // No memory is passed for the hash object, so CNG allocates it and BCryptDestroyHash releases
    // it. On failure hash_ stays null, which turns Update into a no-op and makes Finish return an
    // empty digest.
    if (provider && Succeeded(BCryptCreateHash(provider, &handle, nullptr, 0, nullptr, 0, 0))) hash_ = handle;
}

Hasher::~Hasher() {
    if (hash_) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash_));
}

void Hasher::Update(const void* data, size_t size) {
    if (!ok()) return;
    auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {   // BCryptHashData takes a ULONG length
        // Pieces are capped at 1 GiB, so 2.5 GiB go in as 1, 1 and 0.5 GiB.
        ULONG piece = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
        if (!Succeeded(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(hash_), const_cast<PUCHAR>(bytes), piece, 0))) {
            failed_ = true;
            return;
        }
        bytes += piece;
        size -= piece;
    }
}

std::vector<uint8_t> Hasher::Finish() {
    if (!ok()) return {};
    DWORD length = 0;
    ULONG got = 0;
    // CNG itself reports the digest length, 16 bytes for MD5 and 32 for SHA-256, so the buffer
    // fits either kind.
    if (!Succeeded(BCryptGetProperty(static_cast<BCRYPT_HASH_HANDLE>(hash_), BCRYPT_HASH_LENGTH,
                                     reinterpret_cast<PUCHAR>(&length), sizeof(length), &got, 0)))
        return {};
    std::vector<uint8_t> digest(length);
    if (!Succeeded(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(hash_), digest.data(), length, 0))) return {};
    failed_ = true;   // a finished hash takes no more data
    return digest;
}

std::vector<uint8_t> HashBytes(HashKind kind, const void* data, size_t size) {
    Hasher hasher(kind);
    hasher.Update(data, size);
    return hasher.Finish();
}

// The share mode leaves out writing, so the open fails while another handle has write access, and
// the content cannot be rewritten through a new one between reads. An empty file still has a
// digest; nullopt means that opening, reading or hashing failed.
std::optional<std::vector<uint8_t>> HashFile(HashKind kind, const std::wstring& path) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return std::nullopt;
    Hasher hasher(kind);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return std::nullopt;
        if (got == 0) break;
        hasher.Update(buffer.data(), got);
    }
    auto digest = hasher.Finish();
    if (digest.empty()) return std::nullopt;
    return digest;
}

namespace {
constexpr size_t kPieceSize = 1 << 20;    // Feed hands the worker pieces of this size
constexpr size_t kMaxQueued = 16;         // pieces waiting before Feed waits
}

// Feeding belongs to one thread, because pending_ is used without the lock. mutex_ guards the
// queue, the spare buffers and the two flags busy_ and quit_. The worker uses hasher_ outside the
// lock while busy_ is set. The thread starts in the body, when the members it uses have been
// initialised.
BackgroundHasher::BackgroundHasher(HashKind kind)
    : kind_(kind), hasher_(std::make_unique<Hasher>(kind)) {
    try {
        worker_ = std::thread([this] { Work(); });
    } catch (const std::system_error&) {
        // No thread to be had: every piece is hashed as it is fed.
    }
}

// quit_ is set under the lock so that the worker cannot miss it between testing its condition and
// going to sleep. Jobs still queued are dropped, but one already running completes before join
// returns.
BackgroundHasher::~BackgroundHasher() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
}

// Without a worker the job runs right here on the caller's thread. With one, the caller waits
// while 16 jobs are queued, which limits the waiting pieces to 16 MiB.
void BackgroundHasher::Push(Job job) {
    if (!worker_.joinable()) {
        if (!Run(job)) failed_ = true;
        Recycle(job.bytes);
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.size() < kMaxQueued; });
    queue_.push_back(std::move(job));
    changed_.notify_all();
}

// An emptied piece kept for reuse; called under the lock or without a worker.
void BackgroundHasher::Recycle(std::vector<char>& bytes) {
    // Restart and file jobs carry no buffer, so there is nothing to keep. For the others clear()
    // leaves the capacity in place, which is what makes the buffer worth reusing.
    if (bytes.capacity() == 0) return;
    bytes.clear();
    spare_.push_back(std::move(bytes));
}

// Swapping hands over the filled buffer without copying it. pending_ then takes a spare buffer if
// there is one; otherwise Feed reserves a new one. The lock is taken after Push returns, since
// Push locks the same non-recursive mutex.
void BackgroundHasher::FlushPending() {
    if (pending_.empty()) return;
    Job job;
    job.bytes.swap(pending_);
    Push(std::move(job));
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_.empty()) {
        pending_.swap(spare_.back());
        spare_.pop_back();
    }
}

// Unsent bytes and queued jobs are discarded, but a job the worker has already taken runs on
// against the old digest. The restart job queued behind it then replaces hasher_ and resets
// failed_, so neither the data nor a failure of that job carries over.
void BackgroundHasher::Restart() {
    pending_.clear();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Job& queued : queue_) Recycle(queued.bytes);
        queue_.clear();
    }
    Job job;
    job.restart = true;
    Push(std::move(job));
}

void BackgroundHasher::FeedFilePrefix(const std::wstring& path, uint64_t bytes) {
    // Bytes fed earlier must enter the queue ahead of the file job, or the digest would take them
    // in the wrong order.
    FlushPending();
    if (bytes == 0) return;
    Job job;
    job.path = path;
    job.prefix = bytes;
    Push(std::move(job));
}

// With pending_ empty, 2.5 MiB become two queued pieces of 1 MiB, and 0.5 MiB stays in pending_
// until more data, FeedFilePrefix or Finish pushes it on. The bytes are copied, so the caller may
// reuse its buffer on return.
void BackgroundHasher::Feed(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        if (pending_.capacity() < kPieceSize) pending_.reserve(kPieceSize);
        size_t room = kPieceSize - pending_.size();
        size_t take = std::min(room, size);
        pending_.insert(pending_.end(), bytes, bytes + take);
        bytes += take;
        size -= take;
        if (pending_.size() == kPieceSize) FlushPending();
    }
}

std::vector<uint8_t> BackgroundHasher::Finish() {
    FlushPending();
    std::unique_lock<std::mutex> lock(mutex_);
    // An empty queue is not enough, because the last job leaves it before it is hashed; busy_
    // covers that gap. Once both hold, the worker is idle and hasher_ may be used from this
    // thread. That hasher is then spent, so another digest needs a Restart first.
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
    if (failed_ || !hasher_) return {};
    return hasher_->Finish();
}

// A failure sticks: later jobs are skipped until a restart job builds a new Hasher. On the worker
// this runs without the lock.
bool BackgroundHasher::Run(Job& job) {
    if (job.restart) {
        hasher_ = std::make_unique<Hasher>(kind_);
        failed_ = !hasher_->ok();
        return true;
    }
    if (failed_) return false;
    if (!job.bytes.empty()) {
        hasher_->Update(job.bytes.data(), job.bytes.size());
        return hasher_->ok();
    }
    // The part of a file that was on disk before the transfer went on writing after it.
    UniqueFile file(CreateFileW(job.path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return false;
    std::vector<char> buffer(kPieceSize);
    for (uint64_t left = job.prefix; left > 0;) {
        // The last read is cut to what is left of the prefix, so bytes appended behind it stay out
        // of the digest. With a prefix of 2.5 MiB the reads ask for at most 1, 1 and 0.5 MiB.
        DWORD want = static_cast<DWORD>(std::min<uint64_t>(left, buffer.size())), got = 0;
        // Unlike in HashFile, a read of zero bytes is a failure here: the file is shorter than the
        // prefix asked for.
        if (!ReadFile(file.get(), buffer.data(), want, &got, nullptr) || got == 0) return false;
        hasher_->Update(buffer.data(), got);
        left -= got;
    }
    return hasher_->ok();
}

void BackgroundHasher::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return quit_ || !queue_.empty(); });
        if (quit_) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        // Set under the same hold of the lock as the pop, so Finish cannot find the queue empty
        // and the worker apparently idle. The notification that follows wakes a Push waiting for
        // room.
        busy_ = true;
        changed_.notify_all();
        lock.unlock();
        bool ok = Run(job);
        // The outcome is recorded and busy_ cleared under the lock before the second notification,
        // the one Finish waits for.
        lock.lock();
        if (!ok) failed_ = true;
        Recycle(job.bytes);
        busy_ = false;
        changed_.notify_all();
    }
}

std::wstring HashFileHex(HashKind kind, const std::wstring& path) {
    auto digest = HashFile(kind, path);
    return digest ? HexLower(*digest) : std::wstring();
}

// The high nibble comes first and leading zeros are kept, so 0x0A gives "0a" and ParseHex can
// restore the bytes.
std::wstring HexLower(const std::vector<uint8_t>& bytes) {
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// "7F" gives 7 * 16 + 15 = 127. Empty text gives an empty vector, not nullopt, and a "0x" prefix
// is refused because of the x.
std::optional<std::vector<uint8_t>> ParseHex(std::wstring_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    auto nibble = [](wchar_t c) -> int {
        if (c >= L'0' && c <= L'9') return c - L'0';
        if (c >= L'a' && c <= L'f') return c - L'a' + 10;
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
        return -1;
    };
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return bytes;
}

std::optional<uint32_t> Crc32File(const std::wstring& path) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) return std::nullopt;
    // For a null buffer zlib returns its starting value. The running value passes from chunk to
    // chunk, so the chunk size does not affect the result; an empty file gives 0.
    uLong crc = crc32(0L, Z_NULL, 0);
    std::vector<Bytef> buffer(1 << 20);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return std::nullopt;
        if (got == 0) break;
        crc = crc32(crc, buffer.data(), got);
    }
    return static_cast<uint32_t>(crc);
}

const wchar_t* SignatureCheckText(SignatureCheck result) {
    switch (result) {
    case SignatureCheck::Valid: return L"signature valid";
    case SignatureCheck::NoKey: return L"no update key in this build";
    case SignatureCheck::BadKey: return L"the update key is not a P-256 public key";
    case SignatureCheck::BadSignature: return L"signature invalid";
    case SignatureCheck::ProviderFailed: return L"the signature could not be checked";
    }
    return L"";
}

// Key and signature are parsed before CNG is asked for anything, so malformed input gets its own
// answer even when no provider can be opened.
SignatureCheck VerifyEcdsaP256Sha256(std::string_view publicKeyPem, const void* data, size_t size,
                                     const std::vector<uint8_t>& derSignature) {
    if (publicKeyPem.find_first_not_of(" \t\r\n") == std::string_view::npos) return SignatureCheck::NoKey;
    auto der = PemToDer(publicKeyPem);
    // The prefix has 27 bytes and the key 64, so exactly 91 are expected. A compressed point or
    // another curve differs in size or prefix and is a BadKey.
    if (!der || der->size() != sizeof(kP256SpkiPrefix) + 64 ||
        !std::equal(std::begin(kP256SpkiPrefix), std::end(kP256SpkiPrefix), der->begin()))
        return SignatureCheck::BadKey;

    uint8_t raw[64];
    if (!DerSignatureToRaw(derSignature, raw)) return SignatureCheck::BadSignature;

    BCRYPT_ALG_HANDLE provider = EcdsaP256Provider();
    if (!provider) return SignatureCheck::ProviderFailed;
    std::vector<uint8_t> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 64);
    auto* header = reinterpret_cast<BCRYPT_ECCKEY_BLOB*>(blob.data());
    header->dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    header->cbKey = 32;
    // CNG wants X and Y directly behind its 8-byte header, 72 bytes in all; the 04 byte marking an
    // uncompressed point belongs to the prefix and is not copied.
    std::copy(der->end() - 64, der->end(), blob.begin() + sizeof(BCRYPT_ECCKEY_BLOB));
    BCRYPT_KEY_HANDLE key = nullptr;
    if (!Succeeded(BCryptImportKeyPair(provider, nullptr, BCRYPT_ECCPUBLIC_BLOB, &key, blob.data(),
                                       static_cast<ULONG>(blob.size()), 0)))
        return SignatureCheck::BadKey;
    // The key handle exists from here on, so a return must not come before BCryptDestroyKey. If
    // hashing fails, status gets a placeholder error and the size test below reports
    // ProviderFailed instead of a bad signature.
    auto digest = HashBytes(HashKind::Sha256, data, size);
    NTSTATUS status = digest.size() == 32
                          ? BCryptVerifySignature(key, nullptr, digest.data(), 32, raw, sizeof(raw), 0)
                          : static_cast<NTSTATUS>(0xC0000001L);
    BCryptDestroyKey(key);
    if (digest.size() != 32) return SignatureCheck::ProviderFailed;
    return Succeeded(status) ? SignatureCheck::Valid : SignatureCheck::BadSignature;
}

}  // namespace kestrel
