// The platform layer on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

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
  info.fifo = S_ISFIFO(status.st_mode);
  if (info.regular) {
    info.size = static_cast<std::uint64_t>(status.st_size);
  }
  info.modified_seconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
  info.modified_fraction = static_cast<std::int64_t>(status.st_mtim.tv_nsec);
  return info;
}

// A file opened while a standard stream is closed would take its number and
// receive what is meant for that stream; it moves above them instead.
int above_standard_streams(int fd) {
  if (fd < 0 || fd > standard_error) {
    return fd;
  }
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, standard_error + 1);
  const int error = errno;
  (void)close(fd);
  errno = error;
  return moved;
}

// The signals whose default action ends the process and that a user, a
// shell, a job control or a time limit sends to end a run.
constexpr int termination_signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE,
                                       SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGXCPU};

sigset_t termination_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : termination_signals) {
    sigaddset(&set, signal_number);
  }
  return set;
}

// The termination signals wait while the output's state changes, so that a
// signal meets either the state before or the state after.
class SignalsHeld {
 public:
  SignalsHeld() {
    const sigset_t set = termination_set();
    (void)sigprocmask(SIG_BLOCK, &set, &before_);
  }
  ~SignalsHeld() { (void)sigprocmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

  // Lets them through while waiting for something that may never come.
  void release() const { (void)sigprocmask(SIG_SETMASK, &before_, nullptr); }
  static void hold() {
    const sigset_t set = termination_set();
    (void)sigprocmask(SIG_BLOCK, &set, nullptr);
  }

 private:
  sigset_t before_{};
};

enum class OutputMode {
  none,
  // O_TMPFILE: a file without a name, which no ending of the process leaves
  // behind; it gets a name only to be renamed.
  unnamed_temporary,
  // A temporary file beside the output, removed by every handled ending.
  named_temporary,
  // The output itself, emptied; removed when the run fails.
  in_place,
  // A FIFO or a device: written as it is, never emptied or removed.
  device,
};

// The named output of the run. Changed only while the termination signals
// are held, read by their handler.
struct OutputState {
  OutputMode mode = OutputMode::none;
  int fd = -1;                 // where the records go
  int folder_fd = -1;          // the folder that holds the output's name
  std::string name_in_folder;  // the output's name there, symbolic links followed
  std::string temporary_name;  // for named_temporary
  int removal_fd = -1;         // in_place: the output's own, for emptying it
  FileInfo identity;           // in_place: the file that may be removed
  // What a signal handler prints when the removal fails: it cannot ask for
  // the description of an error, so the likely ones are made beforehand.
  std::string removal_failure;
  std::string removal_denied;       // EACCES
  std::string removal_not_allowed;  // EPERM
};
OutputState output;
// The memory map's output, kept here while `output` holds the records'.
OutputState map_output;
// Which output `output` holds now.
OutputRole current_role = OutputRole::records;

int injected_close_error = 0;
bool unnamed_temporary_refused = false;
int injected_rename_error = 0;
OutputRole injected_role = OutputRole::records;

// Only async-signal-safe calls: a signal handler runs this too.
bool remove_in_place_output(const OutputState& state) {
  (void)ftruncate(state.removal_fd, 0);
  struct stat status {};
  if (fstatat(state.folder_fd, state.name_in_folder.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    // Gone already: nothing is left to remove.
    return errno == ENOENT;
  }
  // Another file under that name is none of this run's business.
  if (!same_file(to_file_info(status), state.identity)) {
    return true;
  }
  return unlinkat(state.folder_fd, state.name_in_folder.c_str(), 0) == 0;
}

// Only async-signal-safe calls. Returns false, with errno set, when a file
// that should go stays.
bool abandon_output(const OutputState& state = output) {
  switch (state.mode) {
    case OutputMode::named_temporary:
      return unlinkat(state.folder_fd, state.temporary_name.c_str(), 0) == 0 || errno == ENOENT;
    case OutputMode::in_place:
      return remove_in_place_output(state);
    default:
      return true;
  }
}

void close_if_open(int fd) {
  if (fd >= 0) {
    (void)close(fd);
  }
}

void forget_output() {
  close_if_open(output.fd);
  close_if_open(output.folder_fd);
  close_if_open(output.removal_fd);
  output = OutputState{};
}

extern "C" void on_termination_signal(int signal_number) {
  const int saved_errno = errno;
  for (const OutputState* state : {&output, &map_output}) {
    if (!abandon_output(*state)) {
      const std::string& message = errno == EACCES  ? state->removal_denied
                                   : errno == EPERM ? state->removal_not_allowed
                                                    : state->removal_failure;
      (void)write(standard_error, message.data(), message.size());
    }
  }
  errno = saved_errno;
  // Die of the same signal, as if it had never been caught. It stays blocked
  // until this handler returns.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  (void)sigaction(signal_number, &default_action, nullptr);
  (void)raise(signal_number);
}

// Splits a path into the folder that holds its last name, and that name.
void split_path(const std::string& path, std::string& folder, std::string& name) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    name = path;
    return;
  }
  folder = slash == 0 ? "/" : path.substr(0, slash);
  name = path.substr(slash + 1);
}

