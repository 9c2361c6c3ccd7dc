#include "core/windows/main_window_model.h"

#include <algorithm>
#include <cwchar>

#include "core/helpers.h"
#include "platform/text.h"

namespace kestrel {

namespace {

std::wstring JoinLines(const std::vector<std::wstring>& lines) {
    std::wstring out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += L"\r\n";
        out += lines[i];
    }
    return out;
}

void AddIfSet(std::vector<std::wstring>& lines, const wchar_t* label, const std::wstring& value) {
    if (!value.empty()) lines.push_back(label + value);
}

std::wstring OrNotAvailable(const std::wstring& value) { return value.empty() ? L"N/A" : value; }

}  // namespace

const std::vector<CopyFieldInfo>& CopyFields() {
    static const std::vector<CopyFieldInfo> fields{
        {CopyField::ProgramName, L"Program Name"}, {CopyField::Publisher, L"Publisher"},
        {CopyField::Version, L"Version"},          {CopyField::HomePage, L"Home Page"},
        {CopyField::HelpPage, L"Help Page"},       {CopyField::UpdatePage, L"Update Page"},
        {CopyField::Telephone, L"Telephone"},      {CopyField::CommandLine, L"Command Line"},
        {CopyField::Location, L"Location"},        {CopyField::AllInfo, L"All Info"},
    };
    return fields;
}

std::wstring CopyFieldText(const tAG_UnInstData& r, CopyField field) {
    switch (field) {
    case CopyField::ProgramName: return r.DisplayName;
    case CopyField::Publisher: return r.Publisher;
    case CopyField::Version: return r.DisplayVersion;
    case CopyField::HomePage: return r.UrlInfoAbout;
    case CopyField::HelpPage: return r.HelpLink;
    case CopyField::UpdatePage: return r.UrlUpdateInfo;
    case CopyField::Telephone: return r.HelpTelephone;
    case CopyField::CommandLine: return r.UninstallString;
    case CopyField::Location: return r.InstallLocation;
    case CopyField::AllInfo: return BuildAllInfoText(r);
    }
    return {};
}

std::wstring BuildItemHint(const tAG_UnInstData& r) {
    std::vector<std::wstring> lines;
    AddIfSet(lines, L"Display Name      - ", r.DisplayName);
    AddIfSet(lines, L"Install Location   - ", r.InstallLocation);
    AddIfSet(lines, L"Version               - ", r.DisplayVersion);
    AddIfSet(lines, L"Install Date         - ", r.InstallDate);
    const int64_t size = r.Size;
    if (size != -1) lines.push_back(L"Estimated Size    - " + FormatSize(static_cast<double>(size)));
    AddIfSet(lines, L"Publisher             - ", r.Publisher);
    AddIfSet(lines, L"Help Page           - ", r.HelpLink);
    return JoinLines(lines);
}

std::wstring BuildAllInfoText(const tAG_UnInstData& r) {
    std::vector<std::wstring> lines;
    AddIfSet(lines, L"Display Name     : ", r.DisplayName);
    AddIfSet(lines, L"Install Location : ", r.InstallLocation);
    AddIfSet(lines, L"Version          : ", r.DisplayVersion);
    AddIfSet(lines, L"Install Date     : ", r.InstallDate);
    const int64_t size = r.Size;
    if (size >= 0)
        lines.push_back(L"Estimated Size   : " + std::to_wstring(size) + L" (" +
                        FormatSize(static_cast<double>(size)) + L")");
    AddIfSet(lines, L"Publisher        : ", r.Publisher);
    AddIfSet(lines, L"Help Page        : ", r.HelpLink);
    AddIfSet(lines, L"Command Line     : ", r.UninstallString);
    return Trim(JoinLines(lines));
}

std::wstring ItemCaption(const tAG_UnInstData& r, int displayMode) {
    if (displayMode != 0) return r.DisplayName;
    std::wstring caption = r.DisplayName;
    caption += L'\0';
    caption += FormatSize(static_cast<double>(static_cast<int64_t>(r.Size)));
    caption += L'\0';
    caption += r.Publisher;
    return caption;
}

DetailsPanelText BuildDetailsPanelText(const tAG_UnInstData* selected, size_t listedCount) {
    DetailsPanelText t;
    if (!selected) {
        t.title = L"Program Details";
        t.subtitle = L"Total Items - " + std::to_wstring(listedCount);
        t.instruction = kDetailsInstruction;
        return t;
    }
    t.title = Trim(selected->DisplayName);
    t.subtitle = selected->Publisher;
    t.rows = {
        {L"Version", OrNotAvailable(selected->DisplayVersion)},
        {L"Installed Date", OrNotAvailable(selected->InstallDate)},
        {L"Program Size", OrNotAvailable(FormatSize(static_cast<double>(static_cast<int64_t>(selected->Size))))},
        {L"Home Page", OrNotAvailable(selected->UrlInfoAbout)},
        {L"Help Page", OrNotAvailable(selected->HelpLink)},
        {L"Telephone", OrNotAvailable(selected->HelpTelephone)},
    };
    return t;
}

