// The platform layer on Windows: the calls of platform_system.h, and what the
// rest of the program asks of descriptors. Every name reaches the system in
// UTF-16 (the ...W calls), every byte is moved by ReadFile and WriteFile, and
// every failure is told from GetLastError.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX  // windows.h must not hide std::min
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>  // SEEK_CUR, which unistd.h brings elsewhere
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <string>
#include <utility>

#include "platform.h"
#include "platform_system.h"
#include "platform_win32_helpers.h"

namespace mkload {

namespace win32 {

int errno_of(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_DELETE_PENDING:
      return EACCES;
    case ERROR_PRIVILEGE_NOT_HELD:
      return EPERM;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
      return ENOMEM;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:  // Wine's, for a reader gone
      return EPIPE;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_BUSY:
    case ERROR_PIPE_BUSY:
      return EBUSY;
    case ERROR_OPERATION_ABORTED:
      return EINTR;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return ENOSYS;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
      return EINVAL;
    default:
      // Wine leaves some failures without an error code: an input/output
      // error says more than "Invalid argument" would.
      return EIO;
  }
}

namespace {

bool starts_with(const std::wstring& text, const wchar_t* head) {
  return text.compare(0, std::wcslen(head), head) == 0;
}

}  // namespace

std::wstring long_form(const std::wstring& path) {
  constexpr std::size_t room_for_a_name = 12;  // as CreateDirectory wants
  if (path.size() + room_for_a_name < MAX_PATH || starts_with(path, L"\\\\?\\") ||
      starts_with(path, L"\\\\.\\")) {
    return path;
  }
  if (starts_with(path, L"\\\\")) {
    return L"\\\\?\\UNC\\" + path.substr(2);
  }
  return L"\\\\?\\" + path;
}

bool is_pipe_name(const std::wstring& name) {
  constexpr std::size_t shortest = 10;  // \\.\pipe\ and one character
  if (name.size() < shortest) {
    return false;
  }
  const auto slash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  std::wstring folder = name.substr(4, 4);
  for (wchar_t& c : folder) {
    c = static_cast<wchar_t>(std::towlower(c));
  }
  return slash(name[0]) && slash(name[1]) && (name[2] == L'.' || name[2] == L'?') &&
         slash(name[3]) && folder == L"pipe" && slash(name[8]);
}

namespace {

constexpr char32_t replacement = 0xFFFD;
constexpr char32_t high_surrogates = 0xD800;
constexpr char32_t low_surrogates = 0xDC00;
constexpr char32_t past_surrogates = 0xE000;
constexpr char32_t past_plane_zero = 0x10000;
constexpr char32_t past_unicode = 0x110000;

void append_utf8(std::string& text, char32_t code) {
  const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
  if (code < 0x80) {
    text.push_back(byte(code));
  } else if (code < 0x800) {
    text.push_back(byte(0xC0 | (code >> 6)));
    text.push_back(byte(0x80 | (code & 0x3F)));
  } else if (code < past_plane_zero) {
    text.push_back(byte(0xE0 | (code >> 12)));
    text.push_back(byte(0x80 | ((code >> 6) & 0x3F)));
    text.push_back(byte(0x80 | (code & 0x3F)));
  } else {
    text.push_back(byte(0xF0 | (code >> 18)));
    text.push_back(byte(0x80 | ((code >> 12) & 0x3F)));
    text.push_back(byte(0x80 | ((code >> 6) & 0x3F)));
    text.push_back(byte(0x80 | (code & 0x3F)));
  }
}

void append_utf16(std::wstring& text, char32_t code) {
  if (code < past_plane_zero) {
    text.push_back(static_cast<wchar_t>(code));
    return;
  }
  const char32_t above = code - past_plane_zero;
  text.push_back(static_cast<wchar_t>(high_surrogates + (above >> 10)));
  text.push_back(static_cast<wchar_t>(low_surrogates + (above & 0x3FF)));
}

}  // namespace

std::string utf8_from_utf16(std::wstring_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = static_cast<char16_t>(text[i]);
    const bool high = code >= high_surrogates && code < low_surrogates;
    if (high && i + 1 < text.size()) {
      const char32_t next = static_cast<char16_t>(text[i + 1]);
      if (next >= low_surrogates && next < past_surrogates) {
        code = past_plane_zero + ((code - high_surrogates) << 10) + (next - low_surrogates);
        ++i;
      }
    }
    append_utf8(bytes, code);
  }
  return bytes;
}

