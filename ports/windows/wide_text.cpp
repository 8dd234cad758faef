// UTF-8 to and from Windows' wide strings, and the long form of a path.
#include "ports/windows/wide_text.h"

#include <windows.h>

namespace win {

namespace {

// What a plain path may hold: MAX_PATH with its terminating NUL. A folder
// takes 12 fewer (room for an 8.3 name), which no file opened here needs.
constexpr size_t PLAIN_PATH_LIMIT = MAX_PATH - 1;

constexpr const wchar_t *LONG_PREFIX = L"\\\\?\\";
constexpr const wchar_t *LONG_SHARE_PREFIX = L"\\\\?\\UNC\\";
constexpr const wchar_t *DEVICE_PREFIX = L"\\\\.\\";

bool has_prefix(const std::wstring &text, const wchar_t *prefix) {
    return text.compare(0, std::wstring(prefix).size(), prefix) == 0;
}

// The full path, as GetFullPathNameW makes it: the \\?\ form takes no
// relative part, no "." or "..", no forward slash.
std::wstring full_path(const std::wstring &path) {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return path;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size)
        return path;
    full.resize(length);
    return full;
}

} // namespace

std::string utf8_text(const wchar_t *text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return std::string();
    std::string converted(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), size, nullptr, nullptr);
    converted.pop_back(); // the NUL
    return converted;
}

std::wstring wide_path(const char *path) {
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (size <= 1)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), size);
    wide.pop_back();
    if (has_prefix(wide, LONG_PREFIX) || has_prefix(wide, DEVICE_PREFIX))
        return wide;
    const std::wstring full = full_path(wide);
    if (full.size() <= PLAIN_PATH_LIMIT)
        return wide;
    if (has_prefix(full, L"\\\\"))
        return LONG_SHARE_PREFIX + full.substr(2);
    return LONG_PREFIX + full;
}

} // namespace win
