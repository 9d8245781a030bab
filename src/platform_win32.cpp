// The platform layer on Windows.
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
#include <string>
#include <utility>

#include "platform.h"
#include "platform_io.h"

namespace mkload {

namespace platform_io {

int read_some(int fd, void* buffer, std::size_t size) {
  return _read(fd, buffer, static_cast<unsigned>(size));
}

int write_some(int fd, const void* data, std::size_t size) {
  return _write(fd, data, static_cast<unsigned>(size));
}

}  // namespace platform_io

namespace {

// The messages print strerror(last_error()), so a system error is told as
// the C runtime would tell it. Pure: the console control handler calls it.
int errno_of(DWORD error) {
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

void set_errno_from_system() { errno = errno_of(GetLastError()); }

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A name as the ...A functions of the C runtime read it, for the ...W ones,
// which alone take paths of any length.
std::optional<std::wstring> wide(const char* name) {
  const UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int length = MultiByteToWideChar(code_page, 0, name, -1, nullptr, 0);
  if (length <= 0) {
    set_errno_from_system();
    return std::nullopt;
  }
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(code_page, 0, name, -1, text.data(), length) != length) {
    set_errno_from_system();
    return std::nullopt;
  }
  text.pop_back();  // the terminator
  return text;
}

bool starts_with(const std::wstring& text, const wchar_t* head) {
  return text.compare(0, std::wcslen(head), head) == 0;
}

// \\.\pipe\NAME: opening it, even to read its attributes, connects to the
// pipe's server and takes one of its instances.
bool is_pipe_name(const std::wstring& name) {
  if (name.size() < 9) {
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
  if (is_pipe_name(path)) {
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

// The named output of the run. Changed only under output_lock, which the
// console control handler takes too, so that it meets either the state
// before a change or the state after.
enum class OutputMode {
  none,
  // A new file beside the output, marked for deletion from the start, so
  // that no ending of the process leaves it behind (taskkill /F, a crash);
  // the mark is cleared only to rename it over the output.
  temporary,
  // The output itself, emptied; removed when the run fails.
  in_place,
  // A pipe or a device: written as it is, never emptied or removed.
  device,
};

struct OutputState {
  OutputMode mode = OutputMode::none;
  int fd = -1;  // where the records go: over a handle of its own
  // temporary: the handle that holds the deletion mark and renames the
  // file; in_place: the one that empties and removes it.
  HANDLE file = INVALID_HANDLE_VALUE;
  bool removable = false;  // in_place: `file` may delete
  // temporary: the path the records take; in_place: the output's.
  std::wstring target;
  FileInfo identity;  // in_place: the file that may be removed
  // What the handler prints when the removal fails, made beforehand: the
  // handler allocates nothing and leaves the C runtime alone, whose locks
  // the interrupted thread may hold.
  std::string removal_failure;
  std::string removal_denied;  // EACCES
};
OutputState output;
SRWLOCK output_lock = SRWLOCK_INIT;
HANDLE main_thread = nullptr;   // for the handler to stop it
HANDLE error_handle = nullptr;  // standard error, for the handler's message

class OutputLocked {
 public:
  OutputLocked() { AcquireSRWLockExclusive(&output_lock); }
  ~OutputLocked() { ReleaseSRWLockExclusive(&output_lock); }
  OutputLocked(const OutputLocked&) = delete;
  OutputLocked& operator=(const OutputLocked&) = delete;
};

int injected_close_error = 0;
int injected_rename_error = 0;
OutputRole injected_role = OutputRole::records;
// The memory map's output, kept here while `output` holds the records'.
OutputState map_output;
OutputRole current_role = OutputRole::records;

bool mark_for_deletion(HANDLE file, bool deleted) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

bool empty(HANDLE file) {
  FILE_END_OF_FILE_INFO end{};
  return SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != 0;
}

// Returns 0, or the error number of what left a file that should go. Calls
// nothing of the C runtime: the console control handler runs it too.
int abandon_output() {
  switch (output.mode) {
    case OutputMode::temporary:
      // Marked already, but for the moment of a commit.
      return mark_for_deletion(output.file, true) ? 0 : errno_of(GetLastError());
    case OutputMode::in_place:
      // Emptied first, so that no hard link keeps a partial file.
      (void)empty(output.file);
      if (!output.removable) {
        return EACCES;
      }
      return mark_for_deletion(output.file, true) ? 0 : errno_of(GetLastError());
    default:
      return 0;
  }
}

void close_if_open(HANDLE& file) {
  if (file != INVALID_HANDLE_VALUE) {
    (void)CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
  }
}

// A file marked for deletion goes with its last handle.
void forget_output() {
  if (output.fd >= 0) {
    (void)_close(output.fd);
  }
  close_if_open(output.file);
  output = OutputState{};
}

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;  // the next handler's, or the system's
  }
  // Waits for a change of the output to end, then keeps it from changing
  // again: the process ends holding the lock.
  AcquireSRWLockExclusive(&output_lock);
  if (output.mode == OutputMode::in_place && main_thread != nullptr) {
    // The records must not grow the output again once it is emptied.
    // GetThreadContext returns only once the thread has stopped.
    if (SuspendThread(main_thread) != static_cast<DWORD>(-1)) {
      CONTEXT context{};
      context.ContextFlags = CONTEXT_CONTROL;
      (void)GetThreadContext(main_thread, &context);
    }
  }
  if (const int error = abandon_output(); error != 0) {
    const std::string& message = error == EACCES ? output.removal_denied : output.removal_failure;
    DWORD written = 0;
    (void)WriteFile(error_handle, message.data(), static_cast<DWORD>(message.size()), &written,
                    nullptr);
  }
  // The status that the system's own handler gives an interrupted program,
  // which cmd.exe, make and MSYS2's shells take for an interruption. The
  // handles close with the process, and a temporary file with them.
  (void)TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

// The path that the records replace: the file a link leads to, so that the
// link stays, as on POSIX; otherwise the name made whole.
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

// Beyond MAX_PATH a path reaches the file system only in the \\?\ form.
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
  return long_form(path);
}

// ".NAME.XXXXXX" beside the output, named after it, so that a file left by a
// power cut says where it came from.
std::wstring temporary_path_for(const std::wstring& target) {
  constexpr std::size_t longest_name = 255;
  constexpr std::size_t suffix_length = 6;
  static unsigned long long state = 0;
  if (state == 0) {
    LARGE_INTEGER now{};
    (void)QueryPerformanceCounter(&now);
    state = static_cast<unsigned long long>(now.QuadPart) ^
            (static_cast<unsigned long long>(GetCurrentProcessId()) << 40) ^ 0x9E3779B97F4A7C15ULL;
  }
  constexpr wchar_t letters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::wstring suffix;
  for (std::size_t i = 0; i < suffix_length; ++i) {
    // xorshift: a different name at every try, no two runs in step.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    suffix.push_back(letters[state % (sizeof letters / sizeof letters[0] - 1)]);
  }
  const std::size_t slash = target.find_last_of(L"\\/");
  const std::wstring folder = target.substr(0, slash + 1);
  const std::wstring name = target.substr(slash + 1);
  const std::size_t room = longest_name - suffix_length - 2;
  return folder + L"." + name.substr(0, room) + L"." + suffix;
}

constexpr int most_name_tries = 100;

// A new file of its own for the records, beside `target`, marked for
// deletion at once. Returns its handle, or INVALID_HANDLE_VALUE with the
// system's error set.
HANDLE create_temporary(const std::wstring& target, DWORD attributes) {
  for (int tries = 0; tries < most_name_tries; ++tries) {
    const std::wstring path = temporary_path_for(target);
    // Others may read it, and remove it, not write to it.
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, attributes, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        continue;
      }
      return INVALID_HANDLE_VALUE;
    }
    // Only a kill between these two calls could leave it behind.
    if (!mark_for_deletion(file, true)) {
      const DWORD error = GetLastError();
      (void)CloseHandle(file);
      (void)DeleteFileW(path.c_str());
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    return file;
  }
  return INVALID_HANDLE_VALUE;
}

// A C runtime descriptor for the records, over a handle of its own, so that
// closing it leaves `file` to finish the output. Sets errno when it fails.
int descriptor_for(HANDLE file) {
  HANDLE copy = INVALID_HANDLE_VALUE;
  const HANDLE process = GetCurrentProcess();
  if (DuplicateHandle(process, file, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
    set_errno_from_system();
    return -1;
  }
  // No _O_TEXT: the records and the messages bring their own line ends.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(copy), 0);
  if (fd < 0) {
    (void)CloseHandle(copy);
    errno = EMFILE;
  }
  return fd;
}

std::optional<std::size_t> matching_input(const FileInfo& info,
                                          const std::vector<FileInfo>& inputs) {
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (same_file(info, inputs[i])) {
      return i;
    }
  }
  return std::nullopt;
}

OutputOpening failed_opening(int error) {
  OutputOpening opening;
  opening.error = error;
  forget_output();
  return opening;
}

OutputOpening refused_as(std::size_t input) {
  forget_output();
  OutputOpening opening;
  opening.same_as_input = input;
  return opening;
}

// The attributes of an old output that the new one keeps. Read-only outputs
// are refused, and the rest (compression, encryption, sparseness) is the
// file system's to decide.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The output that opening found: a pipe or a device, written as it is.
OutputOpening open_as_device(HANDLE file, const std::vector<FileInfo>& inputs) {
  output.file = file;
  const auto info = info_of(file);
  if (!info) {
    return failed_opening(errno);
  }
  if (auto input = matching_input(*info, inputs)) {
    return refused_as(*input);
  }
  output.fd = descriptor_for(file);
  if (output.fd < 0) {
    return failed_opening(errno);
  }
  output.mode = OutputMode::device;
  OutputOpening opening;
  opening.fd = output.fd;
  return opening;
}

// The folder takes no new file, but the output may be written: in place,
// after checking that the name still leads to the file that was looked at.
OutputOpening open_in_place(const std::wstring& path, const FileInfo& looked_at) {
  constexpr DWORD access = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
  output.removable = true;
  HANDLE file =
      CreateFileW(path.c_str(), access | DELETE, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    // Written, then, but not removed on failure: said then.
    output.removable = false;
    file = CreateFileW(path.c_str(), access, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) {
    return failed_opening(errno_of(GetLastError()));
  }
  output.file = file;
  output.target = path;
  const auto info = info_of(file);
  if (!info) {
    return failed_opening(errno);
  }
  output.identity = *info;
  if (!same_file(*info, looked_at)) {
    // Replaced while it was looked at: whatever it is now is not known to be
    // safe to empty.
    return failed_opening(EAGAIN);
  }
  output.fd = descriptor_for(file);
  if (output.fd < 0) {
    return failed_opening(errno);
  }
  output.mode = OutputMode::in_place;
  if (!empty(file)) {
    const int error = errno_of(GetLastError());
    (void)abandon_output();
    return failed_opening(error);
  }
  OutputOpening opening;
  opening.fd = output.fd;
  return opening;
}

// Whether `path` still leads to the file `identity` describes. A file
// marked for deletion and still open elsewhere cannot be opened: it counts
// as gone, as it will be.
bool still_there(const std::wstring& path, const FileInfo& identity) {
  const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  const auto info = info_of(file);
  (void)CloseHandle(file);
  return info && same_file(*info, identity);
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

// Closes the records' descriptor and gives the file the output's name.
// Returns 0 or an error number; abandon_output then marks the file again.
int commit_temporary() {
  const int fd = output.fd;
  output.fd = -1;
  const bool closed = _close(fd) == 0;
  int error = errno;
  if (injected_close_error != 0 && injected_role == current_role) {
    error = std::exchange(injected_close_error, 0);
  } else if (closed) {
    error = 0;
  }
  if (error != 0) {
    return error;
  }
  if (injected_rename_error != 0 && injected_role == current_role) {
    return std::exchange(injected_rename_error, 0);
  }
  // Windows replaces no read-only file; Wine would.
  const DWORD attributes = GetFileAttributesW(output.target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return EACCES;
  }
  // A file still marked cannot be renamed and kept, so the mark goes just
  // before the rename: only a kill between the two leaves the file behind.
  if (!mark_for_deletion(output.file, false)) {
    return errno_of(GetLastError());
  }
  if (!rename_by_handle(output.file, output.target)) {
    return errno_of(GetLastError());
  }
  close_if_open(output.file);
  return 0;
}

}  // namespace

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
  // Ctrl+C that the caller chose to ignore (start /b, a new process group)
  // never reaches a handler: it stays ignored.
  (void)SetConsoleCtrlHandler(on_console_event, TRUE);
}

int open_input(const char* name) {
  const int fd = _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0 && errno == EACCES) {
    // Windows opens no folder as a file, and says only "access denied".
    const DWORD attributes = GetFileAttributesA(name);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      errno = EISDIR;
    }
  }
  return fd;
}

