/*
 * Converts between registry contents and .reg text in both directions. On export, ExportRegistry
 * opens the key of each entry and hands it to one ExportWriter, which collects text in a buffer,
 * writes it out in chunks and remembers the first write failure. On import, FeedRegistryFile
 * decodes the whole file to UTF-16, checks the header and passes line after line to a
 * RegLineParser, which keeps the open key and an unfinished byte list between lines. Finish must
 * follow the last line, because it writes what is still pending. The same path serves a dry run,
 * which collects values without touching the registry.
 */
#include "scan/regfile.h"

#include <algorithm>
#include <cwctype>
#include <memory>
#include <optional>

#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"

namespace kestrel {

namespace {

using UniqueKey = UniqueHandle<RegKeyTraits>;

// Compared with the length of the buffer in wchar_t units, so a write starts at about 32 KB of
// output.
constexpr size_t kFlushAbove = 16383;                // characters pending before a write
// Tested after each line of a byte list; a value that grows past it is dropped and counted as
// malformed.
constexpr size_t kMaxPendingBytes = 50000000;        // largest value the reader collects
// Counted over the decoded text at two bytes per character, so the pump runs about every 262,144
// characters of input.
constexpr size_t kPumpEveryBytes = 524288;

struct RootName {
    const wchar_t* name;
    HKEY key;
};
// Both directions use this table: export to find the root handle, import to recognise key lines.
// Short forms such as HKLM are not in it, so they do not resolve.
const RootName kRoots[] = {
    {L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},     {L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},   {L"HKEY_USERS", HKEY_USERS},
    {L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};

// Lower case on output; the reader accepts both cases.
const wchar_t kHex[] = L"0123456789abcdef";

// Two digits, high half first: 0xA7 becomes "a7". The reader insists on exactly two digits per
// byte, so the leading zero matters.
void AppendHexByte(std::wstring& out, BYTE b) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
}

// Puts a backslash before each backslash and quote, so C:\a becomes C:\\a. ParseRegLine undoes
// exactly these two escapes in names and in text data.
void AppendEscaped(std::wstring& out, std::wstring_view text) {
    for (wchar_t c : text) {
        if (c == L'\\' || c == L'"') out.push_back(L'\\');
        out.push_back(c);
    }
}

// A text value is written in its quoted form only when reading that form back
// gives the very same bytes: one terminating zero at the end and nothing else
// zero, and no line breaks (a raw line break would split the line on import).
bool TextFormRoundTrips(const BYTE* data, size_t size) {
    // An odd size cannot be UTF-16, and an empty value has no terminating zero; both must go out
    // as bytes to keep their exact size.
    if (size < 2 || size % 2 != 0) return false;
    const auto* text = reinterpret_cast<const wchar_t*>(data);
    size_t count = size / 2;
    if (text[count - 1] != 0) return false;
    // Stops before the last character, which is the terminator already tested. Bytes 41 00 00 00
    // pass as "A"; 41 00 00 00 00 00 fail because of the second zero.
    for (size_t i = 0; i + 1 < count; ++i)
        if (text[i] == 0 || text[i] == L'\r' || text[i] == L'\n') return false;
    return true;
}

// Splits "HKEY_...\path" into its root and path; root is nullptr when unknown.
HKEY SplitKeyText(const std::wstring& text, std::wstring& path) {
    // "HKEY_CURRENT_USER\Software" splits at the first backslash into the root and "Software"; a
    // root name alone gives an empty path, which stands for the root key itself.
    size_t slash = text.find(L'\\');
    std::wstring root = slash == std::wstring::npos ? text : text.substr(0, slash);
    path = slash == std::wstring::npos ? std::wstring() : text.substr(slash + 1);
    return RegRootFromName(root);
}

// Buffers the output of one export. Lines are left open: whoever adds the next line first writes
// the line break that ends the previous one. It owns neither the file handle nor the pump, so both
// must outlive it.
class ExportWriter {
public:
    ExportWriter(HANDLE file, const std::function<void()>& pump) : file_(file), pump_(pump) {
        buffer_.reserve(kFlushAbove * 2 + 1024);
    }

