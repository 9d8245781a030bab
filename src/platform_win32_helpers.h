// The pure helpers of the Windows platform layer, apart so that the unit
// tests can hold them to tables: the error numbers of Windows' errors, the
// names the file system takes, and text between the program's UTF-8 and the
// system's UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace mkload::win32 {

// The errno that a Windows error (GetLastError) is told as, so that the
// messages print the C runtime's description of it.
int errno_of(unsigned long error);

// Beyond MAX_PATH a path reaches the file system only in the \\?\ form.
std::wstring long_form(const std::wstring& path);

// \\.\pipe\NAME and \\?\pipe\NAME, either slash: opening one, even to read
// its attributes, connects to the pipe's server and takes one of its
// instances.
bool is_pipe_name(const std::wstring& name);

// UTF-16 as the system gives it, to the UTF-8 of records and messages, and
// back. A lone surrogate, which a Windows name may hold, takes the three
// bytes it would in UTF-8 and comes back unchanged (WTF-8), so that every
// name reaches the file it named; UTF-8 that is not valid comes back as
// U+FFFD.
std::string utf8_from_utf16(std::wstring_view text);
std::wstring utf16_from_utf8(std::string_view text);

}  // namespace mkload::win32
