#include "process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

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

void feed_slowly(int fd, const std::string& data) {
  constexpr std::size_t piece = 7;
  for (std::size_t at = 0; at < data.size(); at += piece) {
    const std::size_t size = std::min(piece, data.size() - at);
    if (write(fd, data.data() + at, size) != static_cast<ssize_t>(size)) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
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

Outcome run_process(const Launch& launch) {
  TempFile in_file, out_file, err_file;
  write_file(in_file.path, launch.stdin_data);

  int feed[2] = {-1, -1};
  if (launch.when.stdin_kind == StdinKind::trickle && pipe(feed) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const bool reader_leaves = launch.when.stdout_kind == StdoutKind::reader_leaves;
  if (reader_leaves && launch.when.stdin_kind == StdinKind::trickle) {
    throw std::logic_error("one process cannot both feed and drain a child");
  }
  int drain[2] = {-1, -1};
  if (reader_leaves && pipe(drain) != 0) {
    throw std::runtime_error("pipe failed");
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
    signal(SIGPIPE, launch.when.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    // Whatever the test runner inherited: the program has to cope by itself.
    signal(SIGXFSZ, SIG_DFL);
    if (launch.when.file_size_limit != 0) {
      rlimit limit{};
      getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = static_cast<rlim_t>(launch.when.file_size_limit);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        _exit(127);
      }
    }
    if (chdir(launch.directory.c_str()) != 0) {
      _exit(127);
    }
    switch (launch.when.stdin_kind) {
      case StdinKind::data: {
        const int fd = open(in_file.path.c_str(), O_RDONLY);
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
    const int err_fd = open(err_file.path.c_str(), O_WRONLY);
    dup2(err_fd, 2);
    close(err_fd);
    switch (launch.when.stdout_kind) {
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
      case StdoutKind::reader_leaves:
        dup2(drain[1], 1);
        close(drain[0]);
        close(drain[1]);
        break;
    }
    execv(argv[0], argv.data());
    _exit(127);
  }

  if (launch.when.stdin_kind == StdinKind::trickle) {
    close(feed[0]);
    // A reader that stops early must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    feed_slowly(feed[1], launch.stdin_data);
  }
  std::string drained;
  if (reader_leaves) {
    close(drain[1]);
    drained = read_some(drain[0], launch.when.reader_bytes);
    close(drain[0]);
  }

  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0) {
    if (errno != EINTR) {
      throw std::runtime_error("waitpid failed");
    }
  }

  Outcome outcome;
  outcome.out = reader_leaves ? drained : read_file(out_file.path);
  outcome.err = read_file(err_file.path);
  if (WIFEXITED(wait_status)) {
    outcome.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    outcome.status = 128 + WTERMSIG(wait_status);
  }
  return outcome;
}