    void Put(std::wstring_view text) { buffer_.append(text); }
    // The pump runs only after a flush, so a long export calls it about once per 16K characters
    // and a small one perhaps not at all.
    void MaybeFlush() {
        if (buffer_.size() > kFlushAbove) {
            Flush();
            if (pump_) pump_();
        }
    }
    // Empties the buffer even after a failure: once ok_ is false, later text is discarded instead
    // of piling up in memory, and the export runs on to its end and reports the failure there.
    bool Flush() {
        if (!buffer_.empty() && ok_) {
            const char* p = reinterpret_cast<const char*>(buffer_.data());
            size_t left = buffer_.size() * sizeof(wchar_t);
            while (left > 0) {
                DWORD done = 0;
                // WriteFile may write less than asked, hence the loop. The cap keeps the length
                // within a DWORD, and a write of zero bytes counts as failure because the loop
                // would otherwise never end.
                if (!::WriteFile(file_, p, static_cast<DWORD>(std::min<size_t>(left, 1u << 30)), &done, nullptr) || !done) {
                    ok_ = false;
                    break;
                }
                p += done;
                left -= done;
            }
        }
        buffer_.clear();
        return ok_;
    }
    bool ok() const { return ok_; }

    void WriteValue(const std::wstring& name, DWORD type, const BYTE* data, size_t size) {
        // The break comes before the value, not after it, so the caller decides whether a further
        // value or a blank line and a new block follows.
        buffer_ += L"\r\n";
        AppendValueText(buffer_, name, type, data, size);
        MaybeFlush();
    }

