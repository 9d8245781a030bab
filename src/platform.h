// The operating system seen through file descriptors: opening, block reads
// and writes that report every failure, file identity, and a named output
// that a run either commits whole or abandons, whatever ends it. The rest of
// the program knows nothing of the platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mkload {

constexpr int standard_input = 0;
constexpr int standard_output = 1;
constexpr int standard_error = 2;

// The error number of the last call that failed, as errno numbers them on
// every platform, so that a message can say why.
int last_error();

// Makes the standard streams ready for use: standard input and output are
// switched to binary where the platform has text streams (records and
// messages bring their own line ends). No file opened later takes the place
// of a closed standard stream, and using one fails loudly.
void prepare_standard_streams();

// A file size limit (ulimit -f) kills the process at the write that passes
// it. Ignored, that write fails like one to a full disk, and the failure is
// reported and cleaned up.
void ignore_file_size_signal();

// From now on the signals that end a process (or, on Windows, Ctrl+C, Ctrl+Break
// and a closed console) first abandon the output (see open_output), then end
// the process as they would have, so that a shell or make still sees the
// interruption. Signals ignored when the program started stay ignored.
void handle_termination_signals();

struct FileInfo {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // False when the system could not tell which file this is.
  bool identified = false;
  // The file's ID was read but not its volume's (Wine gives a volume serial
  // number of 0 for a handle the shell redirected): the IDs alone decide.
  bool device_unknown = false;
  // A regular file whose ID could not be read at all where the system
  // normally gives one (Windows): it may be any regular file, so it is taken
  // for each of them rather than let a run write into its own input.
  bool may_be_any_file = false;
  bool regular = false;
  bool directory = false;
  bool fifo = false;
  // For a regular file: its size and the bytes between the current position
  // and the end.
  std::uint64_t size = 0;
  std::uint64_t remaining = 0;
  // When its content last changed, in the system's own units.
  std::int64_t modified_seconds = 0;
  std::int64_t modified_fraction = 0;
};

// Each sets last_error() when it fails.
std::optional<FileInfo> file_info(int fd);
// The file that opening `name` would reach, symbolic links followed.
std::optional<FileInfo> file_info(const char* name);

// Whether both are one regular file or one FIFO. Devices are never the same
// as anything: reading /dev/null while writing it is no harm, as with cat.
// A file the system could not tell is no other file, unless it may be any.
bool same_file(const FileInfo& a, const FileInfo& b);

// Whether a regular file's size or modification time differs between the
// two looks at it.
bool changed_between(const FileInfo& before, const FileInfo& after);

// Returns a descriptor, or -1 with last_error() set.
int open_input(const char* name);

struct OutputOpening {
  int fd = -1;  // -1: refused or failed
  // The input that the output turned out to be, by its index in `inputs`.
  std::optional<std::size_t> same_as_input;
  int error = 0;  // why it failed, when it did and was not refused
};

// A run writes up to two named outputs: the records, and the memory map.
enum class OutputRole : std::uint8_t { records, map };

// Opens the named output for the records. A regular file, or a name that
// does not exist yet, gets a new temporary file in its folder that takes the
// name only at commit_output: until then the name keeps what it held. Where
// the folder allows no new file but the output itself may be written, and
// for FIFOs and devices, the output is written in place; a regular file
// written in place is emptied only once it is known to be none of the
// inputs, and removed by discard_output. The output is refused when it is
// one of `inputs`. `removal_failure` is printed on standard error, with the
// reason, when a signal ends the run and what it leaves cannot be removed.
OutputOpening open_output(const char* name, const std::vector<FileInfo>& inputs,
                          std::string_view removal_failure);

// open_output for the output of `role`, each role an output of its own.
OutputOpening open_output(OutputRole role, const char* name, const std::vector<FileInfo>& inputs,
                          std::string_view removal_failure);

struct CommitOutcome {
  int error = 0;  // 0, or the error number of the commit that failed
  OutputRole failed = OutputRole::records;
};

// Commits the records, then the map, with the termination signals held
// throughout. A failed commit of the records abandons both; a failed commit
// of the map leaves the records committed.
CommitOutcome commit_outputs();

// Discards every output opened. Returns 0, or the error number of the first
// removal that failed.
int discard_outputs();

// The records are all written: the output is closed and, where it was written
// to a temporary file, that file takes the output's name. Returns 0, or the
// error number of the close or the rename that failed; the output is then
// abandoned as by discard_output.
int commit_output();

// The run failed: the output's name keeps what it held before the run. A
// temporary file goes; an output written in place is emptied through its own
// descriptor, so that no hard link keeps a partial file, and removed.
// Returns 0, or the error number of a removal that failed.
int discard_output();

// Reads until `capacity` bytes are in `buffer` or the input ends, so that a
// pipe or a terminal handing over a few bytes per read still fills the block.
// Returns the bytes read (fewer than `capacity` only at the end), or nothing
// when a read fails.
std::optional<std::size_t> read_block(int fd, void* buffer, std::size_t capacity);

// Moves a regular file's read position to `position` bytes from its start.
bool seek_input(int fd, std::uint64_t position);

// Writes all `size` bytes or reports failure.
bool write_all(int fd, const void* data, std::size_t size);

// Writes a message, its line feeds turned into the platform's line end.
bool write_message(int fd, std::string_view text);

bool close_file(int fd);

namespace testing {

// The steps of commit_output that no real file system here can be made to
// fail on cue. The next commit fails at `step` with `error`, as if the
// system had said so, so that the tests can see what a failed commit leaves.
enum class CommitStep { close, rename };
void fail_next_commit(CommitStep step, int error, OutputRole role = OutputRole::records);

// Takes every folder for one whose file system makes no file without a name,
// so that the tests reach the named temporary file that such folders get.
void refuse_unnamed_temporary_files(bool refuse);

}  // namespace testing

}  // namespace mkload
