// The platform layer on POSIX systems: the calls of platform_system.h, and
// what the rest of the program asks of descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include "platform.h"
#include "platform_system.h"

namespace mkload {

namespace system {

int read_some(int fd, void* buffer, std::size_t size) {
  return static_cast<int>(read(fd, buffer, size));
}

int write_some(int fd, const void* data, std::size_t size) {
  return static_cast<int>(write(fd, data, size));
}

}  // namespace system

namespace {

// An error number for a call that said nothing: never 0, so that a failure
// cannot pass for success.
int error_of_last_call() { return errno != 0 ? errno : EIO; }

// Whether the file lives on one of the kernel's own file systems, whose
// files tell a size that says nothing of what a read gives.
bool on_kernel_file_system(int fd) {
  struct statfs system {};
  if (fstatfs(fd, &system) != 0) {
    return false;
  }
  // f_type of procfs, sysfs, debugfs, configfs and tracefs, as Linux's
  // <linux/magic.h> names them.
  constexpr unsigned long kernel_file_systems[] = {0x9FA0, 0x62656572, 0x64626720, 0x62656570,
                                                   0x74726163};
  const auto type = static_cast<unsigned long>(system.f_type);
  return std::any_of(std::begin(kernel_file_systems), std::end(kernel_file_systems),
                     [type](unsigned long kernel) { return type == kernel; });
}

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
  info.changed_seconds = static_cast<std::int64_t>(status.st_ctim.tv_sec);
  info.changed_fraction = static_cast<std::int64_t>(status.st_ctim.tv_nsec);
  return info;
}

bool same_inode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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

// Closes `fd` and returns `error`, errno untouched.
int closed_with(int fd, int error) {
  (void)close(fd);
  return error;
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

// The mask from before the outermost hold.
sigset_t mask_before;
int holds = 0;

extern "C" void on_termination_signal(int signal_number) {
  const int saved_errno = errno;
  abandon_outputs_in_handler();
  errno = saved_errno;
  // Die of the same signal, as if it had never been caught. It stays blocked
  // until this handler returns.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  (void)sigaction(signal_number, &default_action, nullptr);
  (void)raise(signal_number);
}

// Lock requests on a whole file, shared between processes by the open file
// (not by the process, as POSIX record locks are): a run's own later opens
// and closes leave its lock alone.
#ifdef F_OFD_SETLK
constexpr int set_lock = F_OFD_SETLK;
constexpr int set_lock_waiting = F_OFD_SETLKW;
constexpr int get_lock = F_OFD_GETLK;
#else
constexpr int set_lock = F_SETLK;
constexpr int set_lock_waiting = F_SETLKW;
constexpr int get_lock = F_GETLK;
#endif

int lock_whole_file(int fd, short type, int request) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, request, &lock) == 0 ? 0 : errno;
}

// A lock another process holds.
bool held_by_another(int error) { return error == EAGAIN || error == EACCES; }

// Whether this clean-up alone is at work on the stray file `fd`: two that
// both found it could otherwise both remove its name, the second one the
// file of a run that took the name in between. flock's exclusive lock,
// which a read-only descriptor may take; where the file system has none to
// give (NFS makes flock a record lock, which would need a writable
// descriptor), no other open file may hold a record lock on it.
bool sole_clean_up(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    return true;
  }
  if (errno == EWOULDBLOCK) {
    return false;
  }
  struct flock other {};
  other.l_type = F_WRLCK;
  other.l_whence = SEEK_SET;
  return fcntl(fd, get_lock, &other) == 0 && other.l_type == F_UNLCK;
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
constexpr int reach_flags = O_PATH | O_CLOEXEC;
#else
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int reach_flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#endif

constexpr unsigned long proc_file_system = 0x9FA0;  // PROC_SUPER_MAGIC

bool on_proc(int folder) {
  struct statfs system {};
  return fstatfs(folder, &system) == 0 &&
         static_cast<unsigned long>(system.f_type) == proc_file_system;
}