    // The key line, its values in the registry's order, then each subkey's block.
    // False when a part that exists could not be read (a key or subkey that
    // would not open, a value or name that would not read).
    bool WriteKeyTree(HKEY key, const std::wstring& keyText) {
        // Written before the key is examined, so a key that could not be opened (null handle)
        // still gets its line in the file. ExportRegistry relies on this and judges completeness
        // from the result of the open instead.
        buffer_ += L"[";
        buffer_ += keyText;
        buffer_ += L"]";
        MaybeFlush();
        // The counts bound the enumerations, so no call is spent on hearing
        // "no more items"; buffers are kept from key to key.
        DWORD subkeys = 0, maxSubkeyLen = 0, values = 0, maxNameLen = 0, maxDataLen = 0;
        if (!key || ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &maxSubkeyLen, nullptr, &values,
                                       &maxNameLen, &maxDataLen, nullptr, nullptr) != ERROR_SUCCESS)
            return false;
        bool complete = true;
        // These are the writer's shared buffers, which the recursion below uses too. All values
        // must therefore be written before the first subkey is entered.
        std::vector<wchar_t>& name = nameBuffer_;
        std::vector<BYTE>& data = dataBuffer_;
        // The reported maximum leaves out the terminating zero, which the enumeration call needs
        // room for. The buffers only ever grow.
        if (name.size() < maxNameLen + 2) name.resize(maxNameLen + 2);
        if (data.size() < maxDataLen + 2) data.resize(maxDataLen + 2);
        for (DWORD i = 0; i < values; ++i) {
            DWORD nameLen = static_cast<DWORD>(name.size()), dataLen = static_cast<DWORD>(data.size()), type = 0;
            LONG rc = ::RegEnumValueW(key, i, name.data(), &nameLen, nullptr, &type, data.data(), &dataLen);
            if (rc == ERROR_MORE_DATA) {
                // A long name or large data: ask again with room for it.
                if (name.size() < 32770) name.resize(32770);
                // Doubling guarantees progress even when the reported size is no larger than the
                // buffer was.
                data.resize(std::max<size_t>(data.size() * 2, static_cast<size_t>(dataLen) + 16));
                // Repeats the same index. At index 0 the unsigned counter wraps round and the
                // loop's increment brings it back to 0.
                --i;
                continue;
            }
            if (rc == ERROR_NO_MORE_ITEMS) break;   // values deleted meanwhile
            if (rc != ERROR_SUCCESS) {
                complete = false;
                break;
            }
            // On success nameLen excludes the terminating zero, and dataLen is the size of this
            // value, not of the buffer, which may hold leftovers of a longer one.
            WriteValue(std::wstring(name.data(), nameLen), type, data.data(), dataLen);
        }
        // All names are collected before any subkey is opened, so the enumeration of this key is
        // finished when the recursion starts.
        std::vector<std::wstring> names;
        names.reserve(subkeys);
        std::vector<wchar_t> sub(std::max<DWORD>(maxSubkeyLen + 2, 260));
        for (DWORD i = 0; i < subkeys; ++i) {
            DWORD len = static_cast<DWORD>(sub.size());
            LONG rc = ::RegEnumKeyExW(key, i, sub.data(), &len, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_MORE_DATA) {
                sub.resize(sub.size() * 2);
                --i;
                continue;
            }
            if (rc == ERROR_NO_MORE_ITEMS) break;
            if (rc != ERROR_SUCCESS) {
                complete = false;
                break;
            }
            names.emplace_back(sub.data(), len);
        }
        for (const auto& n : names) {
            UniqueKey child;
            // Just the two rights the recursion needs: listing subkeys and reading values.
            LONG rc = ::RegOpenKeyExW(key, n.c_str(), 0, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, child.put());
            if (rc != ERROR_SUCCESS) {
                // Gone since the enumeration is fine; there but unreadable is not.
                if (rc != ERROR_FILE_NOT_FOUND) complete = false;
                continue;
            }
            // The first break ends the last line of the block before, the second leaves the blank
            // line between blocks.
            buffer_ += L"\r\n\r\n";
            // A failure deep in the tree is passed up, but the siblings are still written, so the
            // file holds as much as could be read.
            if (!WriteKeyTree(child.get(), keyText + L"\\" + n)) complete = false;
        }
        return complete;
    }

private:
    HANDLE file_;
    // A reference, not a copy: the function passed to the constructor must stay alive as long as
    // the writer.
    const std::function<void()>& pump_;
    std::wstring buffer_;
    std::vector<wchar_t> nameBuffer_ = std::vector<wchar_t>(1024);
    std::vector<BYTE> dataBuffer_ = std::vector<BYTE>(64 * 1024);
    // Goes from true to false once and never back.
    bool ok_ = true;

public:
    // Static and free of any file, so FormatRegValue yields the same text as an export. Picks the
    // quoted form, then dword, then a byte list; the list can express any type and any size, so
    // nothing is lost when the first two do not fit.
    static void AppendValueText(std::wstring& out, const std::wstring& name, DWORD type, const BYTE* data, size_t size) {
        size_t nameStart = out.size();
        if (name.empty()) {
            out += L"@";
        } else {
            out += L"\"";
            AppendEscaped(out, name);
            out += L"\"";
        }
        // The width of the name as written, with quotes and escapes, since it counts towards the
        // length of the first line.
        size_t nameLen = out.size() - nameStart;
        if (type == REG_SZ && TextFormRoundTrips(data, size)) {
            out += L"=\"";
            // The view leaves out the terminating zero, which the reader adds again.
            AppendEscaped(out, std::wstring_view(reinterpret_cast<const wchar_t*>(data), size / 2 - 1));
            out += L"\"";
            return;
        }
        // A REG_DWORD of another size falls through to the byte list, written as hex(4), because
        // the dword form always stands for four bytes.
        if (type == REG_DWORD && size == 4) {
            DWORD v;
            memcpy(&v, data, 4);
            out += L"=dword:";
            // Takes four bits at a time from the top, always eight digits: 10 becomes 0000000a.
            for (int shift = 28; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 15]);
            return;
        }
        size_t prefixStart = out.size();
        if (type == REG_BINARY) {
            out += L"=hex:";
        } else {
            wchar_t digits[16];
            // The type number is in hexadecimal, as ParseHexNumber reads it back.
            swprintf(digits, 16, L"%x", static_cast<unsigned>(type));
            out += L"=hex(";
            out += digits;
            out += L"):";
        }
        // For the name "A" the line starts with 3 characters of name and 5 of "=hex:", so column
        // is 8. Each byte with its comma adds 3, and the line breaks after 23 bytes, at 77.
        // Continuation lines start at 2 and take 25 bytes.
        size_t column = nameLen + (out.size() - prefixStart);
        out.reserve(out.size() + size * 3 + size / 20 * 5 + 8);
        for (size_t i = 0; i < size; ++i) {
            AppendHexByte(out, data[i]);
            // No comma and no line break after the last byte: a trailing backslash would make the
            // reader wait for another line.
            if (i + 1 == size) break;
            out.push_back(L',');
            column += 3;
            if (column > 76) {
                // The break always follows a comma, which ParseByteList requires before the
                // backslash.
                out += L"\\\r\n  ";
                column = 2;
            }
        }
    }
};

