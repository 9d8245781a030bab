// The platform layer on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <string>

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

// A file opened while a standard stream is closed would take its number and
// receive what is meant for that stream; it moves above them instead.
int above_standard_streams(int fd) {
  if (fd < 0 || fd > standard_error) {
    return fd;
  }
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, standard_error + 1);
  (void)close(fd);
  return moved;
}

constexpr int termination_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : termination_signals) {
    sigaddset(&set, signal_number);
  }
  return set;
}

sigset_t mask_before_hold;

// What a signal handler needs to remove the output, set while the
// termination signals are held and read only once `output_removable` is set.
struct Removal {
  int file_fd = -1;    // the output's own, for emptying it
  int folder_fd = -1;  // where its name is
  std::string name_in_folder;
  FileInfo identity;
  std::string failure_message;
};
Removal removal;
volatile std::sig_atomic_t output_removable = 0;

// Only async-signal-safe calls: a signal handler runs this too.
bool remove_output_now() {
  (void)ftruncate(removal.file_fd, 0);
  struct stat status {};
  if (fstatat(removal.folder_fd, removal.name_in_folder.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
      0) {
    // Gone already: nothing is left to remove.
    return errno == ENOENT;
  }
  // Another file under that name is none of this run's business.
  if (!same_file(to_file_info(status), removal.identity)) {
    return true;
  }
  return unlinkat(removal.folder_fd, removal.name_in_folder.c_str(), 0) == 0;
}

void forget_output() {
  output_removable = 0;
  (void)close(removal.file_fd);
  (void)close(removal.folder_fd);
  removal = Removal{};
}

extern "C" void on_termination_signal(int signal_number) {
  if (output_removable != 0) {
    output_removable = 0;
    if (!remove_output_now()) {
      const std::string& message = removal.failure_message;
      (void)write(standard_error, message.data(), message.size());
    }
  }
  // Die of the same signal, as if it had never been caught. It stays blocked
  // until this handler returns.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  (void)sigaction(signal_number, &default_action, nullptr);
  (void)raise(signal_number);
}

}  // namespace

// Nothing to prepare: every file this program opens is moved above the
// standard streams instead (see above_standard_streams).
void prepare_standard_streams() {}

void ignore_file_size_signal() { (void)signal(SIGXFSZ, SIG_IGN); }

void handle_termination_signals() {
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  // The others wait while one removes the output.
  action.sa_mask = termination_set();
  for (const int signal_number : termination_signals) {
    struct sigaction previous {};
    // A signal the caller chose to ignore (nohup, a background job, a trap)
    // stays ignored.
    if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
      (void)sigaction(signal_number, &action, nullptr);
    }
  }
}

void hold_termination_signals() {
  const sigset_t set = termination_set();
  (void)sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
}

void release_termination_signals() { (void)sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr); }

int open_input(const char* name) {
  return above_standard_streams(open(name, O_RDONLY | O_CLOEXEC));
}

int open_output(const char* name) {
  constexpr mode_t everyone_reads_writes = 0666;  // narrowed by the umask
  constexpr int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  // Opening a FIFO waits for its reader; so opened it fails at once instead.
  int fd = open(name, flags | O_NONBLOCK, everyone_reads_writes);
  if (fd < 0 && errno == ENXIO) {
    // A FIFO creates no file to remove, and the wait must stay interruptible.
    release_termination_signals();
    fd = open(name, flags, everyone_reads_writes);
    hold_termination_signals();
  } else if (fd >= 0) {
    const int status_flags = fcntl(fd, F_GETFL);
    if (status_flags < 0 || fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) < 0) {
      (void)close(fd);
      return -1;
    }
  }
  return above_standard_streams(fd);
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

std::optional<FileInfo> file_info(const char* name) {
  struct stat status {};
  if (stat(name, &status) != 0) {
    return std::nullopt;
  }
  return to_file_info(status);
}

bool empty_file(int fd) { return ftruncate(fd, 0) == 0; }

bool close_file(int fd) {
  // After EINTR the descriptor is gone on Linux; retrying could close another.
  return close(fd) == 0 || errno == EINTR;
}

bool make_output_removable(const char* name, int fd, const FileInfo& identity,
                           std::string removal_failure) {
  // Through symbolic links the file to remove is the one they lead to.
  char resolved[PATH_MAX];
  if (realpath(name, resolved) == nullptr) {
    return false;
  }
  const std::string path = resolved;
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
#ifdef O_PATH
  constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  Removal prepared;
  prepared.name_in_folder = path.substr(slash + 1);
  prepared.identity = identity;
  prepared.failure_message = std::move(removal_failure);
  prepared.folder_fd = above_standard_streams(open(folder.c_str(), folder_flags));
  prepared.file_fd = above_standard_streams(fcntl(fd, F_DUPFD_CLOEXEC, standard_error + 1));

  struct stat status {};
  const bool found = prepared.folder_fd >= 0 && prepared.file_fd >= 0 &&
                     fstatat(prepared.folder_fd, prepared.name_in_folder.c_str(), &status,
                             AT_SYMLINK_NOFOLLOW) == 0 &&
                     same_file(to_file_info(status), identity);
  if (!found) {
    (void)close(prepared.folder_fd);
    (void)close(prepared.file_fd);
    return false;
  }
  removal = std::move(prepared);
  output_removable = 1;
  return true;
}

void keep_output() {
  hold_termination_signals();
  forget_output();
  release_termination_signals();
}

bool discard_output() {
  hold_termination_signals();
  const bool removed = output_removable == 0 || remove_output_now();
  forget_output();
  release_termination_signals();
  return removed;
}

}  // namespace mkload