// Where a name leads: the folder and the name in it that are left once the
// symbolic links of the last name are followed, and the folder as messages
// show it. A name that leads nowhere yet names the file that opening it would
// create. Returns the folder's descriptor, or -1 with errno set. A link of
// /proc (a descriptor's, which no text can follow) stops the walk, and
// `through_proc` says so.
int follow_links(const char* path, std::string& name, std::string& shown_folder,
                 bool* through_proc = nullptr) {
  constexpr int most_links = 40;  // as the kernel follows at most
  std::string folder_text;
  split_path(path, folder_text, name);
  shown_folder = std::string(path).substr(0, std::string(path).size() - name.size());
  int folder = above_standard_streams(openat(AT_FDCWD, folder_text.c_str(), folder_flags));
  for (int links = 0; folder >= 0; ++links) {
    if (name.empty() || name == "." || name == "..") {
      errno = closed_with(folder, EISDIR);
      return -1;
    }
    char target[PATH_MAX];
    const ssize_t length = readlinkat(folder, name.c_str(), target, sizeof target);
    if (length < 0) {
      if (errno == EINVAL || errno == ENOENT) {
        return folder;  // no link: this is the name
      }
      errno = closed_with(folder, errno);
      return -1;
    }
    if (through_proc != nullptr && on_proc(folder)) {
      *through_proc = true;
      return folder;
    }
    if (links == most_links || static_cast<std::size_t>(length) == sizeof target) {
      errno = closed_with(folder, links == most_links ? ELOOP : ENAMETOOLONG);
      return -1;
    }
    const std::string target_path(target, static_cast<std::size_t>(length));
    // A relative target is read from the folder that holds the link.
    const bool absolute = target_path.front() == '/';
    std::string next_folder;
    split_path(target_path, next_folder, name);
    shown_folder = (absolute ? std::string() : shown_folder) +
                   target_path.substr(0, target_path.size() - name.size());
    const int next = above_standard_streams(
        openat(absolute ? AT_FDCWD : folder, next_folder.c_str(), folder_flags));
    const int error = errno;
    (void)close(folder);
    errno = error;
    folder = next;
  }
  return -1;
}

// What a sticky folder lets a user do with another user's file: neither
// rename over it nor remove it, unless the folder is theirs (root may).
bool sticky_folder_refuses(const struct stat& folder, const struct stat& file) {
  if ((folder.st_mode & S_ISVTX) == 0) {
    return false;
  }
  const uid_t user = geteuid();
  return user != 0 && file.st_uid != user && folder.st_uid != user;
}

// A sticky folder that others may write: the kernel's protected_regular
// setting may refuse to let this user write a file there that is not theirs.
bool shared_sticky_folder(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & (S_IWOTH | S_IWGRP)) != 0;
}

// Looks at `name` in `folder` without following a link; says whether it is
// a mount point (a file bind-mounted over the name), which no rename may
// replace. Returns 0 or an error number.
int look_at(int folder, const std::string& name, struct stat& status, bool& mount_point) {
  mount_point = false;
#if defined(STATX_BASIC_STATS) && defined(AT_STATX_SYNC_AS_STAT)
#ifndef STATX_ATTR_MOUNT_ROOT
  constexpr std::uint64_t mount_root = 0x00002000;  // Linux 5.8
#else
  constexpr std::uint64_t mount_root = STATX_ATTR_MOUNT_ROOT;
#endif
  struct statx extended {};
  if (statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS,
            &extended) == 0) {
    status = {};
    status.st_dev = makedev(extended.stx_dev_major, extended.stx_dev_minor);
    status.st_ino = static_cast<ino_t>(extended.stx_ino);
    status.st_mode = extended.stx_mode;
    status.st_nlink = extended.stx_nlink;
    status.st_uid = extended.stx_uid;
    status.st_gid = extended.stx_gid;
    status.st_size = static_cast<off_t>(extended.stx_size);
    status.st_mtim = {static_cast<time_t>(extended.stx_mtime.tv_sec),
                      static_cast<long>(extended.stx_mtime.tv_nsec)};
    status.st_ctim = {static_cast<time_t>(extended.stx_ctime.tv_sec),
                      static_cast<long>(extended.stx_ctime.tv_nsec)};
    mount_point = (extended.stx_attributes_mask & mount_root) != 0 &&
                  (extended.stx_attributes & mount_root) != 0;
    return 0;
  }
  if (errno != ENOSYS) {
    return errno;
  }
#endif
  return fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// What the system says of the name as a whole, every link followed by the
// kernel's own rules for this user (fs.protected_symlinks): 0 when it
// reaches `found` or, where `found` is absent, nothing; EACCES where the
// kernel refuses; EAGAIN where it reaches another file than the one located.
int system_agrees(const char* path, const struct stat* found) {
  const int reached = open(path, reach_flags);
  if (reached < 0) {
    if (errno == ENOENT) {
      return found == nullptr ? 0 : EAGAIN;
    }
    return errno;
  }
  struct stat status {};
  const int error = fstat(reached, &status) == 0 ? 0 : errno;
  (void)close(reached);
  if (error != 0) {
    return error;
  }
  return found != nullptr && same_inode(status, *found) ? 0 : EAGAIN;
}