bool IsHexDigit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }
// Valid only for characters IsHexDigit accepts; anything else ends up in the last branch and gives
// a meaningless number.
int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    return c - L'A' + 10;
}

// Strips spaces only; tabs stay and make the item or line they stand in fail to parse.
std::wstring_view TrimSpaces(std::wstring_view s) {
    while (!s.empty() && s.front() == L' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == L' ') s.remove_suffix(1);
    return s;
}

// Reads up to 8 hex digits as a number; false for none, more, or other characters.
bool ParseHexNumber(std::wstring_view s, DWORD& value) {
    // Eight digits are exactly 32 bits, so the shifts below cannot push out a digit.
    if (s.empty() || s.size() > 8) return false;
    value = 0;
    for (wchar_t c : s) {
        if (!IsHexDigit(c)) return false;
        value = (value << 4) | static_cast<DWORD>(HexValue(c));
    }
    return true;
}

}  // namespace

RegExportEntry RegExportEntry::FromText(const std::wstring& text, bool wholeKey) {
    // The text is the key, optionally followed by a zero character and a value name. Without a
    // zero, or with nothing after it, the name is empty, which means the key's default value.
    size_t zero = text.find(L'\0');
    if (zero == std::wstring::npos) return {text, L"", wholeKey};
    return {text.substr(0, zero), text.substr(zero + 1), wholeKey};
}

HKEY RegRootFromName(const std::wstring& name) {
    for (const auto& r : kRoots)
        if (EqualsNoCase(name, r.name)) return r.key;
    return nullptr;
}

// Gives one value without a line break at its end; long byte lists still contain breaks of their
// own.
std::wstring FormatRegValue(const std::wstring& name, DWORD type, const BYTE* data, size_t size) {
    std::wstring out;
    ExportWriter::AppendValueText(out, name, type, data, size);
    return out;
}

RegExportResult ExportRegistry(const std::wstring& file, const std::vector<RegExportEntry>& entries,
                               const std::function<void()>& pump) {
    // Returned as it stands when the folder or file cannot be created. Otherwise entries that
    // could not be read in full are listed by index, while the others are still exported.
    RegExportResult result;
    std::wstring dir = ExtractFileDir(file);
    if (!dir.empty() && !CreateFolderTree(dir)) return result;
    UniqueFile out(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return result;
    ExportWriter w(out.get(), pump);
    // The byte order mark is stored low byte first, giving the FF FE by which the reader
    // recognises UTF-16.
    w.Put(L"\xFEFF" L"Windows Registry Editor Version 5.00\r\n\r\n");
    const RegExportEntry* previous = nullptr;
    for (size_t index = 0; index < entries.size(); ++index) {
        const RegExportEntry& entry = entries[index];
        // Leaves previous alone, so an empty entry does not interrupt a run of values of one key.
        if (entry.key.empty()) continue;
        // Consecutive values of one key share its key line; anything else starts
        // a block of its own (a value after a whole key must not land in the
        // block of that key's last subkey).
        bool sameKeyValueRun = previous && !previous->wholeKey && !entry.wholeKey &&
                               EqualsNoCase(previous->key, entry.key);
        if (previous && !sameKeyValueRun) w.Put(L"\r\n\r\n");
        std::wstring path;
        HKEY root = SplitKeyText(entry.key, path);
        UniqueKey key;
        // A key that does not exist has nothing to lose; one that exists but
        // will not open (access denied) makes the backup incomplete.
        LONG openRc = root ? ::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put()) : ERROR_FILE_NOT_FOUND;
        bool complete = openRc == ERROR_SUCCESS || openRc == ERROR_FILE_NOT_FOUND;
        if (entry.wholeKey) {
            // With a null key WriteKeyTree returns false after the key line; the test of key keeps
            // a missing key from counting as incomplete.
            if (!w.WriteKeyTree(key.get(), entry.key) && key) complete = false;
        } else {
            if (!sameKeyValueRun) {
                w.Put(L"[" + entry.key + L"]");
            }
            if (key) {
                DWORD type = 0, size = 0;
                std::vector<BYTE> data;
                // Asks for the size only. The loop then reads up to eight times, each time with
                // the size the last call reported, until the value no longer outgrows the buffer.
                LONG rc = ::RegQueryValueExW(key.get(), entry.valueName.c_str(), nullptr, &type, nullptr, &size);
                // The value may grow between the two calls: ask again with room.
                for (int tries = 0; rc == ERROR_SUCCESS || (rc == ERROR_MORE_DATA && tries < 8); ++tries) {
                    // The two extra bytes keep the pointer non-null for an empty value, where a
                    // null pointer would mean another query of the size.
                    data.resize(size + 2);
                    rc = ::RegQueryValueExW(key.get(), entry.valueName.c_str(), nullptr, &type, data.data(), &size);
                    if (rc == ERROR_SUCCESS) {
                        w.WriteValue(entry.valueName, type, data.data(), size);
                        break;
                    }
                }
                // A value that is not there has nothing to back up, so it leaves the entry
                // complete.
                if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) complete = false;
            }
        }
        if (!complete) result.incomplete.push_back(index);
        w.MaybeFlush();
        previous = &entry;
    }
    w.Put(L"\r\n\r\n");
    // Success means that every write went through and the system has pushed the file to disk, so a
    // caller can rely on the backup before deleting anything.
    result.written = w.Flush() && ::FlushFileBuffers(out.get()) != 0;
    return result;
}