namespace {

// The character that starts at `text[at]` and its length in bytes, or a
// length of 0 where the bytes there are no UTF-8.
std::size_t decode_utf8(std::string_view text, std::size_t at, char32_t& code) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80             ? 1
                             : (lead & 0xE0) == 0xC0 ? 2
                             : (lead & 0xF0) == 0xE0 ? 3
                             : (lead & 0xF8) == 0xF0 ? 4
                                                     : 0;
  if (length == 0 || at + length > text.size()) {
    return 0;
  }
  constexpr unsigned char lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  code = lead & lead_bits[length];
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(text[at + k]);
    if ((byte & 0xC0) != 0x80) {
      return 0;
    }
    code = (code << 6) | (byte & 0x3F);
  }
  // The shortest form only, and nothing past Unicode's last character.
  constexpr char32_t least[] = {0, 0, 0x80, 0x800, past_plane_zero};
  return code >= least[length] && code < past_unicode ? length : 0;
}

}  // namespace

std::wstring utf16_from_utf8(std::string_view text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const std::size_t length = decode_utf8(text, i, code);
    if (length == 0) {
      wide.push_back(static_cast<wchar_t>(replacement));
      ++i;
      continue;
    }
    append_utf16(wide, code);
    i += length;
  }
  return wide;
}

}  // namespace win32

using win32::errno_of;
using win32::utf16_from_utf8;
using win32::utf8_from_utf16;

namespace {

void set_errno_from_system() { errno = errno_of(GetLastError()); }

int error_of_system() { return errno_of(GetLastError()); }

// The C runtime and the shared layer hold handles as integers: these are the
// only places that turn one back.
HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(fd));  // NOLINT(performance-no-int-to-ptr)
}

HANDLE as_handle(system::Handle file) {
  return reinterpret_cast<HANDLE>(file);  // NOLINT(performance-no-int-to-ptr)
}

system::Handle as_system_handle(HANDLE file) { return reinterpret_cast<system::Handle>(file); }

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Windows keeps no inode number in st_ino: a file is known by its volume's
// serial number and its ID on that volume. FileIdInfo gives both, and the
// 128-bit IDs of ReFS, and Wine gives it even for a handle the shell
// redirected, where GetFileInformationByHandle fails, though with a volume
// serial number of 0.
bool identify(HANDLE handle, FileInfo& info) {
  std::uint64_t serial = 0;
  std::uint64_t id = 0;
  FILE_ID_INFO by_id{};
  BY_HANDLE_FILE_INFORMATION data{};
  if (GetFileInformationByHandleEx(handle, FileIdInfo, &by_id, sizeof by_id) != 0) {
    std::uint64_t halves[2];
    static_assert(sizeof halves == sizeof by_id.FileId.Identifier);
    std::memcpy(halves, by_id.FileId.Identifier, sizeof halves);
    // An NTFS ID fills the low half alone and stays as it is.
    id = halves[0] ^ halves[1];
    serial = by_id.VolumeSerialNumber;
  } else if (GetFileInformationByHandle(handle, &data) != 0) {
    id = (std::uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow;
    serial = data.dwVolumeSerialNumber;
  }
  // No file has the ID 0: a file system that gives it, to every pipe for
  // one, gives none.
  if (id == 0) {
    return false;
  }
  info.inode = id;
  // The 32 bits that both calls give.
  info.device = serial & 0xFFFFFFFFU;
  info.device_unknown = serial == 0;
  info.identified = true;
  return true;
}

constexpr std::int64_t ticks_per_second = 10'000'000;  // FILETIME counts 100 ns

// What the handle is. Sets errno and returns nothing when it cannot be told.
std::optional<FileInfo> info_of(HANDLE handle) {
  FileInfo info;
  SetLastError(NO_ERROR);
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    set_errno_from_system();
    return std::nullopt;
  }
  info.fifo = type == FILE_TYPE_PIPE;
  if (info.fifo) {
    // Wine's FIFOs have an ID; Windows' named pipes do not, and are then no
    // other pipe, as anonymous ones are not.
    (void)identify(handle, info);
    return info;
  }
  if (type != FILE_TYPE_DISK) {
    return info;  // a console, NUL, a serial port: never the same file
  }
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == 0) {
    set_errno_from_system();
    return std::nullopt;
  }
  info.directory = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.regular = !info.directory;
  const std::int64_t written = basic.LastWriteTime.QuadPart;
  info.modified_seconds = written / ticks_per_second;
  info.modified_fraction = written % ticks_per_second;
  const std::int64_t changed = basic.ChangeTime.QuadPart;
  info.changed_seconds = changed / ticks_per_second;
  info.changed_fraction = changed % ticks_per_second;
  if (info.regular) {
    FILE_STANDARD_INFO standard{};
    if (GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) == 0) {
      set_errno_from_system();
      return std::nullopt;
    }
    info.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  }
  if (!identify(handle, info) && info.regular) {
    info.may_be_any_file = true;
  }
  return info;
}