#ifdef O_PATH
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Opens the folder of `path`, relative to `from` (or the current folder),
// and leaves the name in it. Returns the folder's descriptor or -1.
int open_folder_of(int from, const std::string& path, std::string& name) {
  std::string folder;
  split_path(path, folder, name);
  return above_standard_streams(openat(from, folder.c_str(), folder_flags));
}

// Where a name leads: the folder and the name in it that are left once the
// symbolic links of the last name are followed, as opening it would. A name
// that leads nowhere yet names the file that opening it would create.
// Returns the folder's descriptor, or -1 with errno set.
int locate(const char* path, std::string& name) {
  constexpr int most_links = 40;  // as the kernel follows at most
  int folder = open_folder_of(AT_FDCWD, path, name);
  for (int links = 0; folder >= 0; ++links) {
    if (name.empty() || name == "." || name == "..") {
      (void)close(folder);
      errno = EISDIR;
      return -1;
    }
    char target[PATH_MAX];
    const ssize_t length = readlinkat(folder, name.c_str(), target, sizeof target);
    if (length < 0) {
      if (errno == EINVAL || errno == ENOENT) {
        return folder;  // no link: this is the name
      }
      const int error = errno;
      (void)close(folder);
      errno = error;
      return -1;
    }
    if (links == most_links || static_cast<std::size_t>(length) == sizeof target) {
      (void)close(folder);
      errno = links == most_links ? ELOOP : ENAMETOOLONG;
      return -1;
    }
    const std::string target_path(target, static_cast<std::size_t>(length));
    // A relative target is read from the folder that holds the link.
    const int from = target_path.front() == '/' ? AT_FDCWD : folder;
    const int next = open_folder_of(from, target_path, name);
    const int error = errno;
    (void)close(folder);
    errno = error;
    folder = next;
  }
  return -1;
}

// ".NAME.XXXXXX" beside the output: hidden, and named after it, so that a
// file left by a power cut says where it came from.
std::string temporary_name_for(const std::string& name) {
  constexpr std::size_t longest_name = 255;
  constexpr std::size_t suffix_length = 6;
  static unsigned long long state = 0;
  if (state == 0) {
    struct timespec now {};
    (void)clock_gettime(CLOCK_REALTIME, &now);
    state = static_cast<unsigned long long>(now.tv_nsec) ^
            (static_cast<unsigned long long>(now.tv_sec) << 20) ^
            (static_cast<unsigned long long>(getpid()) << 40) ^ 0x9E3779B97F4A7C15ULL;
  }
  constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (std::size_t i = 0; i < suffix_length; ++i) {
    // xorshift: a different name at every try, no two runs in step.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    suffix.push_back(letters[state % (sizeof letters - 1)]);
  }
  const std::size_t room = longest_name - suffix_length - 2;
  return "." + name.substr(0, room) + "." + suffix;
}

constexpr mode_t everyone_reads_writes = 0666;  // narrowed by the umask
constexpr int most_name_tries = 100;

// A new file with a temporary name beside the output. Returns its
// descriptor, or -1 with errno set.
int create_named_temporary(int folder, const std::string& name, std::string& temporary_name) {
  for (int tries = 0; tries < most_name_tries; ++tries) {
    temporary_name = temporary_name_for(name);
    const int fd =
        openat(folder, temporary_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
               everyone_reads_writes);
    if (fd >= 0 || errno != EEXIST) {
      return above_standard_streams(fd);
    }
  }
  return -1;
}

// A file of its own for the records, in the output's folder. Sets the mode
// and returns its descriptor, or -1 with errno set.
int create_temporary(int folder, const std::string& name, std::string& temporary_name,
                     OutputMode& mode) {
#ifdef O_TMPFILE
  const int fd = unnamed_temporary_refused
                     ? (errno = EOPNOTSUPP, -1)
                     : openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, everyone_reads_writes);
  if (fd >= 0) {
    mode = OutputMode::unnamed_temporary;
    return above_standard_streams(fd);
  }
  // Refused by a file system that cannot (overlayfs, FUSE, NFS, an old
  // kernel): a named one instead. Every other error is the folder's answer.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
    return -1;
  }
#endif
  mode = OutputMode::named_temporary;
  return create_named_temporary(folder, name, temporary_name);
}