// ---------------------------------------------------------------- reader

RegLineParser::RegLineParser(bool eightBit, bool dryRun) : eightBit_(eightBit), dryRun_(dryRun) {}
// Releases the key only; a byte list still pending is not written here, which is why Finish has to
// be called.
RegLineParser::~RegLineParser() { CloseKey(); }

// Clearing haveKey_ makes the parser skip value lines until the next key line opens a key. A dry
// run has haveKey_ set while key_ stays null.
void RegLineParser::CloseKey() {
    if (key_) ::RegCloseKey(key_);
    key_ = nullptr;
    haveKey_ = false;
}

void RegLineParser::Finish() {
    // A byte list still open at the end was cut off: written as read, but
    // the file was not whole.
    if (pending_) ++result_.malformedLines;
    // Must come before CloseKey, since the value is written into the key still open.
    WritePending();
    CloseKey();
}

// Every parsed value ends here. A dry run stores it and counts it as written, without asking the
// filter; a real run asks the filter first and then writes.
void RegLineParser::Emit(const std::wstring& name, DWORD type, std::vector<BYTE> data) {
    if (!haveKey_) return;
    if (dryRun_) {
        values_.push_back({root_, path_, name, type, std::move(data)});
        ++result_.valuesWritten;
        return;
    }
    if (filter_ && !filter_(RegFileValue{root_, path_, name, type, data})) {
        ++result_.valuesSkipped;
        return;
    }
    LONG rc = ::RegSetValueExW(key_, name.c_str(), 0, type, data.empty() ? nullptr : data.data(),
                               static_cast<DWORD>(data.size()));
    if (rc == ERROR_SUCCESS) ++result_.valuesWritten;
    else ++result_.writeFailures;
}

void RegLineParser::WritePending() {
    if (!pending_) return;
    // Cleared before anything else, so the same list cannot be written twice.
    pending_ = false;
    if (!haveKey_) return;
    std::vector<BYTE> bytes = std::move(pendingBytes_);
    pendingBytes_.clear();
    // In an 8-bit file the bytes 41 00 of a text type become 41 00 00 00. The byte count is passed
    // explicitly, so zeros inside a REG_MULTI_SZ survive. Binary and other types keep their bytes.
    if (eightBit_ && (pendingType_ == REG_SZ || pendingType_ == REG_EXPAND_SZ || pendingType_ == REG_MULTI_SZ) &&
        !bytes.empty()) {
        // Byte lists of text types in an 8-bit file hold 8-bit text: store it as
        // the 8-bit registry call would, converted to UTF-16.
        int n = ::MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                                      nullptr, 0);
        std::wstring wide(static_cast<size_t>(std::max(n, 0)), L'\0');
        if (n > 0)
            ::MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                                  wide.data(), n);
        bytes.assign(reinterpret_cast<const BYTE*>(wide.data()), reinterpret_cast<const BYTE*>(wide.data() + wide.size()));
    }
    Emit(pendingName_, pendingType_, std::move(bytes));
}