// For an existing output in a shared sticky folder: the open that the
// kernel's protected_regular setting judges, without creating or emptying
// anything.
int may_write_there(int folder, const std::string& name, const struct stat& found) {
  const int fd = openat(folder, name.c_str(),
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) {
    return errno;
  }
  struct stat status {};
  const bool same = fstat(fd, &status) == 0 && same_inode(status, found);
  if (!same && status.st_size == 0 && status.st_uid == geteuid()) {
    // Gone since it was looked at, and made by this open: not the run's to keep.
    struct stat now {};
    if (fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && same_inode(now, status)) {
      (void)unlinkat(folder, name.c_str(), 0);
    }
  }
  return closed_with(fd, same ? 0 : EAGAIN);
}

// "/dev//./stdout" as "/dev/stdout": the spelling of a descriptor's name
// without repeated slashes and "." folders.
std::string tidied(std::string_view path) {
  std::string tidy;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, end - at);
    if (!part.empty() && part != ".") {
      tidy.append("/").append(part);
    }
    at = end + 1;
  }
  return path.empty() || path.front() != '/' ? tidy.substr(std::min<std::size_t>(1, tidy.size()))
                                             : tidy;
}

// The descriptor that a name spells, or -1: the names every Linux offers.
int descriptor_spelled(std::string_view path) {
  const std::string tidy = tidied(path);
  if (tidy == "/dev/stdin") {
    return standard_input;
  }
  if (tidy == "/dev/stdout") {
    return standard_output;
  }
  if (tidy == "/dev/stderr") {
    return standard_error;
  }
  for (const std::string_view folder : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
    if (tidy.size() > folder.size() && tidy.compare(0, folder.size(), folder) == 0) {
      const std::string digits = tidy.substr(folder.size());
      if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
      }
      return static_cast<int>(std::strtol(digits.c_str(), nullptr, 10));
    }
  }
  return -1;
}

// Whether the name passes through a link to a descriptor (a "magic" link of
// /proc), as the kernel resolves it. Without openat2 (Linux before 5.6), the
// spellings alone tell.
bool reaches_through_descriptor_link(const char* path) {
#if defined(SYS_openat2) && defined(RESOLVE_NO_MAGICLINKS)
  struct open_how how {};
  how.flags = reach_flags;
  how.resolve = RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
  if (fd >= 0) {
    (void)close(static_cast<int>(fd));
    return false;
  }
  if (errno != ENOSYS && errno != EPERM) {
    // A loop of ordinary links fails to stat as well.
    struct stat status {};
    return errno == ELOOP && stat(path, &status) == 0;
  }
#endif
  // Without openat2 (Linux before 5.6, or an emulator): the links followed
  // by hand, up to one that lives in /proc.
  bool through_proc = false;
  std::string name;
  std::string shown_folder;
  const int folder = follow_links(path, name, shown_folder, &through_proc);
  if (folder >= 0) {
    (void)close(folder);
  }
  return through_proc;
}

}  // namespace

