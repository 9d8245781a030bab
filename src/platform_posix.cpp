// The platform layer on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>

#include "platform.h"
#include "platform_io.h"

namespace mkload {

namespace platform_io {

int read_some(int fd, void* buffer, std::size_t size) {
  return static_cast<int>(read(fd, buffer, size));
}

int write_some(int fd, const void* data, std::size_t size) {
  return static_cast<int>(write(fd, data, size));
}

}  // namespace platform_io

namespace {

FileInfo to_file_info(const struct stat& status) {
  FileInfo info;
  info.device = static_cast<std::uint64_t>(status.st_dev);
  info.inode = static_cast<std::uint64_t>(status.st_ino);
  info.identified = true;
  info.regular = S_ISREG(status.st_mode);
  info.directory = S_ISDIR(status.st_mode);
  return info;
}

}  // namespace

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

}  // namespace mkload