std::optional<FileInfo> info_of_path(const std::wstring& path) {
  if (win32::is_pipe_name(path)) {
    FileInfo pipe;
    pipe.fifo = true;
    return pipe;
  }
  const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    set_errno_from_system();
    return std::nullopt;
  }
  auto info = info_of(handle);
  (void)CloseHandle(handle);
  return info;
}

// The outputs change only under output_lock, which the console control
// handler takes too, so that it meets them either before a change or after.
SRWLOCK output_lock = SRWLOCK_INIT;
int holds = 0;
// Kept to the end of the process: an output has taken its name.
bool held_for_good = false;
HANDLE main_thread = nullptr;   // for the handler to stop it
HANDLE error_handle = nullptr;  // standard error, for the handler's messages
// Whether an output is written in place: the handler must stop the records
// from growing it again once it is emptied.
bool writing_in_place = false;

// The reasons the handler may give, described while the C runtime may still
// be called: the errors a removal is likely to meet, and then none.
constexpr int likely_errors[] = {EACCES, EPERM, EROFS, EBUSY, EIO, ENOENT};
std::string reasons[std::size(likely_errors) + 1];

std::size_t reason_index(int error) {
  std::size_t at = 0;
  while (at < std::size(likely_errors) && likely_errors[at] != error) {
    ++at;
  }
  return at;
}

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;  // the next handler's, or the system's
  }
  // Waits for a change of the outputs to end, or for ever once an output has
  // taken its name, then keeps them from changing again: the process ends
  // holding the lock.
  AcquireSRWLockExclusive(&output_lock);
  if (writing_in_place && main_thread != nullptr) {
    // GetThreadContext returns only once the thread has stopped.
    if (SuspendThread(main_thread) != static_cast<DWORD>(-1)) {
      CONTEXT context{};
      context.ContextFlags = CONTEXT_CONTROL;
      (void)GetThreadContext(main_thread, &context);
    }
  }
  abandon_outputs_in_handler();
  // The status that the system's own handler gives an interrupted program,
  // which cmd.exe, make and MSYS2's shells take for an interruption. The
  // handles close with the process, and a temporary file with them.
  (void)TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

// The path that the records replace: the file a link leads to, so that the
// link stays, as on POSIX.
std::optional<std::wstring> final_path(HANDLE file) {
  const DWORD needed = GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED);
  if (needed == 0) {
    return std::nullopt;
  }
  std::wstring path(needed, L'\0');
  const DWORD length = GetFinalPathNameByHandleW(file, path.data(), needed, FILE_NAME_NORMALIZED);
  if (length == 0 || length >= needed) {
    return std::nullopt;
  }
  path.resize(length);
  return path;
}

std::optional<std::wstring> full_path(const std::wstring& name) {
  const DWORD needed = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (needed == 0) {
    set_errno_from_system();
    return std::nullopt;
  }
  std::wstring path(needed, L'\0');
  const DWORD length = GetFullPathNameW(name.c_str(), needed, path.data(), nullptr);
  if (length == 0 || length >= needed) {
    set_errno_from_system();
    return std::nullopt;
  }
  path.resize(length);
  return win32::long_form(path);
}

std::wstring path_of(const system::Place& place) {
  return utf16_from_utf8(place.folder_path + place.name);
}

bool mark_for_deletion(HANDLE file, bool deleted) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

