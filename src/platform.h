// The operating system seen through file descriptors: opening, block reads
// and writes that report every failure, file identity, and the named outputs
// of a run, which it either commits whole or abandons, whatever ends it. The
// rest of the program knows nothing of the platform.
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

// From now on the signals that end a process (or, on Windows, Ctrl+C,
// Ctrl+Break and a closed console) first abandon the outputs (see
// open_output), then end the process as they would have, so that a shell or
// make still sees the interruption. Signals ignored when the program started
// stay ignored.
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
  // A regular file with a size known ahead. The files of the kernel's own
  // file systems (/proc, /sys) are none: their size says nothing of what a
  // read gives, so they are read as streams.
  bool regular = false;
  bool directory = false;
  bool fifo = false;
  // For a regular file: its size and the bytes between the current position
  // and the end.
  std::uint64_t size = 0;
  std::uint64_t remaining = 0;
  // When its content last changed, and when the file itself last changed
  // (its mode, its links, its times put back by cp -p), in the system's own
  // units.
  std::int64_t modified_seconds = 0;
  std::int64_t modified_fraction = 0;
  std::int64_t changed_seconds = 0;
  std::int64_t changed_fraction = 0;
};

// Each sets last_error() when it fails.
std::optional<FileInfo> file_info(int fd);
// The file that opening `name` would reach, symbolic links followed.
std::optional<FileInfo> file_info(const char* name);

// Whether both are one regular file or one FIFO. Devices are never the same
// as anything: reading /dev/null while writing it is no harm, as with cat.
// A file the system could not tell is no other file, unless it may be any.
bool same_file(const FileInfo& a, const FileInfo& b);

// Whether a regular file's size, modification time or status-change time
// differs between the two looks at it.
bool changed_between(const FileInfo& before, const FileInfo& after);

// Returns a descriptor, or -1 with last_error() set.
int open_input(const char* name);

// The descriptor of this process that `name` reaches, as the system resolves
// it (/dev/stdout, /dev/fd/3, /proc/self/fd/1 in any spelling), or nothing
// for a name of a file.
std::optional<int> reached_descriptor(const char* name);

// The named outputs of a run: the records, and the memory map beside them.
enum class OutputRole : std::uint8_t { records, map };

// How the outputs of a run are written.
struct OutputOptions {
  // The new file reaches the disk before it takes the output's name, and the
  // folder after, so that a power cut leaves the old file or the whole new
  // one (see docs/output.md).
  bool sync = false;
  // What a signal handler prints, with the reason, when a temporary file that
  // it should remove stays, given its path. The handler can format nothing,
  // so the texts are made beforehand.
  std::string (*temporary_left)(std::string_view path) = nullptr;
};

// A temporary file that should have gone and stayed, by its path.
struct LeftBehind {
  OutputRole role = OutputRole::records;
  std::string temporary;
  int error = 0;
};

struct OutputOpening {
  int fd = -1;  // -1: refused or failed
  // The input that the output turned out to be, by its index in `inputs`.
  std::optional<std::size_t> same_as_input;
  int error = 0;  // why it failed, when it did and was not refused
  // What a failure could not clean up.
  std::vector<LeftBehind> left;
};

// Opens the named output for `role`. A regular file, or a name that does not
// exist yet, gets a new temporary file in its folder, private until it has
// the old output's mode, owner and group, that takes the name only at
// commit_outputs: until then the name keeps what it held. Where the folder
// allows no new file or would refuse the rename (no write permission, a
// sticky folder, a mount point) the output is written in place, locked for
// the run; FIFOs and devices are written as they are, and a name of one of
// this process's descriptors through that descriptor. The output is refused
// when it is one of `inputs`. Links are followed only where the system would
// follow them for this user.
OutputOpening open_output(OutputRole role, const char* name, const std::vector<FileInfo>& inputs,
                          const OutputOptions& options);

// What went wrong at the commit, if anything.
enum class CommitFailure : std::uint8_t {
  none,
  // Closing or renaming the file: the output of `failed` keeps what it held
  // (and the map's too when the records failed).
  write,
  // Flushing the file to the disk, which leaves the old output as `write`
  // does, or the folder after the rename, which leaves the new one in place.
  sync,
};

struct CommitOutcome {
  CommitFailure failure = CommitFailure::none;
  int error = 0;
  OutputRole failed = OutputRole::records;
  std::vector<LeftBehind> left;
};

// The records and the map are all written: each output is closed and, where
// it was written to a temporary file, that file takes the output's name, the
// records first, then the map. From just before the first rename to the end
// of the process the termination signals wait, so that a run that has
// replaced an output ends with the status that says so. A failure of the
// records abandons both outputs; one of the map leaves the new records in
// place. After a commit the temporary files of earlier runs of this user that
// a kill left beside the outputs go.
CommitOutcome commit_outputs();

// The run failed: every output opened keeps what it held before the run. A
// temporary file goes; an output written in place is emptied through its
// own descriptor, so that no hard link keeps a partial file, and stays: the
// folder refuses its removal as it refused a new file or a rename.
std::vector<LeftBehind> discard_outputs();

// Reads until `capacity` bytes are in `buffer` or the input ends, so that a
// pipe or a terminal handing over a few bytes per read still fills the block.
// Returns the bytes read (fewer than `capacity` only at the end), or nothing
// when a read fails.
std::optional<std::size_t> read_block(int fd, void* buffer, std::size_t capacity);

// Moves a regular file's read position to `position` bytes from its start.
bool seek_input(int fd, std::uint64_t position);

// Writes all `size` bytes or reports failure; a write that takes no byte is
// a full disk.
bool write_all(int fd, const void* data, std::size_t size);

// Writes a message, its line feeds turned into the platform's line end.
bool write_message(int fd, std::string_view text);

bool close_file(int fd);

}  // namespace mkload