std::optional<FileInfo> file_info(int fd) {
  const intptr_t handle = _get_osfhandle(fd);
  if (handle < 0) {
    errno = EBADF;
    return std::nullopt;
  }
  auto info = info_of(reinterpret_cast<HANDLE>(handle));
  if (info && info->regular) {
    const __int64 position = _lseeki64(fd, 0, SEEK_CUR);
    if (position >= 0 && static_cast<std::uint64_t>(position) < info->size) {
      info->remaining = info->size - static_cast<std::uint64_t>(position);
    }
  }
  return info;
}

std::optional<FileInfo> file_info(const char* name) {
  const auto path = wide(name);
  if (!path) {
    return std::nullopt;
  }
  return info_of_path(*path);
}

bool write_message(int fd, std::string_view text) {
  std::string lines;
  lines.reserve(text.size() + 4);
  for (const char c : text) {
    if (c == '\n') {
      lines.push_back('\r');
    }
    lines.push_back(c);
  }
  return write_all(fd, lines.data(), lines.size());
}

bool close_file(int fd) { return _close(fd) == 0; }

OutputOpening open_output(const char* name, const std::vector<FileInfo>& inputs,
                          std::string_view removal_failure) {
  const OutputLocked locked;
  forget_output();
  output.removal_failure = std::string(removal_failure) + "\r\n";
  output.removal_denied = std::string(removal_failure) + ": " + std::strerror(EACCES) + "\r\n";

  const auto wide_name = wide(name);
  if (!wide_name) {
    return failed_opening(errno);
  }
  const bool pipe = is_pipe_name(*wide_name);
  if (!pipe) {
    // Windows opens no folder for writing, and would say only "access denied".
    const DWORD attributes = GetFileAttributesW(wide_name->c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return failed_opening(EISDIR);
    }
  }

  // Opened for writing, to learn what it is and that it may be written: an
  // output the user may not write is refused, not replaced behind their back.
  HANDLE existing = CreateFileW(wide_name->c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, share_all,
                                nullptr, OPEN_EXISTING, 0, nullptr);
  if (existing == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) {
    const int error = errno_of(GetLastError());
    // An input that may not be written is still refused as the input.
    if (const auto info = info_of_path(*wide_name)) {
      if (auto input = matching_input(*info, inputs)) {
        return refused_as(*input);
      }
    }
    return failed_opening(error);
  }
  DWORD attributes = 0;
  FileInfo old;
  std::wstring target;
  if (existing != INVALID_HANDLE_VALUE) {
    if (pipe || GetFileType(existing) != FILE_TYPE_DISK) {
      return open_as_device(existing, inputs);
    }
    const auto info = info_of(existing);
    FILE_BASIC_INFO basic{};
    if (!info || GetFileInformationByHandleEx(existing, FileBasicInfo, &basic, sizeof basic) == 0) {
      const int error = info ? errno_of(GetLastError()) : errno;
      (void)CloseHandle(existing);
      return failed_opening(error);
    }
    old = *info;
    attributes = basic.FileAttributes & kept_attributes;
    const auto followed = final_path(existing);
    // Renaming over a file that is open fails, this run's own handle too.
    (void)CloseHandle(existing);
    if (auto input = matching_input(old, inputs)) {
      return refused_as(*input);
    }
    // Windows opens no read-only file for writing; Wine lets root do so.
    if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return failed_opening(EACCES);
    }
    if (followed) {
      target = *followed;
    }
  }
  if (target.empty()) {
    const auto whole = full_path(*wide_name);
    if (!whole) {
      return failed_opening(errno);
    }
    target = *whole;
  }

  output.file = create_temporary(target, attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL);
  if (output.file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A folder that takes no new file may still hold an output that can be
    // written: then as it always was, in place.
    if (old.regular && error == ERROR_ACCESS_DENIED) {
      return open_in_place(target, old);
    }
    return failed_opening(errno_of(error));
  }
  output.fd = descriptor_for(output.file);
  if (output.fd < 0) {
    return failed_opening(errno);
  }
  output.target = std::move(target);
  output.mode = OutputMode::temporary;
  OutputOpening opening;
  opening.fd = output.fd;
  return opening;
}