// A C runtime descriptor for the records, over a handle of its own, so that
// closing it leaves `file` to finish the output.
int descriptor_for(HANDLE file, int& fd) {
  HANDLE copy = INVALID_HANDLE_VALUE;
  const HANDLE process = GetCurrentProcess();
  if (DuplicateHandle(process, file, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
    return error_of_system();
  }
  // No _O_TEXT: the records and the messages bring their own line ends.
  fd = _open_osfhandle(reinterpret_cast<intptr_t>(copy), 0);
  if (fd < 0) {
    (void)CloseHandle(copy);
    return EMFILE;
  }
  return 0;
}

// The attributes of an old output that the new one keeps. Read-only outputs
// are refused, and the rest (compression, encryption, sparseness) is the
// file system's to decide.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Whether `path` still leads to the file `identity` describes.
bool still_there(const std::wstring& path, const FileInfo& identity) {
  const auto info = info_of_path(path);
  return info && same_file(*info, identity);
}

// Whether the folder lists `path`: a file deleted while something (a virus
// scanner, an indexer) still holds it open keeps its name, yet refuses every
// open with "access denied".
bool listed(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return false;
  }
  (void)FindClose(search);
  return true;
}

bool rename_by_handle(HANDLE file, const std::wstring& target) {
  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  // FileName is the last member and holds one character of the name.
  std::string buffer(sizeof(FILE_RENAME_INFO) + name_bytes, '\0');
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = nullptr;  // the name is a whole path
  rename->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(rename->FileName, target.data(), name_bytes);
  // Wine can fail without saying why.
  SetLastError(NO_ERROR);
  return SetFileInformationByHandle(file, FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size())) != 0;
}

// Another run renaming over the output, or holding it for a moment (a
// virus scanner, an indexer): worth another try.
bool briefly_held(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_LOCK_VIOLATION || error == ERROR_DELETE_PENDING;
}

constexpr ULONGLONG patience_ms = 2000;
constexpr DWORD pause_ms = 20;

// Opens an existing file, trying again while another run (renaming over
// the output) or a scanner holds it up, for up to two seconds.
HANDLE open_patiently(const std::wstring& path, DWORD access) {
  const ULONGLONG started = GetTickCount64();
  for (;;) {
    const HANDLE file =
        CreateFileW(path.c_str(), access, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
    const DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE || !briefly_held(error) ||
        GetTickCount64() - started >= patience_ms) {
      SetLastError(error);
      return file;
    }
    Sleep(pause_ms);
  }
}

}  // namespace

namespace system {

int read_some(int fd, void* buffer, std::size_t size) {
  DWORD got = 0;
  if (ReadFile(handle_of(fd), buffer, static_cast<DWORD>(size), &got, nullptr) == 0) {
    const DWORD error = GetLastError();
    // A pipe whose writer has gone has ended.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
      return 0;
    }
    errno = errno_of(error);
    return -1;
  }
  return static_cast<int>(got);
}

int write_some(int fd, const void* data, std::size_t size) {
  DWORD put = 0;
  if (WriteFile(handle_of(fd), data, static_cast<DWORD>(size), &put, nullptr) == 0) {
    errno = errno_of(GetLastError());
    return -1;
  }
  return static_cast<int>(put);
}

SignalsHeld::SignalsHeld() {
  if (holds++ == 0 && !held_for_good) {
    AcquireSRWLockExclusive(&output_lock);
  }
}

SignalsHeld::~SignalsHeld() {
  held_for_good = held_for_good || kept_;
  if (--holds == 0 && !held_for_good) {
    ReleaseSRWLockExclusive(&output_lock);
  }
}

void SignalsHeld::release() const {
  if (!held_for_good && !kept_) {
    ReleaseSRWLockExclusive(&output_lock);
  }
}

void SignalsHeld::hold_again() const {
  if (!held_for_good && !kept_) {
    AcquireSRWLockExclusive(&output_lock);
  }
}

