// Runs a program as a child process with chosen standard streams and
// collects what it printed and how it ended.
#pragma once

#include <cstddef>
#include <cstdint>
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
};

// How the child's standard streams and limits are set up, where a run
// differs from one with standard input from a file and standard output
// captured.
struct Conditions {
  StdinKind stdin_kind = StdinKind::data;
  StdoutKind stdout_kind = StdoutKind::capture;
  std::size_t reader_bytes = 100;
  bool ignore_sigpipe = false;        // inherited through exec, as from a shell's trap
  std::uint64_t file_size_limit = 0;  // RLIMIT_FSIZE in bytes, as ulimit -f; 0: none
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

Outcome run_process(const Launch& launch);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
