// The platform layer on Windows.
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX  // windows.h must not hide std::min
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>  // SEEK_CUR, which unistd.h brings elsewhere
#include <string>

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

// Windows keeps st_ino at 0: a file is known by its volume and file index.
bool identify(HANDLE handle, FileInfo& info) {
  BY_HANDLE_FILE_INFORMATION data;
  if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &data) == 0) {
    return false;
  }
  info.device = data.dwVolumeSerialNumber;
  info.inode = (std::uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow;
  info.identified = true;
  info.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.regular = !info.directory && GetFileType(handle) == FILE_TYPE_DISK;
  return true;
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opening follows symbolic links to the file that was written, and deleting
// through the same handle removes exactly the file whose identity matched.
bool remove_file(const char* name, const FileInfo& identity) {
  const HANDLE handle = CreateFileA(name, DELETE | FILE_READ_ATTRIBUTES, share_all, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  bool removed = true;
  FileInfo found;
  if (identify(handle, found) && same_file(found, identity)) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    removed = SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                         sizeof disposition) != 0;
  }
  (void)CloseHandle(handle);
  return removed;
}

// The output to remove if the run fails. Windows has no signals to end a run
// in the middle, so only a failed run removes it.
struct Removal {
  std::string name;
  FileInfo identity;
  int file_fd = -1;  // the output's own, for emptying it
};
Removal removal;
bool output_removable = false;

void forget_output() {
  output_removable = false;
  if (removal.file_fd >= 0) {
    (void)_close(removal.file_fd);
  }
  removal = Removal{};
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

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
  // returns and stop at the first 1A. Standard output stays a text stream,
  // so every line there ends in carriage return and line feed.
  (void)_setmode(standard_input, _O_BINARY);
}

// Windows has no file size signal: a write past a quota simply fails.
void ignore_file_size_signal() {}

// Ctrl+C ends a console program at once there; what it leaves is said in the
// README.
void handle_termination_signals() {}
void hold_termination_signals() {}
void release_termination_signals() {}

int open_input(const char* name) { return _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT); }

int open_output(const char* name) {
  // Text mode: the runtime writes each line feed as carriage return and line feed.
  return _open(name, _O_WRONLY | _O_CREAT | _O_TEXT | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

std::optional<FileInfo> file_info(int fd) {
  struct _stat64 status {};
  if (_fstat64(fd, &status) != 0) {
    return std::nullopt;
  }
  FileInfo info;
  info.regular = (status.st_mode & _S_IFMT) == _S_IFREG;
  info.directory = (status.st_mode & _S_IFMT) == _S_IFDIR;
  if (info.regular) {
    // Devices such as NUL answer with no real index, so only files are told apart.
    (void)identify(handle_of(fd), info);
    const __int64 position = _lseeki64(fd, 0, SEEK_CUR);
    if (position >= 0 && position < status.st_size) {
      info.remaining = static_cast<std::uint64_t>(status.st_size - position);
    }
  }
  return info;
}

std::optional<FileInfo> file_info(const char* name) {
  const HANDLE handle = CreateFileA(name, FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  FileInfo info;
  const bool identified = identify(handle, info);
  (void)CloseHandle(handle);
  if (!identified) {
    return std::nullopt;
  }
  return info;
}

bool empty_file(int fd) { return _chsize(fd, 0) == 0; }

bool close_file(int fd) { return _close(fd) == 0; }

bool make_output_removable(const char* name, int fd, const FileInfo& identity,
                           std::string /*removal_failure: only a signal handler prints it*/) {
  removal.name = name;
  removal.identity = identity;
  removal.file_fd = _dup(fd);
  output_removable = removal.file_fd >= 0;
  return output_removable;
}

void keep_output() { forget_output(); }

bool discard_output() {
  if (!output_removable) {
    return true;
  }
  (void)_chsize(removal.file_fd, 0);
  // Windows deletes no file that is still open without sharing deletion.
  (void)_close(removal.file_fd);
  removal.file_fd = -1;
  const bool removed = remove_file(removal.name.c_str(), removal.identity);
  forget_output();
  return removed;
}

}  // namespace mkload