int locate(const char* name, Place& place, Existing& existing) {
  close_place(place);
  existing = Existing{};
  const std::wstring wide = utf16_from_utf8(name);
  if (win32::is_pipe_name(wide)) {
    place.name = name;
    existing.kind = Kind::other;
    return 0;
  }
  // Windows opens no folder for writing, and would say only "access denied".
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    existing.kind = Kind::directory;
    return 0;
  }
  std::wstring target;
  const HANDLE found = open_patiently(wide, FILE_READ_ATTRIBUTES);
  if (found == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) {
      // A device such as CON opens only to read or to write.
      const HANDLE device =
          CreateFileW(wide.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
      if (device == INVALID_HANDLE_VALUE) {
        return errno_of(error);
      }
      const DWORD type = GetFileType(device);
      (void)CloseHandle(device);
      if (type == FILE_TYPE_DISK) {
        return errno_of(error);
      }
      place.name = name;
      existing.kind = Kind::other;
      return 0;
    }
  } else if (GetFileType(found) != FILE_TYPE_DISK) {
    (void)CloseHandle(found);
    place.name = name;
    existing.kind = Kind::other;
    return 0;
  } else {
    const auto info = info_of(found);
    FILE_BASIC_INFO basic{};
    if (!info || GetFileInformationByHandleEx(found, FileBasicInfo, &basic, sizeof basic) == 0) {
      const int error = info ? error_of_system() : errno;
      (void)CloseHandle(found);
      return error;
    }
    existing.kind = Kind::regular;
    existing.info = *info;
    existing.mode = basic.FileAttributes;
    if (const auto followed = final_path(found)) {
      target = *followed;
    }
    (void)CloseHandle(found);
  }
  if (target.empty()) {
    const auto whole = full_path(wide);
    if (!whole) {
      return errno;
    }
    target = *whole;
  }
  const std::size_t slash = target.find_last_of(L"\\/");
  place.folder_path = utf8_from_utf16(target.substr(0, slash + 1));
  place.name = utf8_from_utf16(target.substr(slash + 1));
  return 0;
}

int may_replace(const Place& place, Existing& existing) {
  // Windows opens no read-only file for writing; Wine lets root do so.
  if ((existing.mode & FILE_ATTRIBUTE_READONLY) != 0) {
    return EACCES;
  }
  const HANDLE file =
      open_patiently(utf16_from_utf8(place.folder_path + place.name), GENERIC_WRITE);
  if (file == INVALID_HANDLE_VALUE) {
    return error_of_system();
  }
  (void)CloseHandle(file);
  return 0;
}

void close_place(Place& place) { place = Place{}; }

// GENERIC_WRITE alone: CON, the console, opens only for reading or for
// writing.
int open_as_it_is(const Place& place, const SignalsHeld& /*held*/, int& fd) {
  const HANDLE file = CreateFileW(path_of(place).c_str(), GENERIC_WRITE, share_all, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return error_of_system();
  }
  fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), 0);
  if (fd < 0) {
    (void)CloseHandle(file);
    return EMFILE;
  }
  return 0;
}

int open_in_place(const Place& place, const Existing& existing, const SignalsHeld& held, int& fd,
                  Handle& file) {
  const std::wstring path = path_of(place);
  const HANDLE opened = CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, share_all,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    return error_of_system();
  }
  const auto closed_with = [&](int error) {
    (void)CloseHandle(opened);
    return error;
  };
  const auto info = info_of(opened);
  if (!info) {
    return closed_with(errno);
  }
  if (!same_file(*info, existing.info)) {
    return closed_with(EAGAIN);
  }
  // Another run writing it in place holds it until its end: waited for with
  // the handler let through.
  constexpr DWORD whole_file = MAXDWORD;
  OVERLAPPED from_the_start{};
  if (LockFileEx(opened, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, whole_file,
                 whole_file, &from_the_start) == 0) {
    held.release();
    const bool locked = LockFileEx(opened, LOCKFILE_EXCLUSIVE_LOCK, 0, whole_file, whole_file,
                                   &from_the_start) != 0;
    held.hold_again();
    if (!locked) {
      return closed_with(error_of_system());
    }
  }
  if (!still_there(path, *info)) {
    return closed_with(EAGAIN);
  }
  if (const int error = descriptor_for(opened, fd); error != 0) {
    return closed_with(error);
  }
  file = as_system_handle(opened);
  writing_in_place = true;
  return 0;
}

int empty_in_place(Handle file) {
  FILE_END_OF_FILE_INFO end{};
  return SetFileInformationByHandle(as_handle(file), FileEndOfFileInfo, &end, sizeof end) != 0
             ? 0
             : errno_of(GetLastError());
}

