// Text between the program and Windows' wide calls. Inside the program
// every path and argument is UTF-8, whatever the code page: a firmware file
// under C:\Users\Jürgen\ opens as it is named, also where Windows does not
// take UTF-8 in its ANSI calls.
#pragma once

#include <string>

namespace win {

// UTF-8 of a wide text from Windows (a command-line argument, a path).
std::string utf8_text(const wchar_t *text);

// The wide path that opens the file a UTF-8 path names; a path too long for
// the plain form gets the \\?\ form, which takes up to 32767 characters
// without the system's long-path switch. Empty when `path` is not UTF-8.
std::wstring wide_path(const char *path);

} // namespace win