int commit_output() {
  const OutputLocked locked;
  int error = 0;
  switch (output.mode) {
    case OutputMode::temporary:
      error = commit_temporary();
      break;
    case OutputMode::in_place:
    case OutputMode::device: {
      const int fd = output.fd;
      output.fd = -1;
      if (!close_file(fd)) {
        error = errno;
      }
      break;
    }
    case OutputMode::none:
      break;
  }
  if (error != 0) {
    (void)abandon_output();
  }
  forget_output();
  return error;
}

int discard_output() {
  const OutputLocked locked;
  if (output.fd >= 0) {
    (void)_close(output.fd);
    output.fd = -1;
  }
  const bool in_place = output.mode == OutputMode::in_place;
  const std::wstring path = output.target;
  const FileInfo identity = output.identity;
  int error = abandon_output();
  forget_output();
  if (error == 0 && in_place && still_there(path, identity)) {
    // Marked, but not removed once closed: Wine checks no folder's
    // permission when a file is marked, and fails later without a word.
    error = EACCES;
  }
  return error;
}

namespace {

// Runs `step` with the output of `role` in `output`. Temporary files are
// marked for deletion, so a handler that meets the other output then
// leaves none behind.
template <typename Step>
auto on_output(OutputRole role, Step step) {
  const auto swap_outputs = [role] {
    if (role == OutputRole::map) {
      const OutputLocked locked;
      std::swap(output, map_output);
      current_role = current_role == OutputRole::map ? OutputRole::records : OutputRole::map;
    }
  };
  swap_outputs();
  auto result = step();
  swap_outputs();
  return result;
}

}  // namespace

OutputOpening open_output(OutputRole role, const char* name, const std::vector<FileInfo>& inputs,
                          std::string_view removal_failure) {
  return on_output(role, [&] { return open_output(name, inputs, removal_failure); });
}

CommitOutcome commit_outputs() {
  CommitOutcome outcome;
  outcome.error = commit_output();
  if (outcome.error != 0) {
    (void)on_output(OutputRole::map, [] { return discard_output(); });
    return outcome;
  }
  outcome.error = on_output(OutputRole::map, [] { return commit_output(); });
  outcome.failed = OutputRole::map;
  return outcome;
}

int discard_outputs() {
  const int records = discard_output();
  const int map = on_output(OutputRole::map, [] { return discard_output(); });
  return records != 0 ? records : map;
}

bool seek_input(int fd, std::uint64_t position) {
  return _lseeki64(fd, static_cast<__int64>(position), SEEK_SET) >= 0;
}

namespace testing {

void fail_next_commit(CommitStep step, int error, OutputRole role) {
  (step == CommitStep::close ? injected_close_error : injected_rename_error) = error;
  injected_role = role;
}

// Every temporary file has a name here already.
void refuse_unnamed_temporary_files(bool /*refuse*/) {}

}  // namespace testing

}  // namespace mkload