// A byte list, the first line's part after the colon or a continuation line.
// Returns false on a syntax error (the caller drops the value).
bool RegLineParser::ParseByteList(std::wstring_view text) {
    text = TrimSpaces(text);
    bool continues = false;
    if (!text.empty() && text.back() == L'\\') {
        continues = true;
        text.remove_suffix(1);
        text = TrimSpaces(text);
        // "01,02,\" goes on in the next line and so does a lone backslash, but "01,02\" is
        // refused.
        if (!text.empty() && text.back() != L',') return false;
    }
    if (!text.empty() && text.back() == L',') text.remove_suffix(1);
    else if (!text.empty() && continues) return false;
    if (!text.empty()) {
        size_t start = 0;
        for (;;) {
            size_t comma = text.find(L',', start);
            std::wstring_view item = TrimSpaces(text.substr(start, comma == std::wstring_view::npos ? std::wstring_view::npos : comma - start));
            // Exactly two digits per item, so "1" or an empty item between two commas fails. Bytes
            // before the bad item are already in pendingBytes_, so the caller must clear them.
            if (item.size() != 2 || !IsHexDigit(item[0]) || !IsHexDigit(item[1])) return false;
            pendingBytes_.push_back(static_cast<BYTE>(HexValue(item[0]) * 16 + HexValue(item[1])));
            if (comma == std::wstring_view::npos) break;
            start = comma + 1;
        }
    }
    if (pendingBytes_.size() > kMaxPendingBytes) return false;
    // The last line of the list completes the value; until then pending_ stays set and the next
    // line is taken as more bytes.
    if (!continues) WritePending();
    return true;
}