// The new file takes the old one's permission bits, and its owner and group
// where the process may give them.
void take_over_attributes(int fd, const struct stat& old) {
  struct stat created {};
  if (fstat(fd, &created) != 0) {
    return;
  }
  if (created.st_uid != old.st_uid || created.st_gid != old.st_gid) {
    (void)fchown(fd, old.st_uid, old.st_gid);
  }
  // After fchown, which may clear set-user-ID and set-group-ID.
  (void)fchmod(fd, old.st_mode & 07777);
}

// Whether a sticky folder would refuse to let this process rename over the
// file: it belongs to another user, and so does the folder.
bool sticky_folder_refuses(int folder, const struct stat& old) {
  struct stat status {};
  if (fstat(folder, &status) != 0 || (status.st_mode & S_ISVTX) == 0) {
    return false;
  }
  const uid_t user = geteuid();
  return user != 0 && old.st_uid != user && status.st_uid != user;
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

// Opens a FIFO or a device as it is. Opening a FIFO waits for its reader;
// so opened it fails at once instead, and the wait is made with the
// signals let through.
int open_as_it_is(int folder, const std::string& name, const SignalsHeld& held) {
  constexpr int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  int fd = openat(folder, name.c_str(), flags | O_NONBLOCK);
  if (fd < 0 && errno == ENXIO) {
    held.release();
    fd = openat(folder, name.c_str(), flags);
    const int error = errno;
    SignalsHeld::hold();
    errno = error;
  } else if (fd >= 0) {
    const int status_flags = fcntl(fd, F_GETFL);
    if (status_flags < 0 || fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) < 0) {
      const int error = errno;
      (void)close(fd);
      errno = error;
      return -1;
    }
  }
  return above_standard_streams(fd);
}

OutputOpening failed_opening() {
  OutputOpening opening;
  opening.error = errno;
  forget_output();
  return opening;
}