// Marked for deletion as soon as it exists, so that whatever ends the
// process (taskkill /F, a crash) Windows deletes it with the last handle;
// the mark is cleared only to rename it. Opened by no one else to write or to
// delete it: the clean-up of other runs passes it by (see remove_if_stray).
int create_temporary(const Place& place, const std::string& temporary, bool /*unnamed*/,
                     bool& named, int& fd, Handle& file) {
  const std::wstring path = utf16_from_utf8(place.folder_path + temporary);
  const HANDLE created = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (created == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A name that an earlier run's file on its way out still holds is taken,
    // not refused: the names are reused from run to run, and a refusal would
    // send the output to be written in place.
    const bool taken =
        (error == ERROR_ACCESS_DENIED || error == ERROR_DELETE_PENDING) && listed(path);
    return taken ? EEXIST : errno_of(error);
  }
  // Only a kill between these two calls could leave it behind.
  if (!mark_for_deletion(created, true)) {
    const DWORD error = GetLastError();
    (void)CloseHandle(created);
    (void)DeleteFileW(path.c_str());
    return errno_of(error);
  }
  if (const int error = descriptor_for(created, fd); error != 0) {
    (void)CloseHandle(created);
    return error;
  }
  file = as_system_handle(created);
  named = true;
  return 0;
}

int take_over_rights(int fd, const Existing& existing) {
  const DWORD kept = existing.kind == Kind::regular ? existing.mode & kept_attributes : 0;
  if (kept == 0) {
    return 0;
  }
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = kept;
  return SetFileInformationByHandle(handle_of(fd), FileBasicInfo, &basic, sizeof basic) != 0
             ? 0
             : error_of_system();
}

int remove_temporary(const Place& /*place*/, const std::string& /*temporary*/, Handle file,
                     bool /*named*/) {
  // Marked already, but for the moment of a commit.
  return mark_for_deletion(as_handle(file), true) ? 0 : errno_of(GetLastError());
}

// Every temporary file has a name from the start.
int name_temporary(const Place& /*place*/, const std::string& /*temporary*/, Handle /*file*/) {
  return 0;
}

int flush_file(int fd) { return FlushFileBuffers(handle_of(fd)) != 0 ? 0 : error_of_system(); }

// A rename that another run or a scanner holds up is tried again for up to
// two seconds.
int rename_temporary(const Place& place, const std::string& /*temporary*/, Handle file) {
  const std::wstring target = path_of(place);
  // Windows replaces no read-only file; Wine would.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return EACCES;
  }
  // A file still marked cannot be renamed and kept, so the mark goes just
  // before the rename: only a kill between the two leaves the file behind.
  if (!mark_for_deletion(as_handle(file), false)) {
    return error_of_system();
  }
  const ULONGLONG started = GetTickCount64();
  for (;;) {
    if (rename_by_handle(as_handle(file), target)) {
      return 0;
    }
    const DWORD error = GetLastError();
    if (!briefly_held(error) || GetTickCount64() - started >= patience_ms) {
      return errno_of(error);
    }
    Sleep(pause_ms);
  }
}

// NTFS keeps its folders in its journal: nothing to flush there.
int flush_folder(const Place& /*place*/) { return 0; }

std::vector<std::string> names_starting_with(const Place& place, std::string_view prefix) {
  std::vector<std::string> names;
  const std::wstring pattern = utf16_from_utf8(place.folder_path + std::string(prefix)) + L"*";
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return names;
  }
  do {
    names.push_back(utf8_from_utf16(found.cFileName));
  } while (FindNextFileW(search, &found) != 0);
  (void)FindClose(search);
  return names;
}

// Opened alone, with nobody else holding it: a live run's temporary file is
// open, and a stray one is not; another run's clean-up holds it alone
// while it removes it. Windows keeps no owner that this program may read
// without more libraries, so every user's stray file goes.
bool remove_if_stray(const Place& place, const std::string& name) {
  const std::wstring path = utf16_from_utf8(place.folder_path + name);
  const HANDLE file = CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  (void)mark_for_deletion(file, true);
  (void)CloseHandle(file);
  return true;
}

int duplicate(int fd, int& copy) {
  copy = _dup(fd);
  return copy < 0 ? errno : 0;
}

void close_handle(Handle file) { (void)CloseHandle(as_handle(file)); }

std::uint64_t name_seed() {
  LARGE_INTEGER now{};
  (void)QueryPerformanceCounter(&now);
  constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ULL;
  return static_cast<std::uint64_t>(now.QuadPart) ^
         (static_cast<std::uint64_t>(GetCurrentProcessId()) << 40U) ^ golden;
}

// The handler leaves the C runtime alone, whose locks the interrupted thread
// may hold.
void write_in_handler(int /*fd*/, const std::string& message, int error) {
  const std::string_view parts[] = {message, ": ", reasons[reason_index(error)], "\r\n"};
  for (const std::string_view part : parts) {
    DWORD written = 0;
    (void)WriteFile(error_handle, part.data(), static_cast<DWORD>(part.size()), &written, nullptr);
  }
}

}  // namespace system

