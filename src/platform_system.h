// The few calls on which the platform layer's shared sequences stand, each
// written once per system (platform_posix.cpp, platform_win32.cpp). Internal
// to the platform layer: nothing else includes it. Each call that can fail
// returns 0 or an error number, as errno numbers them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"

namespace mkload::system {

// No single read or write is handed more than this, so that every count fits
// the int that Windows takes and returns.
constexpr std::size_t largest_transfer = std::size_t{1} << 30;

// Each returns the bytes moved, 0 at the end of the input, or -1 with errno set.
int read_some(int fd, void* buffer, std::size_t size);
int write_some(int fd, const void* data, std::size_t size);

// A file or folder as the system holds it: a descriptor, or a Windows HANDLE.
using Handle = std::intptr_t;
constexpr Handle no_handle = -1;

// While one lives, the termination signals (Windows: the console control
// handler) wait, so that they meet the outputs either before a change or
// after it.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

  // Lets them through while waiting for something that may never come (a
  // FIFO's reader, another run's lock), and holds them again.
  void release() const;
  void hold_again() const;
  // Held from here to the end of the process: an output has taken its name.
  void keep_to_the_end() { kept_ = true; }

 private:
  bool kept_ = false;
};

// Where an output's name lives once every link in it is followed, as the
// system would follow them for this user.
struct Place {
  Handle folder = no_handle;  // the folder, where the system works by folder
  std::string folder_path;    // the folder as text, with its separator; "" for the current one
  std::string name;           // the last name in it
};

enum class Kind : std::uint8_t { absent, regular, directory, other };

// What the name held when the run looked.
struct Existing {
  Kind kind = Kind::absent;
  FileInfo info;
  // The system would refuse to rename over it, or to remove it (a sticky
  // folder, a mount point), where the user may write it: written in place.
  bool in_place = false;
  // The old file's rights, to carry over: permission bits and owner and
  // group, or Windows' attributes.
  std::uint32_t mode = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

// Follows `name` to the place of its last name and looks at what is there.
// Refuses (EACCES) what the system would not let this user reach.
int locate(const char* name, Place& place, Existing& existing);
// For an existing regular file: refuses (EACCES) one that this user may not
// write, which is not replaced behind their back, and says whether it is to
// be written in place.
int may_replace(const Place& place, Existing& existing);
void close_place(Place& place);

// A FIFO or a device, opened as it is; the wait for a FIFO's reader lets the
// signals through.
int open_as_it_is(const Place& place, const SignalsHeld& held, int& fd);

// The output itself, for writing in place: opened by its name, locked
// against other runs for the whole run (waiting for them with the signals let
// through), and checked to be still `existing` once the lock is had. EAGAIN:
// it changed; look again. `file` is the handle that empties it.
int open_in_place(const Place& place, const Existing& existing, const SignalsHeld& held, int& fd,
                  Handle& file);
// Empties an output written in place: never removed, as the folder refuses
// that for the reason it refused a new file or a rename there. Only calls
// that a signal handler may make.
int empty_in_place(Handle file);

// A new file for the records beside the output, readable and writable by
// this user alone, and locked so that no clean-up takes it for a stray one.
// Where the system can and `unnamed` allows, it has no name until the commit
// and no ending of the process can leave it behind; `named` says whether it
// has the name `temporary` already. `file` is the handle that names, renames
// or removes it, which may be `fd` itself.
int create_temporary(const Place& place, const std::string& temporary, bool unnamed, bool& named,
                     int& fd, Handle& file);

// Gives the new file the rights of `existing`, or where there was none the
// mode a new file gets, before any record is written.
int take_over_rights(int fd, const Existing& existing);

// Removes the temporary file `temporary`, or for one without a name (`named`
// false) nothing. Only calls that a signal handler may make.
int remove_temporary(const Place& place, const std::string& temporary, Handle file, bool named);

// Gives a file without a name the name `temporary`, so that it can be
// renamed. EEXIST: taken; try another.
int name_temporary(const Place& place, const std::string& temporary, Handle file);

// The file reaches the disk. `fd` and `file` may be one.
int flush_file(int fd);

// The temporary file takes the output's name.
int rename_temporary(const Place& place, const std::string& temporary, Handle file);
int flush_folder(const Place& place);

// The names in the folder that start with `prefix`.
std::vector<std::string> names_starting_with(const Place& place, std::string_view prefix);

// Removes `name` in the folder where it is a temporary file of this user
// that no live run holds, and says whether it was one (removed, or left to
// another run's clean-up at work on it). A name that holds nothing costs
// one call.
bool remove_if_stray(const Place& place, const std::string& name);

// A descriptor of its own for the same open file.
int duplicate(int fd, int& copy);

// The handle's own, once the output is done with it.
void close_handle(Handle file);

// A number for the temporary files' names that differs from run to run.
std::uint64_t name_seed();

// Writes `message`, the reason for `error` and a line end, from a signal
// handler, which may call nothing else.
void write_in_handler(int fd, const std::string& message, int error);

}  // namespace mkload::system

namespace mkload {

// Abandons every output; the signal handler's part, in platform.cpp.
void abandon_outputs_in_handler();

}  // namespace mkload