// The first character decides: a bracket opens a key, a quote or @ starts a value, anything else
// can only continue an open byte list.
void RegLineParser::ParseRegLine(const std::wstring& rawLine) {
    std::wstring_view line = TrimSpaces(rawLine);
    if (line.empty()) return;
    wchar_t first = line.front();

    if (first == L'[') {
        // The pending value belongs to the key open so far, so it is written before that key is
        // closed.
        WritePending();
        CloseKey();
        // Without a closing bracket inner stays empty, matches no root and is counted as malformed
        // below.
        std::wstring_view inner = line.size() >= 2 && line.back() == L']' ? line.substr(1, line.size() - 2) : std::wstring_view();
        for (const auto& r : kRoots) {
            size_t len = wcslen(r.name);
            if (inner.size() < len || !EqualsNoCase(inner.substr(0, len), r.name)) continue;
            // The root name must end here or be followed by a backslash, so "HKEY_USERSX" is not
            // taken for HKEY_USERS.
            if (inner.size() > len && inner[len] != L'\\') continue;
            root_ = r.key;
            path_ = std::wstring(inner.size() > len ? inner.substr(len + 1) : std::wstring_view());
            if (dryRun_) {
                haveKey_ = true;
                ++result_.keysOpened;
                return;
            }
            HKEY created = nullptr;
            if (::RegCreateKeyExW(r.key, path_.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_QUERY_VALUE, nullptr, &created,
                                  nullptr) == ERROR_SUCCESS) {
                key_ = created;
                haveKey_ = true;
                ++result_.keysOpened;
            } else {
                // haveKey_ stays false, so the values under this key are skipped; the whole block
                // counts as one failure.
                ++result_.writeFailures;
            }
            return;
        }
        // A removal line is a known form that this reader leaves alone; any
        // other key line that does not parse is damage.
        if (line.size() < 2 || line[1] != L'-') ++result_.malformedLines;
        return;
    }
    // Before the first key, or under one that did not open, lines are passed over without being
    // counted.
    if (!haveKey_) return;
    // Every line the reader has to ignore from here on is damage.
    auto bad = [this] { ++result_.malformedLines; };

    std::wstring name;
    std::wstring_view data;
    if (first == L'"' || first == L'@') {
        // A new value ends any list still open, which must be stored before the pending fields are
        // used again.
        WritePending();
        size_t pos = 1;
        if (first == L'"') {
            bool closed = false;
            while (pos < line.size()) {
                wchar_t c = line[pos];
                // Only the two escapes of the format are resolved; in a name any other backslash
                // is kept as it is, whereas in text data it is an error.
                if (c == L'\\' && pos + 1 < line.size() && (line[pos + 1] == L'\\' || line[pos + 1] == L'"')) {
                    name.push_back(line[pos + 1]);
                    pos += 2;
                    continue;
                }
                ++pos;
                if (c == L'"') { closed = true; break; }
                name.push_back(c);
            }
            if (!closed) return bad();
        }
        while (pos < line.size() && line[pos] == L' ') ++pos;
        if (pos >= line.size() || line[pos] != L'=') return bad();
        data = TrimSpaces(line.substr(pos + 1));
    } else {
        if (!pending_) return bad();
        if (!ParseByteList(line)) {
            // Drops the whole value rather than storing part of it. Any further lines of the list
            // then find nothing pending and count as malformed too.
            pending_ = false;
            pendingBytes_.clear();
            bad();
        }
        return;
    }

    if (!data.empty() && data.front() == L'"') {
        if (data.size() < 2 || data.back() != L'"') return bad();
        std::wstring text;
        std::wstring_view inner = data.substr(1, data.size() - 2);
        for (size_t i = 0; i < inner.size(); ++i) {
            wchar_t c = inner[i];
            if (c == L'\\') {
                // Besides the two escapes of the format, Wine's registry editor
                // writes line breaks and zeros inside text as \r, \n and \0.
                wchar_t next = i + 1 < inner.size() ? inner[i + 1] : L'\0';
                // A backslash at the very end has no next character and fails, as in "abc\" where
                // the closing quote was meant as an escaped one.
                if (next == L'\\' || next == L'"') text.push_back(next);
                else if (next == L'n') text.push_back(L'\n');
                else if (next == L'r') text.push_back(L'\r');
                else if (next == L'0') text.push_back(L'\0');
                else return bad();
                ++i;
            } else if (c == L'"') {
                return bad();
            } else {
                text.push_back(c);
            }
        }
        const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
        // One character more than the text, for the terminating zero: "ab" is stored as 6 bytes.
        Emit(name, REG_SZ, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t)));
        return;
    }
    DWORD type = 0;
    std::wstring_view list;
    if (StartsWithNoCase(data, L"hex:")) {
        type = REG_BINARY;
        list = data.substr(4);
    } else if (StartsWithNoCase(data, L"hex(")) {
        size_t close = data.find(L')');
        // In "hex(7):61,00" the bracket closes at 5, the colon must stand at 6 and the list starts
        // at 7.
        if (close == std::wstring_view::npos || close + 1 >= data.size() || data[close + 1] != L':') return bad();
        if (!ParseHexNumber(data.substr(4, close - 4), type)) return bad();
        list = data.substr(close + 2);
    } else if (StartsWithNoCase(data, L"dword:")) {
        DWORD v = 0;
        // One to eight digits: "dword:1f" gives 31, stored as the bytes 1f 00 00 00.
        if (!ParseHexNumber(TrimSpaces(data.substr(6)), v)) return bad();
        const auto* bytes = reinterpret_cast<const BYTE*>(&v);
        Emit(name, REG_DWORD, std::vector<BYTE>(bytes, bytes + 4));
        return;
    } else {
        // A removal ("-") is a known form this reader leaves alone.
        if (data != L"-") bad();
        return;
    }
    // Name and type must be set before ParseByteList, which writes the value at once when the list
    // fits on one line.
    pending_ = true;
    pendingName_ = std::move(name);
    pendingType_ = type;
    pendingBytes_.clear();
    if (!ParseByteList(list)) {
        pending_ = false;
        pendingBytes_.clear();
        bad();
    }
}