int ToolIndexAtY(int y) noexcept {
    const int offset = y - kMenuDetailsHeight - kMenuHeadingHeight;
    if (offset < 0) return -1;
    const int index = offset / kMenuToolHeight;
    return index < kToolCount ? index : -1;
}

const ToolInfo& ToolAt(int index) {
    static const ToolInfo tools[kToolCount] = {
        {L"System Cleaners", L"Cleans PC errors && junk files to free disks space and speed up your PC."},
        {L"Force & Full Remove", L"Removes anything hard to be deleted according to your requests."},
        {L"System Manages", L"Stops/uninstalls PC devices && system services; Manges system processes."},
        {L"Malware Cleaners", L"Scans && Cleans PC podential risks and threats."},
    };
    if (index < 0 || index >= kToolCount) index = 0;
    return tools[index];
}

std::wstring LabelText(const std::wstring& stored) {
    std::wstring out;
    for (size_t i = 0; i < stored.size(); ++i) {
        out += stored[i];
        if (stored[i] == L'&' && i + 1 < stored.size() && stored[i + 1] == L'&') ++i;
    }
    return out;
}

const std::wstring& IncrementalSearch::Feed(wchar_t ch, DWORD now) {
    if (!any_ || now - last_ >= kPauseMs) text_.clear();
    text_ += ch;
    last_ = now;
    any_ = true;
    return text_;
}

bool SearchMatches(const std::wstring& name, const std::wstring& text) {
    if (name.empty() || text.empty()) return false;
    const size_t n = std::min(name.size(), text.size());
    for (size_t i = 0; i < n; ++i)
        if (UpperAscii(name[i]) != UpperAscii(text[i])) return false;
    return true;
}

namespace {

bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
    const size_t n = wcslen(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (UpperAscii(text[i]) != UpperAscii(prefix[i])) return false;
    return true;
}

bool IsAsciiAlnum(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Characters no address of ours may hold: blanks and controls (Unicode ones
// too), and the ASCII ones a URL never carries unencoded.
bool IsForbiddenInAddress(wchar_t c) {
    if (c <= 0x20 || c == 0x7F || (c >= 0x80 && c <= 0xA0)) return true;
    if (c == 0x1680 || (c >= 0x2000 && c <= 0x200F) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
        c == 0x205F || c == 0x3000 || c == 0xFEFF)
        return true;
    return wcschr(L"\"\\<>^`{|}", c) != nullptr;
}

}  // namespace

bool IsWebAddress(const std::wstring& address) {
    size_t rest = 0;
    if (StartsWithNoCase(address, L"http://")) rest = 7;
    else if (StartsWithNoCase(address, L"https://")) rest = 8;
    else return false;
    for (wchar_t c : address)
        if (IsForbiddenInAddress(c)) return false;
    // Authority: up to the path, query or fragment; user information is dropped.
    const size_t authorityEnd = std::min(address.find_first_of(L"/?#", rest), address.size());
    std::wstring authority = address.substr(rest, authorityEnd - rest);
    if (const size_t at = authority.rfind(L'@'); at != std::wstring::npos) authority.erase(0, at + 1);
    std::wstring host, port;
    bool hasPort = false;
    if (!authority.empty() && authority[0] == L'[') {   // an IPv6 literal
        const size_t close = authority.find(L']');
        if (close == std::wstring::npos || close < 3) return false;
        for (size_t i = 1; i < close; ++i)
            if (!(IsAsciiAlnum(authority[i]) || authority[i] == L':' || authority[i] == L'.')) return false;
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != L':') return false;
            hasPort = true;
            port = authority.substr(close + 2);
        }
    } else {
        const size_t colon = authority.find(L':');
        host = authority.substr(0, colon);
        if (colon != std::wstring::npos) {
            hasPort = true;
            port = authority.substr(colon + 1);
        }
        for (wchar_t c : host)
            if (!(IsAsciiAlnum(c) || c == L'-' || c == L'.' || c == L'_' || c == L'%' || c > 0x7F)) return false;
    }
    if (host.empty()) return false;
    if (hasPort) {
        if (port.empty() || port.size() > 5) return false;
        for (wchar_t c : port)
            if (c < L'0' || c > L'9') return false;
        if (std::stoul(port) > 65535) return false;
    }
    return true;
}

}  // namespace kestrel