int last_error() { return errno; }

void prepare_standard_streams() {
  for (int fd = standard_input; fd <= standard_error; ++fd) {
    // A process started without this standard handle gets a negative one.
    if (_get_osfhandle(fd) < 0) {
      const int wrong_way = fd == standard_input ? _O_WRONLY : _O_RDONLY;
      const int nul = _open("NUL", wrong_way | _O_NOINHERIT);
      if (nul >= 0 && nul != fd) {
        (void)_dup2(nul, fd);
        (void)_close(nul);
      }
    }
  }
  // The bytes must arrive unchanged: a text stream would drop carriage
  // returns and stop at the first 1A. Records carry the line end of their
  // shape and messages get CR LF from write_message, so nothing is left for
  // a text stream to add.
  for (int fd = standard_input; fd <= standard_error; ++fd) {
    (void)_setmode(fd, _O_BINARY);
  }
}

// Windows has no file size signal: a write past a quota simply fails.
void ignore_file_size_signal() {}

void handle_termination_signals() {
  const HANDLE process = GetCurrentProcess();
  if (main_thread == nullptr &&
      DuplicateHandle(process, GetCurrentThread(), process, &main_thread,
                      THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, 0) == 0) {
    main_thread = nullptr;
  }
  error_handle = handle_of(standard_error);
  for (std::size_t i = 0; i < std::size(likely_errors); ++i) {
    reasons[i] = std::strerror(likely_errors[i]);
  }
  reasons[std::size(likely_errors)] = "Unknown error";
  // Ctrl+C that the caller chose to ignore (start /b, a new process group)
  // never reaches a handler: it stays ignored.
  (void)SetConsoleCtrlHandler(on_console_event, TRUE);
}

int open_input(const char* name) {
  const std::wstring wide = utf16_from_utf8(name);
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    set_errno_from_system();
    if (errno == EACCES) {
      // Windows opens no folder as a file, and says only "access denied".
      const DWORD attributes = GetFileAttributesW(wide.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        errno = EISDIR;
      }
    }
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    (void)CloseHandle(file);
    errno = EMFILE;
  }
  return fd;
}

std::optional<FileInfo> file_info(int fd) {
  if (_get_osfhandle(fd) < 0) {
    errno = EBADF;
    return std::nullopt;
  }
  const HANDLE handle = handle_of(fd);
  auto info = info_of(handle);
  if (info && info->regular) {
    LARGE_INTEGER position{};
    const LARGE_INTEGER none{};
    if (SetFilePointerEx(handle, none, &position, FILE_CURRENT) != 0 && position.QuadPart >= 0 &&
        static_cast<std::uint64_t>(position.QuadPart) < info->size) {
      info->remaining = info->size - static_cast<std::uint64_t>(position.QuadPart);
    }
  }
  return info;
}

std::optional<FileInfo> file_info(const char* name) { return info_of_path(utf16_from_utf8(name)); }

bool seek_input(int fd, std::uint64_t position) {
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(position);
  if (SetFilePointerEx(handle_of(fd), to, nullptr, FILE_BEGIN) == 0) {
    set_errno_from_system();
    return false;
  }
  return true;
}

// Windows names no descriptor by a path.
std::optional<int> reached_descriptor(const char* /*name*/) { return std::nullopt; }

// To a console in UTF-16, which it shows in any code page; elsewhere in
// UTF-8. Either way with CR LF.
bool write_message(int fd, std::string_view text) {
  std::string lines;
  lines.reserve(text.size() + 4);
  for (const char c : text) {
    if (c == '\n') {
      lines.push_back('\r');
    }
    lines.push_back(c);
  }
  const HANDLE handle = handle_of(fd);
  DWORD console_mode = 0;
  if (GetConsoleMode(handle, &console_mode) == 0) {
    return write_all(fd, lines.data(), lines.size());
  }
  const std::wstring wide = utf16_from_utf8(lines);
  DWORD written = 0;
  for (std::size_t at = 0; at < wide.size(); at += written) {
    const auto count = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 0x4000));
    if (WriteConsoleW(handle, wide.data() + at, count, &written, nullptr) == 0 || written == 0) {
      set_errno_from_system();
      return false;
    }
  }
  return true;
}

bool close_file(int fd) { return _close(fd) == 0; }

}  // namespace mkload
