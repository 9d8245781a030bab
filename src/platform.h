// The operating system seen through file descriptors: opening, block reads
// and writes that report every failure, file identity and removal. The rest
// of the program knows nothing of the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace mkload {

constexpr int standard_input = 0;
constexpr int standard_output = 1;
constexpr int standard_error = 2;

// Makes sure descriptors 0 to 2 exist, so that a file opened later never
// takes the place of a closed standard stream. A closed one is replaced by
// /dev/null opened the wrong way round, so that using it fails loudly instead
// of vanishing quietly. Standard input is switched to binary where the
// platform has text streams.
void prepare_standard_streams();

// A file size limit (ulimit -f) kills the process at the write that passes
// it, which would leave a half-written output behind. Ignored, that write
// fails like one to a full disk, and the failure is reported and cleaned up.
void ignore_file_size_signal();

// Each returns a descriptor, or -1 when the file cannot be opened.
int open_input(const char* name);
// Creates the file if absent but does not empty it yet: the caller first
// makes sure that it is not the input.
int open_output(const char* name);

struct FileInfo {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // False when the system could not tell which file this is (a pipe or a
  // device on Windows): such a file is the same as no other.
  bool identified = false;
  bool regular = false;
  bool directory = false;
  // For a regular file: the bytes between the current position and the end.
  std::uint64_t remaining = 0;
};

std::optional<FileInfo> file_info(int fd);

bool same_file(const FileInfo& a, const FileInfo& b);

// Empties a regular file opened by open_output.
bool empty_file(int fd);

// Reads until `capacity` bytes are in `buffer` or the input ends, so that a
// pipe or a terminal handing over a few bytes per read still fills the block.
// Returns the bytes read (fewer than `capacity` only at the end), or nothing
// when a read fails.
std::optional<std::size_t> read_block(int fd, void* buffer, std::size_t capacity);

// Writes all `size` bytes or reports failure.
bool write_all(int fd, const void* data, std::size_t size);

bool close_file(int fd);

// Removes the file `name` if it still is the file described by `identity`
// (following symbolic links to it), so that a failed run never leaves a
// truncated output behind and never removes anything else.
void remove_file(const char* name, const FileInfo& identity);

}  // namespace mkload