namespace {

// Reads the file's lines into the parser: FF FE / FE FF select UTF-16, anything
// else the 8-bit form. Lines of any length are taken, as the registry editor
// takes them.
RegImportResult FeedRegistryFile(const std::wstring& file, bool dryRun, const RegValueFilter& filter,
                                 std::vector<RegFileValue>* values, std::atomic<bool>* stop,
                                 const std::function<void()>& pump) {
    RegImportResult result;
    if (!PathExists(file)) return result;
    result.fileFound = true;
    // A folder of that name counts as found but unreadable.
    auto bytes = DirectoryExists(file) ? std::nullopt : ReadFileBytes(file);
    if (!bytes) {
        result.readError = true;
        return result;
    }
    // A stop requested before this point is forgotten; only one set while the lines are read takes
    // effect.
    if (stop) stop->store(false);
    const std::vector<char>& b = *bytes;
    bool utf16 = b.size() >= 2 && ((static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xFE) ||
                                   (static_cast<unsigned char>(b[0]) == 0xFE && static_cast<unsigned char>(b[1]) == 0xFF));
    auto parser = std::make_unique<RegLineParser>(!utf16, dryRun);
    parser->SetFilter(filter);
    auto stopped = [&] { return stop && stop->load(); };
    std::wstring text;
    if (utf16) {
        bool bigEndian = static_cast<unsigned char>(b[0]) == 0xFE;
        // An odd byte at the end is ignored: 7 bytes give (7 - 2) / 2 = 2 characters.
        size_t count = (b.size() - 2) / 2;
        text.assign(count, L'\0');
        for (size_t i = 0; i < count; ++i) {
            auto lo = static_cast<unsigned char>(b[2 + i * 2]), hi = static_cast<unsigned char>(b[3 + i * 2]);
            // Here lo is simply the first byte of the pair: 00 41 in a big-endian file and 41 00
            // in a little-endian one both give "A".
            text[i] = bigEndian ? static_cast<wchar_t>((lo << 8) | hi) : static_cast<wchar_t>(lo | (hi << 8));
        }
    } else {
        std::string_view raw(b.data(), b.size());
        // A UTF-8 mark changes only how the text is decoded; the parser still treats the file as
        // 8-bit.
        if (raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF") text = Utf8ToWide(raw.substr(3));
        else text = AnsiToWide(raw);
    }
    // The first line that is not empty must be one of the two headers: a file
    // without one is not a registration file (or lost its start).
    bool headerSeen = false;
    size_t headerErrors = 0;
    size_t pos = 0, sincePump = 0;
    while (pos < text.size()) {
        // UTF-16 files split at CR LF only; 8-bit ones at any line end.
        size_t end = utf16 ? text.find(L"\r\n", pos) : text.find_first_of(L"\r\n", pos);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(pos, end - pos);
        if (!headerSeen) {
            std::wstring_view t = TrimSpaces(line);
            if (!t.empty()) {
                // This line is used up as the header even when it is wrong, and the rest is still
                // parsed; the caller sees the error in malformedLines. An 8-bit file may carry
                // either header, a UTF-16 one only the version 5.00 line.
                headerSeen = true;
                if (t != (utf16 ? L"Windows Registry Editor Version 5.00" : L"REGEDIT4") &&
                    t != L"Windows Registry Editor Version 5.00")
                    ++headerErrors;
            }
        } else {
            parser->ParseRegLine(line);
        }
        sincePump += (end - pos + 2) * 2;
        if (sincePump >= kPumpEveryBytes) {
            sincePump = 0;
            if (pump) pump();
        }
        // Steps over both characters of a CR LF and over one for a lone CR or LF. After the last
        // line pos may lie past the end, which ends the loop.
        pos = end + (utf16 || (end < text.size() && text[end] == L'\r' && end + 1 < text.size() && text[end + 1] == L'\n') ? 2 : 1);
        // Tested after each line; values written by then stay in the registry.
        if (stopped()) {
            result.stopped = true;
            break;
        }
    }
    // An empty file, or one of blank lines only, counts as one malformed line.
    if (!headerSeen) ++headerErrors;
    parser->Finish();
    RegImportResult parsed = parser->Result();
    if (values) *values = parser->Values();
    // The parser knows nothing of the file, the stop or the header, so these are added to its
    // counts here.
    parsed.fileFound = true;
    parsed.stopped = result.stopped;
    parsed.malformedLines += headerErrors;
    return parsed;
}

}  // namespace

RegImportResult ImportRegistryFile(const std::wstring& file, std::atomic<bool>* stop, const std::function<void()>& pump,
                                   const RegValueFilter& filter) {
    return FeedRegistryFile(file, false, filter, nullptr, stop, pump);
}

RegImportResult ReadRegistryFile(const std::wstring& file, std::vector<RegFileValue>& values) {
    // Cleared first, so the list is empty, not stale, when the file is missing or cannot be read.
    values.clear();
    return FeedRegistryFile(file, true, {}, &values, nullptr, {});
}

}  // namespace kestrel