// Writes the existing regular file `name` in place, after checking that it
// is still the file that was looked at and none of the inputs.
OutputOpening open_in_place(const struct stat& looked_at, const std::vector<FileInfo>& inputs) {
  OutputOpening opening;
  output.fd = above_standard_streams(openat(output.folder_fd, output.name_in_folder.c_str(),
                                            O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (output.fd < 0 || fstat(output.fd, &status) != 0) {
    return failed_opening();
  }
  output.identity = to_file_info(status);
  if (!same_file(output.identity, to_file_info(looked_at))) {
    // Replaced while it was looked at: whatever it is now is not known to be
    // safe to empty.
    errno = EAGAIN;
    return failed_opening();
  }
  if (auto input = matching_input(output.identity, inputs)) {
    forget_output();
    opening.same_as_input = input;
    return opening;
  }
  output.removal_fd = above_standard_streams(fcntl(output.fd, F_DUPFD_CLOEXEC, standard_error + 1));
  if (output.removal_fd < 0) {
    return failed_opening();
  }
  output.mode = OutputMode::in_place;
  if (ftruncate(output.fd, 0) != 0) {
    const int error = errno;
    (void)abandon_output();
    errno = error;
    return failed_opening();
  }
  opening.fd = output.fd;
  return opening;
}

// Closes the output and gives the records the output's name.
int commit_temporary() {
  if (output.mode == OutputMode::unnamed_temporary) {
    // linkat through /proc works without privileges; AT_EMPTY_PATH needs
    // them but no /proc. Neither replaces a name, so the file gets a fresh
    // one and is renamed from there.
    const std::string proc_path = "/proc/self/fd/" + std::to_string(output.fd);
    int linked = -1;
    for (int tries = 0; tries < most_name_tries && linked != 0; ++tries) {
      output.temporary_name = temporary_name_for(output.name_in_folder);
      linked = linkat(AT_FDCWD, proc_path.c_str(), output.folder_fd, output.temporary_name.c_str(),
                      AT_SYMLINK_FOLLOW);
#ifdef AT_EMPTY_PATH
      if (linked != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        linked =
            linkat(output.fd, "", output.folder_fd, output.temporary_name.c_str(), AT_EMPTY_PATH);
      }
#endif
      if (linked != 0 && errno != EEXIST) {
        break;
      }
    }
    if (linked != 0) {
      return errno;
    }
    output.mode = OutputMode::named_temporary;
  }

  const int fd = output.fd;
  output.fd = -1;
  const bool closed = close_file(fd);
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
  if (renameat(output.folder_fd, output.temporary_name.c_str(), output.folder_fd,
               output.name_in_folder.c_str()) != 0) {
    return errno;
  }
  return 0;
}

}  // namespace

int last_error() { return errno; }

// Nothing to prepare: every file this program opens is moved above the
// standard streams instead (see above_standard_streams).
void prepare_standard_streams() {}

void ignore_file_size_signal() { (void)signal(SIGXFSZ, SIG_IGN); }

void handle_termination_signals() {
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  // The others wait while one abandons the output.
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

int open_input(const char* name) {
  return above_standard_streams(open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC));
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

bool write_message(int fd, std::string_view text) {
  return write_all(fd, text.data(), text.size());
}

bool close_file(int fd) {
  // After EINTR the descriptor is gone on Linux; retrying could close another.
  return close(fd) == 0 || errno == EINTR;
}

OutputOpening open_output(const char* name, const std::vector<FileInfo>& inputs,
                          std::string_view removal_failure) {
  const SignalsHeld held;
  forget_output();
  OutputOpening opening;
  output.removal_failure = std::string(removal_failure) + "\n";
  output.removal_denied = std::string(removal_failure) + ": " + std::strerror(EACCES) + "\n";
  output.removal_not_allowed = std::string(removal_failure) + ": " + std::strerror(EPERM) + "\n";

  output.folder_fd = locate(name, output.name_in_folder);
  if (output.folder_fd < 0) {
    return failed_opening();
  }
  struct stat old {};
  const bool exists =
      fstatat(output.folder_fd, output.name_in_folder.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) {
    return failed_opening();
  }
  if (exists && S_ISDIR(old.st_mode)) {
    errno = EISDIR;
    return failed_opening();
  }

  if (exists && !S_ISREG(old.st_mode)) {
    output.fd = open_as_it_is(output.folder_fd, output.name_in_folder, held);
    struct stat status {};
    if (output.fd < 0 || fstat(output.fd, &status) != 0) {
      return failed_opening();
    }
    if (auto input = matching_input(to_file_info(status), inputs)) {
      forget_output();
      opening.same_as_input = input;
      return opening;
    }
    output.mode = OutputMode::device;
    opening.fd = output.fd;
    return opening;
  }

  if (exists) {
    if (auto input = matching_input(to_file_info(old), inputs)) {
      forget_output();
      opening.same_as_input = input;
      return opening;
    }
    // An output the user may not write is refused, not replaced behind
    // their back.
    if (faccessat(output.folder_fd, output.name_in_folder.c_str(), W_OK, AT_EACCESS) != 0) {
      return failed_opening();
    }
    if (sticky_folder_refuses(output.folder_fd, old)) {
      return open_in_place(old, inputs);
    }
  }

  output.fd =
      create_temporary(output.folder_fd, output.name_in_folder, output.temporary_name, output.mode);
  if (output.fd < 0) {
    // A folder that takes no new file may still hold an output that can be
    // written: then as it always was, in place.
    if (exists && (errno == EACCES || errno == EPERM)) {
      return open_in_place(old, inputs);
    }
    return failed_opening();
  }
  if (exists) {
    take_over_attributes(output.fd, old);
  }
  opening.fd = output.fd;
  return opening;
}

int commit_output() {
  const SignalsHeld held;
  int error = 0;
  switch (output.mode) {
    case OutputMode::unnamed_temporary:
    case OutputMode::named_temporary:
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
  const SignalsHeld held;
  close_if_open(output.fd);
  output.fd = -1;
  const int error = abandon_output() ? 0 : errno;
  forget_output();
  return error;
}

namespace {

// Runs `step` with the output of `role` in `output`, the signals held.
template <typename Step>
auto on_output(OutputRole role, Step step) {
  const SignalsHeld held;
  if (role == OutputRole::map) {
    std::swap(output, map_output);
    current_role = role;
  }
  auto result = step();
  if (role == OutputRole::map) {
    std::swap(output, map_output);
    current_role = OutputRole::records;
  }
  return result;
}

}  // namespace

OutputOpening open_output(OutputRole role, const char* name, const std::vector<FileInfo>& inputs,
                          std::string_view removal_failure) {
  return on_output(role, [&] { return open_output(name, inputs, removal_failure); });
}

CommitOutcome commit_outputs() {
  const SignalsHeld held;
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
  const SignalsHeld held;
  const int records = discard_output();
  const int map = on_output(OutputRole::map, [] { return discard_output(); });
  return records != 0 ? records : map;
}

bool seek_input(int fd, std::uint64_t position) {
  return lseek(fd, static_cast<off_t>(position), SEEK_SET) >= 0;
}

namespace testing {

void fail_next_commit(CommitStep step, int error, OutputRole role) {
  (step == CommitStep::close ? injected_close_error : injected_rename_error) = error;
  injected_role = role;
}

void refuse_unnamed_temporary_files(bool refuse) { unnamed_temporary_refused = refuse; }

}  // namespace testing

}  // namespace mkload
