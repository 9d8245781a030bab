#include "process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using std::chrono::milliseconds;

// A temporary file outside the case's folder, so that it never shows up
// among the files a case compares.
struct TempFile {
  std::string path;
  TempFile() {
    std::string pattern = "/tmp/mkload-test-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
      throw std::runtime_error("mkstemp failed");
    }
    close(fd);
    path = pattern;
  }
  ~TempFile() { unlink(path.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
};

void feed_slowly(int fd, const std::string& data, std::size_t piece,
                 const std::function<void()>& midway) {
  bool midway_done = !midway;
  for (std::size_t at = 0; at < data.size(); at += piece) {
    if (!midway_done && at >= data.size() / 2) {
      midway();
      midway_done = true;
    }
    const std::size_t size = std::min(piece, data.size() - at);
    if (write(fd, data.data() + at, size) != static_cast<ssize_t>(size)) {
      break;
    }
    std::this_thread::sleep_for(milliseconds(2));
  }
  close(fd);
}

// Takes `count` bytes, or what comes before the end, from `fd`.
std::string read_some(int fd, std::size_t count) {
  std::string taken(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t got = read(fd, taken.data() + filled, count - filled);
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  taken.resize(filled);
  return taken;
}

std::string read_to_end(int fd) {
  std::string taken;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) {
      taken.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return taken;
    }
  }
}

// Fills the pipe `fds` but for `room` bytes. The kernel packs small writes
// into its pages, so the child's writes fill that room exactly.
void fill_pipe(const int fds[2], std::size_t room) {
  const int capacity = fcntl(fds[1], F_GETPIPE_SZ);
  if (capacity < 0 || static_cast<std::size_t>(capacity) < room) {
    throw std::runtime_error("cannot size the pipe");
  }
  const std::string filler(static_cast<std::size_t>(capacity) - room, '#');
  if (write(fds[1], filler.data(), filler.size()) != static_cast<ssize_t>(filler.size())) {
    throw std::runtime_error("cannot fill the pipe");
  }
}

// Reads all of `fd` a little at a time, stopping and resuming `child` between
// reads: a write it is blocked in then returns with only part of its bytes.
std::string read_while_stopping(int fd, pid_t child) {
  std::string taken;
  char chunk[4096];
  for (int round = 0;; ++round) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got > 0) {
      taken.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      return taken;
    }
    if (round % 8 == 0) {
      kill(child, SIGSTOP);
      std::this_thread::sleep_for(milliseconds(1));
      kill(child, SIGCONT);
    }
  }
}

constexpr unsigned standard_streams = 3;

// Sets the soft limit of `resource` to `value`, unless `value` is 0 (none
// asked for). Only async-signal-safe calls, as between fork and exec.
bool lower_soft_limit(int resource, std::uint64_t value) {
  if (value == 0) {
    return true;
  }
  rlimit limit{};
  getrlimit(resource, &limit);
  limit.rlim_cur = static_cast<rlim_t>(value);
  return setrlimit(resource, &limit) == 0;
}

// Enters `path`, a relative path, one folder at a time. Only
// async-signal-safe calls: the child runs this between fork and exec.
bool enter(const std::string& path) {
  const char* at = path.c_str();
  while (*at != '\0') {
    char name[256];
    std::size_t length = 0;
    while (at[length] != '\0' && at[length] != '/' && length + 1 < sizeof name) {
      name[length] = at[length];
      ++length;
    }
    name[length] = '\0';
    at += length;
    if (*at == '/') {
      ++at;
    }
    if (length > 0 && chdir(name) != 0) {
      return false;
    }
  }
  return true;
}

// Ends a child that could not become the program with the status a shell
// gives a command it cannot run, after saying why on its standard error: a
// run that never started must not pass for one of the program's. Only
// async-signal-safe calls, as between fork and exec.
[[noreturn]] void child_fails(const char* what, const char* name) {
  const int error = errno;
  char digits[16];
  std::size_t length = 0;
  for (int rest = error; length == 0 || rest != 0; rest /= 10) {
    digits[sizeof digits - 1 - length++] = static_cast<char>('0' + rest % 10);
  }
  // What standard error does not take is lost: the status still tells.
  const auto say = [](const char* text, std::size_t size) {
    while (size > 0) {
      const ssize_t written = write(2, text, size);
      if (written <= 0) {
        return;
      }
      text += written;
      size -= static_cast<std::size_t>(written);
    }
  };
  const auto say_text = [&](const char* text) { say(text, strlen(text)); };
  say_text("run_process: the child cannot ");
  say_text(what);
  say_text(" ");
  say_text(name);
  say_text(" (errno ");
  say(digits + sizeof digits - length, length);
  say_text(")\n");
  _exit(127);
}

