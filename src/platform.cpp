#include "platform.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX  // windows.h must not hide std::min
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstdio>  // SEEK_CUR, which unistd.h brings elsewhere
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>

namespace mkload {

namespace {

// No single read or write is handed more than this, so that every count fits
// the int that Windows takes and returns.
constexpr std::size_t largest_transfer = std::size_t{1} << 30;

#ifdef _WIN32

// Windows keeps st_ino at 0: a file is known by its volume and file index.
bool identify(HANDLE handle, FileInfo& info) {
  BY_HANDLE_FILE_INFORMATION data;
  if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &data) == 0) {
    return false;
  }
  info.device = data.dwVolumeSerialNumber;
  info.inode = (std::uint64_t{data.nFileIndexHigh} << 32) | data.nFileIndexLow;
  info.identified = true;
  return true;
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

int read_some(int fd, void* buffer, std::size_t size) {
  return _read(fd, buffer, static_cast<unsigned>(size));
}

int write_some(int fd, const void* data, std::size_t size) {
  return _write(fd, data, static_cast<unsigned>(size));
}

#else

int read_some(int fd, void* buffer, std::size_t size) {
  return static_cast<int>(read(fd, buffer, size));
}

int write_some(int fd, const void* data, std::size_t size) {
  return static_cast<int>(write(fd, data, size));
}

FileInfo to_file_info(const struct stat& status) {
  FileInfo info;
  info.device = static_cast<std::uint64_t>(status.st_dev);
  info.inode = static_cast<std::uint64_t>(status.st_ino);
  info.identified = true;
  info.regular = S_ISREG(status.st_mode);
  info.directory = S_ISDIR(status.st_mode);
  return info;
}

#endif

}  // namespace

#ifdef _WIN32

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

bool empty_file(int fd) { return _chsize(fd, 0) == 0; }

bool close_file(int fd) { return _close(fd) == 0; }

void remove_file(const char* name, const FileInfo& identity) {
  // Opening follows symbolic links to the file that was written, and deleting
  // through the same handle removes exactly the file whose identity matched.
  constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE handle = CreateFileA(name, DELETE | FILE_READ_ATTRIBUTES, share_all, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return;
  }
  FileInfo found;
  if (identify(handle, found) && same_file(found, identity)) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    (void)SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
  }
  (void)CloseHandle(handle);
}

#else

void prepare_standard_streams() {
  for (int fd = standard_input; fd <= standard_error; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free descriptor is the closed one.
      const int wrong_way = fd == standard_input ? O_WRONLY : O_RDONLY;
      (void)open("/dev/null", wrong_way);
    }
  }
}

void ignore_file_size_signal() { (void)signal(SIGXFSZ, SIG_IGN); }

int open_input(const char* name) { return open(name, O_RDONLY | O_CLOEXEC); }

int open_output(const char* name) {
  constexpr mode_t everyone_reads_writes = 0666;  // narrowed by the umask
  return open(name, O_WRONLY | O_CREAT | O_CLOEXEC, everyone_reads_writes);
}

std::optional<FileInfo> file_info(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    return std::nullopt;
  }
  FileInfo info = to_file_info(status);
  if (info.regular) {
    const off_t position = lseek(fd, 0, SEEK_CUR);
    if (position >= 0 && position < status.st_size) {
      info.remaining = static_cast<std::uint64_t>(status.st_size - position);
    }
  }
  return info;
}

bool empty_file(int fd) { return ftruncate(fd, 0) == 0; }

bool close_file(int fd) {
  // After EINTR the descriptor is gone on Linux; retrying could close another.
  return close(fd) == 0 || errno == EINTR;
}

void remove_file(const char* name, const FileInfo& identity) {
  // Through a symbolic link the file to remove is the one it points to.
  char resolved[PATH_MAX];
  const char* path = realpath(name, resolved) != nullptr ? resolved : name;
  struct stat status {};
  if (stat(path, &status) == 0 && same_file(to_file_info(status), identity)) {
    (void)unlink(path);
  }
}

#endif

bool same_file(const FileInfo& a, const FileInfo& b) {
  return a.identified && b.identified && a.device == b.device && a.inode == b.inode;
}

std::optional<std::size_t> read_block(int fd, void* buffer, std::size_t capacity) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t filled = 0;
  while (filled < capacity) {
    const int got = read_some(fd, bytes + filled, std::min(capacity - filled, largest_transfer));
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
  return filled;
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // On a text stream the count is of these bytes, not of the line ends added.
    const int put = write_some(fd, bytes, std::min(size, largest_transfer));
    if (put > 0) {
      bytes += put;
      size -= static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace mkload