namespace system {

SignalsHeld::SignalsHeld() {
  if (holds++ == 0) {
    const sigset_t set = termination_set();
    (void)sigprocmask(SIG_BLOCK, &set, &mask_before);
  }
}

SignalsHeld::~SignalsHeld() {
  if (--holds == 0 && !kept_) {
    (void)sigprocmask(SIG_SETMASK, &mask_before, nullptr);
  }
}

void SignalsHeld::release() const {
  if (!kept_) {
    (void)sigprocmask(SIG_SETMASK, &mask_before, nullptr);
  }
}

void SignalsHeld::hold_again() const {
  if (!kept_) {
    const sigset_t set = termination_set();
    (void)sigprocmask(SIG_BLOCK, &set, nullptr);
  }
}

int locate(const char* name, Place& place, Existing& existing) {
  close_place(place);
  std::string last;
  place.folder = follow_links(name, last, place.folder_path);
  if (place.folder < 0) {
    return error_of_last_call();
  }
  place.name = last;
  const int folder = static_cast<int>(place.folder);
  struct stat found {};
  bool mount_point = false;
  const int looked = look_at(folder, last, found, mount_point);
  if (looked != 0 && looked != ENOENT) {
    return looked;
  }
  const bool exists = looked == 0;
  if (const int error = system_agrees(name, exists ? &found : nullptr); error != 0) {
    return error;
  }
  existing = Existing{};
  if (!exists) {
    return 0;
  }
  existing.info = to_file_info(found);
  existing.kind = S_ISREG(found.st_mode)   ? Kind::regular
                  : S_ISDIR(found.st_mode) ? Kind::directory
                                           : Kind::other;
  existing.mode = static_cast<std::uint32_t>(found.st_mode);
  existing.owner = static_cast<std::uint32_t>(found.st_uid);
  existing.group = static_cast<std::uint32_t>(found.st_gid);
  existing.in_place = mount_point;
  return 0;
}

int may_replace(const Place& place, Existing& existing) {
  const int folder = static_cast<int>(place.folder);
  if (faccessat(folder, place.name.c_str(), W_OK, AT_EACCESS) != 0) {
    return errno;
  }
  struct stat folder_status {};
  struct stat found {};
  if (fstat(folder, &folder_status) != 0 ||
      fstatat(folder, place.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno;
  }
  if (shared_sticky_folder(folder_status)) {
    if (const int error = may_write_there(folder, place.name, found); error != 0) {
      return error;
    }
  }
  existing.in_place = existing.in_place || sticky_folder_refuses(folder_status, found);
  return 0;
}

void close_place(Place& place) {
  if (place.folder != no_handle) {
    (void)close(static_cast<int>(place.folder));
  }
  place = Place{};
}

// Opening a FIFO waits for its reader; so opened it fails at once instead,
// and the wait is made with the signals let through. The writes block, so
// that a slow reader gets every byte.
int open_as_it_is(const Place& place, const SignalsHeld& held, int& fd) {
  constexpr int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  const int folder = static_cast<int>(place.folder);
  fd = openat(folder, place.name.c_str(), flags | O_NONBLOCK);
  if (fd < 0 && errno == ENXIO) {
    held.release();
    fd = openat(folder, place.name.c_str(), flags);
    const int error = errno;
    held.hold_again();
    errno = error;
  } else if (fd >= 0) {
    const int status_flags = fcntl(fd, F_GETFL);
    if (status_flags < 0 || fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) < 0) {
      return closed_with(std::exchange(fd, -1), errno);
    }
  }
  fd = above_standard_streams(fd);
  return fd < 0 ? error_of_last_call() : 0;
}

int open_in_place(const Place& place, const Existing& existing, const SignalsHeld& held, int& fd,
                  Handle& file) {
  const int folder = static_cast<int>(place.folder);
  const int opened = above_standard_streams(
      openat(folder, place.name.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (opened < 0) {
    return errno;
  }
  struct stat status {};
  if (fstat(opened, &status) != 0) {
    return closed_with(opened, errno);
  }
  // Replaced while it was looked at: whatever it is now is not known to be
  // safe to empty.
  if (!same_file(to_file_info(status), existing.info)) {
    return closed_with(opened, EAGAIN);
  }
  // Another run writing it in place holds it until its end.
  int error = lock_whole_file(opened, F_WRLCK, set_lock);
  if (held_by_another(error)) {
    held.release();
    do {
      error = lock_whole_file(opened, F_WRLCK, set_lock_waiting);
    } while (error == EINTR);
    held.hold_again();
  }
  if (error != 0 && error != ENOLCK && error != EINVAL && error != ENOSYS) {
    return closed_with(opened, error);
  }
  // That run may have removed it, or left another file under the name.
  struct stat now {};
  if (fstatat(folder, place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_inode(now, status)) {
    return closed_with(opened, EAGAIN);
  }
  const int emptier = above_standard_streams(fcntl(opened, F_DUPFD_CLOEXEC, standard_error + 1));
  if (emptier < 0) {
    return closed_with(opened, errno);
  }
  fd = opened;
  file = emptier;
  return 0;
}

int empty_in_place(Handle file) { return ftruncate(static_cast<int>(file), 0) == 0 ? 0 : errno; }

int create_temporary(const Place& place, const std::string& temporary, bool unnamed, bool& named,
                     int& fd, Handle& file) {
  constexpr mode_t owner_only = S_IRUSR | S_IWUSR;
  const int folder = static_cast<int>(place.folder);
  // A second descriptor of the same open file keeps the lock from the close
  // of the records' one to the rename.
  const auto keep_lock = [&](int opened) {
    file = above_standard_streams(fcntl(opened, F_DUPFD_CLOEXEC, standard_error + 1));
    if (file < 0) {
      file = no_handle;
      return closed_with(opened, errno);
    }
    fd = opened;
    return 0;
  };
#ifdef O_TMPFILE
  if (unnamed) {
    const int opened =
        above_standard_streams(openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, owner_only));
    if (opened >= 0) {
      // Locked before it ever has a name (see remove_if_stray).
      (void)lock_whole_file(opened, F_WRLCK, set_lock);
      named = false;
      return keep_lock(opened);
    }
    // Refused by a file system that cannot (overlayfs, FUSE, NFS, an old
    // kernel): a named one instead. Every other error is the folder's answer.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
      return errno;
    }
  }
#else
  (void)unnamed;
#endif
  const int opened = above_standard_streams(
      openat(folder, temporary.c_str(),
             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, owner_only));
  if (opened < 0) {
    return errno;
  }
  // Locked at once, and still under its name once locked: a clean-up that
  // took it for a stray file in between removes it, and another name is
  // tried.
  const int locked = lock_whole_file(opened, F_WRLCK, set_lock);
  struct stat status {};
  struct stat now {};
  if (held_by_another(locked) || fstat(opened, &status) != 0 ||
      fstatat(folder, temporary.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !same_inode(now, status)) {
    return closed_with(opened, EEXIST);
  }
  named = true;
  return keep_lock(opened);
}

int take_over_rights(int fd, const Existing& existing) {
  constexpr mode_t permission_bits = 07777;
  if (existing.kind != Kind::regular) {
    constexpr mode_t everyone_reads_writes = 0666;
    const mode_t mask = umask(0);
    (void)umask(mask);
    return fchmod(fd, everyone_reads_writes & ~mask) == 0 ? 0 : errno;
  }
  struct stat created {};
  if (fstat(fd, &created) != 0) {
    return errno;
  }
  const auto owner = static_cast<uid_t>(existing.owner);
  const auto group = static_cast<gid_t>(existing.group);
  if ((created.st_uid != owner || created.st_gid != group) && fchown(fd, owner, group) != 0) {
    if (errno != EPERM) {
      return errno;
    }
    // A member of the group may give the group alone; where even that is
    // refused, the new file keeps the user's own.
    if (created.st_gid != group && fchown(fd, static_cast<uid_t>(-1), group) != 0 &&
        errno != EPERM) {
      return errno;
    }
  }
  // After fchown, which may clear set-user-ID and set-group-ID.
  return fchmod(fd, static_cast<mode_t>(existing.mode) & permission_bits) == 0 ? 0 : errno;
}

int remove_temporary(const Place& place, const std::string& temporary, Handle /*file*/,
                     bool named) {
  if (!named) {
    return 0;  // it goes with its last descriptor
  }
  const int removed = unlinkat(static_cast<int>(place.folder), temporary.c_str(), 0);
  return removed == 0 || errno == ENOENT ? 0 : errno;
}

int name_temporary(const Place& place, const std::string& temporary, Handle file) {
  const int folder = static_cast<int>(place.folder);
  const int fd = static_cast<int>(file);
  // linkat through /proc works without privileges; AT_EMPTY_PATH needs
  // them but no /proc. Neither replaces a name, so the file gets a fresh
  // one and is renamed from there.
  const std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, proc_path.c_str(), folder, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
#ifdef AT_EMPTY_PATH
  if (errno == ENOENT || errno == ENOTDIR) {
    return linkat(fd, "", folder, temporary.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
  }
#endif
  return errno;
}

int flush_file(int fd) { return fsync(fd) == 0 ? 0 : errno; }

int rename_temporary(const Place& place, const std::string& temporary, Handle /*file*/) {
  const int folder = static_cast<int>(place.folder);
  return renameat(folder, temporary.c_str(), folder, place.name.c_str()) == 0 ? 0 : errno;
}

int flush_folder(const Place& place) {
  const int folder =
      openat(static_cast<int>(place.folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    return errno;
  }
  return closed_with(folder, fsync(folder) == 0 ? 0 : errno);
}

// One pass over the folder's entries with buffers of the stack, looking at
// a name only where its first byte is the prefix's: a folder of thousands of
// files costs little more than an empty one.
std::vector<std::string> names_starting_with(const Place& place, std::string_view prefix) {
  std::vector<std::string> names;
  const int folder =
      openat(static_cast<int>(place.folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || prefix.empty()) {
    return names;  // a folder that may not be read: nothing to clean up
  }
  const auto take = [&](const char* name) {
    if (name[0] == prefix.front() && std::strncmp(name, prefix.data(), prefix.size()) == 0) {
      names.emplace_back(name);
    }
  };
#ifdef SYS_getdents64
  // struct linux_dirent64, which no C library header declares.
  struct Entry {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[1];
  };
  alignas(Entry) char buffer[16384];
  for (long got; (got = syscall(SYS_getdents64, folder, buffer, sizeof buffer)) > 0;) {
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const Entry*>(buffer + at);
      take(entry->name);
      at += entry->length;
    }
  }
  (void)close(folder);
#else
  DIR* listing = fdopendir(folder);
  if (listing == nullptr) {
    (void)close(folder);
    return names;
  }
  // One thread reads the folder: readdir_r, which cppcheck would have, is
  // deprecated.
  // cppcheck-suppress readdirCalled
  while (const dirent* entry = readdir(listing)) {
    take(entry->d_name);
  }
  (void)closedir(listing);
#endif
  return names;
}

// A temporary file that a live run writes is locked by it; one that a kill
// left is not. Only this user's: others' are theirs to clean up. A look
// first, as most names looked at hold nothing.
bool remove_if_stray(const Place& place, const std::string& name) {
  const int folder = static_cast<int>(place.folder);
  struct stat found {};
  if (fstatat(folder, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  const uid_t user = geteuid();
  if (!S_ISREG(found.st_mode) || found.st_uid != user) {
    return false;
  }
  const int fd =
      openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat status {};
  struct stat now {};
  const bool stray = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == user &&
                     lock_whole_file(fd, F_RDLCK, set_lock) == 0;
  if (stray && sole_clean_up(fd) && fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      same_inode(now, status)) {
    (void)unlinkat(folder, name.c_str(), 0);
  }
  (void)close(fd);
  return stray;
}

int duplicate(int fd, int& copy) {
  copy = fcntl(fd, F_DUPFD_CLOEXEC, standard_error + 1);
  return copy < 0 ? errno : 0;
}

void close_handle(Handle file) { (void)close(static_cast<int>(file)); }

std::uint64_t name_seed() {
  struct timespec now {};
  (void)clock_gettime(CLOCK_REALTIME, &now);
  constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ULL;
  return static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 20U) ^
         (static_cast<std::uint64_t>(getpid()) << 40U) ^ golden;
}

// strerrordesc_np reads a table, as a handler may; strerror may not.
void write_in_handler(int fd, const std::string& message, int error) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 32)
  const char* reason = strerrordesc_np(error);
#else
  const char* reason = strerror(error);
#endif
  const std::string_view parts[] = {message, ": ", reason != nullptr ? reason : "", "\n"};
  for (const std::string_view part : parts) {
    const ssize_t written = write(fd, part.data(), part.size());
    (void)written;  // nothing more can be said from here
  }
}

}  // namespace system

int last_error() { return errno; }

// Nothing to prepare: every file this program opens is moved above the
// standard streams instead (see above_standard_streams).
void prepare_standard_streams() {}

void ignore_file_size_signal() { (void)signal(SIGXFSZ, SIG_IGN); }

void handle_termination_signals() {
  struct sigaction action {};
  action.sa_handler = on_termination_signal;
  // The others wait while one abandons the outputs.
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
  if (info.regular && on_kernel_file_system(fd)) {
    info.regular = false;
    info.size = 0;
  }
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

std::optional<int> reached_descriptor(const char* name) {
  if (!reaches_through_descriptor_link(name)) {
    return std::nullopt;
  }
  struct stat target {};
  if (stat(name, &target) != 0) {
    return std::nullopt;  // a closed descriptor: the name fails to open
  }
  const auto is_target = [&](int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && same_inode(status, target);
  };
  // The one the name spells, where it is that file; else any that is.
  if (const int spelled = descriptor_spelled(name); spelled >= 0 && is_target(spelled)) {
    return spelled;
  }
  constexpr int most_descriptors = 1024;
  for (int fd = 0; fd < most_descriptors; ++fd) {
    if (is_target(fd)) {
      return fd;
    }
  }
  // Another process's descriptor, reached through its /proc folder.
  return -1;
}

bool seek_input(int fd, std::uint64_t position) {
  return lseek(fd, static_cast<off_t>(position), SEEK_SET) >= 0;
}

bool write_message(int fd, std::string_view text) {
  return write_all(fd, text.data(), text.size());
}

bool close_file(int fd) {
  // After EINTR the descriptor is gone on Linux; retrying could close another.
  return close(fd) == 0 || errno == EINTR;
}

}  // namespace mkload