int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) {
    return WEXITSTATUS(wait_status);
  }
  if (WIFSIGNALED(wait_status)) {
    return 128 + WTERMSIG(wait_status);
  }
  return -1;
}

}  // namespace

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) {
    throw std::runtime_error("cannot write " + path);
  }
}

bool wait_until(const std::function<bool()>& condition) {
  constexpr int attempts = 20000;  // 20 s: slow enough for an emulator
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (condition()) {
      return true;
    }
    std::this_thread::sleep_for(milliseconds(1));
  }
  return false;
}

std::string why_nobody_cannot_run(const std::vector<std::string>& programs,
                                  const std::string& folder) {
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) {
    return "there is no user nobody";
  }
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  enum : int { ok, cannot_become, cannot_enter, cannot_run_first };
  const pid_t child = fork();
  if (child < 0) {
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
      _exit(cannot_become);
    }
    for (std::size_t i = 0; i < programs.size(); ++i) {
      if (access(programs[i].c_str(), R_OK | X_OK) != 0) {
        _exit(cannot_run_first + static_cast<int>(i));
      }
    }
    _exit(access(folder.c_str(), X_OK) == 0 ? ok : cannot_enter);
  }
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) {
      throw std::runtime_error("waitpid failed");
    }
  }
  const int status = status_of(wait_status);
  if (status == ok) {
    return "";
  }
  if (status == cannot_become) {
    return "the tests' user cannot become the user nobody";
  }
  if (status == cannot_enter) {
    return "the user nobody cannot enter " + folder;
  }
  const auto which = static_cast<std::size_t>(status - cannot_run_first);
  if (status >= cannot_run_first && which < programs.size()) {
    return "the user nobody cannot read and execute " + programs[which];
  }
  return "the check as the user nobody ended with status " + std::to_string(status);
}

