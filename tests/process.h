// Runs a program as a child process with chosen standard streams and
// collects what it printed and how it ended.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class StdinKind {
  data,     // from a file holding `stdin_data`
  trickle,  // from a pipe fed a few bytes at a time, with pauses
  closed,
};

enum class StdoutKind {
  capture,
  closed,
  dev_full,
  // A pipe whose reader takes `reader_bytes` bytes and then closes it, the
  // way `| head -c 100` does. Only with StdinKind::data or closed.
  reader_leaves,
  // A pipe that nobody reads, full but for `reader_bytes` bytes of room, so
  // that the write after those blocks; its reader leaves when `reader_leaves_when`
  // says so. Only with StdinKind::data or closed.
  stalled_pipe,
  // The file `stdout_file` of the case's folder, opened with `stdout_flags`.
  folder_file,
  // A pipe read a little at a time, while the program is stopped and resumed
  // again and again, so that its writes are cut short. Only with
  // StdinKind::data or closed.
  stopping_reader,
};

// How the child's standard streams and limits are set up, where a run
// differs from one with standard input from a file and standard output
// captured.
struct Conditions {
  StdinKind stdin_kind = StdinKind::data;
  std::size_t trickle_piece = 7;  // bytes per write, with StdinKind::trickle
  // With StdinKind::data: this file of the case's folder instead of the data.
  std::string stdin_file = {};
  // Standard input from a file already read this far, as after
  // `{ head -c 100 >/dev/null; mkload; } < file`.
  std::size_t stdin_already_read = 0;
  StdoutKind stdout_kind = StdoutKind::capture;
  // With StdoutKind::folder_file.
  std::string stdout_file = {};
  int stdout_flags = 0;
  std::size_t reader_bytes = 100;
  bool ignore_sigpipe = false;         // inherited through exec, as from a shell's trap
  std::uint64_t file_size_limit = 0;   // RLIMIT_FSIZE in bytes, as ulimit -f; 0: none
  std::uint64_t open_files_limit = 0;  // RLIMIT_NOFILE, as ulimit -n; 0: as inherited
  // A folder under the case's folder to run in, entered one name at a time,
  // so that its path may be longer than the system's limit for a path.
  std::string work_in = {};
  int umask = 022;
  // Run as the user nobody when the tests run as root, so that permissions
  // count.
  bool as_nobody = false;
  // The groups nobody is a member of besides its own, for that run.
  std::vector<gid_t> nobody_groups = {};
  // With StdinKind::trickle: called once half of standard input has gone,
  // with the child's process and its folder.
  std::function<void(pid_t, const std::string&)> midway = nullptr;
  // With StdoutKind::stalled_pipe: polled with the child's folder until it
  // says that the reader leaves.
  std::function<bool(const std::string&)> reader_leaves_when = nullptr;
};

struct Launch {
  std::string program;
  std::vector<std::string> args;  // after the program name
  std::string directory = ".";
  std::string stdin_data;
  Conditions when = {};
};

struct Outcome {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or 128 plus the signal that ended it
};

// Outcome::status is 127, and Outcome::err says why, when the child could
// not become the program.
Outcome run_process(const Launch& launch);

// As root, what keeps the user nobody from running `programs` (each read and
// executed) in `folder`: "" when nothing does.
std::string why_nobody_cannot_run(const std::vector<std::string>& programs,
                                  const std::string& folder);

// Polls `condition` until it holds or some seconds have passed; says which.
bool wait_until(const std::function<bool()>& condition);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
