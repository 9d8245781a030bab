// The operating system seen through file descriptors: opening, block reads
// and writes that report every failure, file identity, and the removal of an
// output that a run leaves unfinished, whatever ends it. The rest of the
// program knows nothing of the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace mkload {

constexpr int standard_input = 0;
constexpr int standard_output = 1;
constexpr int standard_error = 2;

// Makes the standard streams ready for use: standard input is switched to
// binary where the platform has text streams. No file opened later takes the
// place of a closed standard stream, and using one fails loudly. On POSIX a
// closed one stays closed, as it does for cat, so that naming it (/dev/stdin)
// fails to open; Windows puts NUL there, opened the wrong way round.
void prepare_standard_streams();

// A file size limit (ulimit -f) kills the process at the write that passes
// it, which would leave a half-written output behind. Ignored, that write
// fails like one to a full disk, and the failure is reported and cleaned up.
void ignore_file_size_signal();

// SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGPIPE, unless they were ignored when
// the program started, now first remove a removable output (see
// make_output_removable) and then end the process as they would have, so
// that a shell or make still sees the signal.
void handle_termination_signals();

// Between these two, the termination signals wait. The output is opened,
// checked and made removable in between, so that no signal can leave a file
// that was just created behind.
void hold_termination_signals();
void release_termination_signals();

// Each returns a descriptor, or -1 when the file cannot be opened.
int open_input(const char* name);
// Creates the file if absent but does not empty it yet: the caller first
// makes sure that it is not the input. Called with the termination signals
// held; it releases them only while it waits for a reader of a FIFO.
int open_output(const char* name);

struct FileInfo {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // False when the system could not tell which file this is (a pipe or a
  // device on Windows).
  bool identified = false;
  bool regular = false;
  bool directory = false;
  // For a regular file: the bytes between the current position and the end.
  std::uint64_t remaining = 0;
};

std::optional<FileInfo> file_info(int fd);
// The file that opening `name` would reach, symbolic links followed.
std::optional<FileInfo> file_info(const char* name);

// Whether both are one regular file. Devices and pipes are never the same
// as anything: reading /dev/null while writing it is no harm, as with cat.
bool same_file(const FileInfo& a, const FileInfo& b);

// Empties a regular file opened by open_output.
bool empty_file(int fd);

// From now until keep_output or discard_output, the regular file `fd`,
// opened by open_output from `name`, is removed if a termination signal ends
// the run; `removal_failure` is printed on standard error if that fails.
// It is found again through its folder, opened here, and only while it is
// still the file `identity` describes: renaming a folder or pointing a
// symbolic link elsewhere during the run can make no other file go. Call with
// the termination signals held. Returns false if the file cannot be found
// that way.
bool make_output_removable(const char* name, int fd, const FileInfo& identity,
                           std::string removal_failure);
// The run succeeded: the output stays.
void keep_output();
// The run failed: the output is emptied through a descriptor of its own, so
// that no hard link keeps a partial file, and removed. Call it after closing
// the output: Windows removes no file that is still open. Returns false when
// the file could not be removed.
bool discard_output();

// Reads until `capacity` bytes are in `buffer` or the input ends, so that a
// pipe or a terminal handing over a few bytes per read still fills the block.
// Returns the bytes read (fewer than `capacity` only at the end), or nothing
// when a read fails.
std::optional<std::size_t> read_block(int fd, void* buffer, std::size_t capacity);

// Writes all `size` bytes or reports failure.
bool write_all(int fd, const void* data, std::size_t size);

bool close_file(int fd);

}  // namespace mkload