Outcome run_process(const Launch& launch) {
  const Conditions& when = launch.when;
  TempFile in_file;
  TempFile out_file;
  write_file(in_file.path, launch.stdin_data);

  int feed[2] = {-1, -1};
  if (when.stdin_kind == StdinKind::trickle && pipe(feed) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // A reader that stops early must not kill the test with SIGPIPE while it
  // is fed. Set before the fork, while a failure leaves no child behind; the
  // child sets its own.
  if (when.stdin_kind == StdinKind::trickle && signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    throw std::runtime_error("signal failed");
  }
  const bool stdout_piped = when.stdout_kind == StdoutKind::reader_leaves ||
                            when.stdout_kind == StdoutKind::stalled_pipe ||
                            when.stdout_kind == StdoutKind::stopping_reader;
  if (stdout_piped && when.stdin_kind == StdinKind::trickle) {
    throw std::logic_error("one process cannot both feed and drain a child");
  }
  // A pipe, not a file: a file size limit must not cut the messages short.
  // They are few, so they wait in it until the child has ended.
  int errors[2] = {-1, -1};
  if (pipe(errors) != 0) {
    throw std::runtime_error("pipe failed");
  }
  int drain[2] = {-1, -1};
  if (stdout_piped && pipe(drain) != 0) {
    throw std::runtime_error("pipe failed");
  }
  if (when.stdout_kind == StdoutKind::stalled_pipe) {
    fill_pipe(drain, when.reader_bytes);
  }
  uid_t nobody_uid = 0;
  gid_t nobody_gid = 0;
  const bool drop_root = when.as_nobody && geteuid() == 0;
  if (drop_root) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) {
      throw std::runtime_error("no user nobody");
    }
    nobody_uid = nobody->pw_uid;
    nobody_gid = nobody->pw_gid;
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(launch.program.c_str()));
  for (const std::string& arg : launch.args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) {
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    // Only async-signal-safe calls from here to exec.
    if (signal(SIGPIPE, when.ignore_sigpipe ? SIG_IGN : SIG_DFL) == SIG_ERR) {
      child_fails("set the disposition of", "SIGPIPE");
    }
    // Whatever the test runner inherited: the program has to cope by itself.
    const struct {
      int number;
      const char* name;
    } defaulted[] = {{SIGXFSZ, "SIGXFSZ"},
                     {SIGINT, "SIGINT"},
                     {SIGTERM, "SIGTERM"},
                     {SIGHUP, "SIGHUP"},
                     {SIGQUIT, "SIGQUIT"}};
    for (const auto& signal_default : defaulted) {
      if (signal(signal_default.number, SIG_DFL) == SIG_ERR) {
        child_fails("set the disposition of", signal_default.name);
      }
    }
    switch (when.stdin_kind) {
      case StdinKind::data: {
        // As the shell's < name, when a file of the folder is named.
        const std::string path =
            when.stdin_file.empty() ? in_file.path : launch.directory + "/" + when.stdin_file;
        const int fd = open(path.c_str(), O_RDONLY);
        if (lseek(fd, static_cast<off_t>(when.stdin_already_read), SEEK_SET) < 0) {
          child_fails("open and seek standard input", path.c_str());
        }
        dup2(fd, 0);
        close(fd);
        break;
      }
      case StdinKind::trickle:
        dup2(feed[0], 0);
        close(feed[0]);
        close(feed[1]);
        break;
      case StdinKind::closed:
        close(0);
        break;
    }
    dup2(errors[1], 2);
    close(errors[0]);
    close(errors[1]);
    switch (when.stdout_kind) {
      case StdoutKind::capture: {
        const int fd = open(out_file.path.c_str(), O_WRONLY);
        dup2(fd, 1);
        close(fd);
        break;
      }
      case StdoutKind::dev_full: {
        const int fd = open("/dev/full", O_WRONLY);
        dup2(fd, 1);
        close(fd);
        break;
      }
      case StdoutKind::closed:
        close(1);
        break;
      case StdoutKind::folder_file: {
        // As the shell's > name, >> name or 1<> name.
        const int fd =
            open(std::string(launch.directory + "/" + when.stdout_file).c_str(), when.stdout_flags);
        dup2(fd, 1);
        close(fd);
        break;
      }
      case StdoutKind::reader_leaves:
      case StdoutKind::stalled_pipe:
      case StdoutKind::stopping_reader:
        dup2(drain[1], 1);
        close(drain[0]);
        close(drain[1]);
        break;
    }
    umask(static_cast<mode_t>(when.umask));
    // A signal that dumps core must leave no core file among the case's files.
    const rlimit no_core{};
    setrlimit(RLIMIT_CORE, &no_core);
    if (!lower_soft_limit(RLIMIT_FSIZE, when.file_size_limit)) {
      child_fails("limit the file size of", argv[0]);
    }
    if (!lower_soft_limit(RLIMIT_NOFILE, when.open_files_limit)) {
      child_fails("limit the descriptors to run", argv[0]);
    }
    if (drop_root && (setgroups(when.nobody_groups.size(), when.nobody_groups.data()) != 0 ||
                      setgid(nobody_gid) != 0 || setuid(nobody_uid) != 0)) {
      child_fails("become the user nobody to run", argv[0]);
    }
    // After the streams, which only the tests' own user may open.
    if (chdir(launch.directory.c_str()) != 0) {
      child_fails("enter the folder", launch.directory.c_str());
    }
    if (!enter(when.work_in)) {
      child_fails("enter the folder", when.work_in.c_str());
    }
    // Only the standard streams: a descriptor the tests hold open would count
    // against a descriptor limit, or keep a pipe open.
    close_range(standard_streams, ~0U, 0);
    execv(argv[0], argv.data());
    child_fails("execute", argv[0]);
  }

  close(errors[1]);
  if (when.stdin_kind == StdinKind::trickle) {
    close(feed[0]);
    std::function<void()> midway;
    if (when.midway) {
      midway = [&] { when.midway(child, launch.directory); };
    }
    feed_slowly(feed[1], launch.stdin_data, when.trickle_piece, midway);
  }
  int wait_status = 0;
  bool reaped = false;
  std::string drained;
  if (stdout_piped) {
    close(drain[1]);
    switch (when.stdout_kind) {
      case StdoutKind::reader_leaves:
        drained = read_some(drain[0], when.reader_bytes);
        break;
      case StdoutKind::stalled_pipe:
        // Whatever the child has done by then, its next write fails.
        (void)wait_until([&] {
          reaped = reaped || waitpid(child, &wait_status, WNOHANG) == child;
          return reaped || when.reader_leaves_when(launch.directory);
        });
        break;
      default:
        drained = read_while_stopping(drain[0], child);
        break;
    }
    close(drain[0]);
  }

  while (!reaped && waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) {
      throw std::runtime_error("waitpid failed");
    }
  }

  Outcome outcome;
  outcome.out = stdout_piped                              ? drained
                : when.stdout_kind == StdoutKind::capture ? read_file(out_file.path)
                                                          : "";
  outcome.err = read_to_end(errors[0]);
  close(errors[0]);
  outcome.status = status_of(wait_status);
  return outcome;
}
