// The parts of the platform layer that every system shares: the life of an
// output (locate, create, lock, commit, discard, clean up, write in place),
// written once over the calls in platform_system.h, so that the systems
// cannot drift apart.
#include "platform.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "platform_seam.h"
#include "platform_system.h"

namespace mkload {

using system::largest_transfer;

bool same_file(const FileInfo& a, const FileInfo& b) {
  const bool comparable = (a.regular && b.regular) || (a.fifo && b.fifo);
  if (!comparable) {
    return false;
  }
  if (a.may_be_any_file || b.may_be_any_file) {
    return true;
  }
  const bool same_device = a.device_unknown || b.device_unknown || a.device == b.device;
  return a.identified && b.identified && same_device && a.inode == b.inode;
}

bool changed_between(const FileInfo& before, const FileInfo& after) {
  return before.size != after.size || before.modified_seconds != after.modified_seconds ||
         before.modified_fraction != after.modified_fraction ||
         before.changed_seconds != after.changed_seconds ||
         before.changed_fraction != after.changed_fraction;
}

std::optional<std::size_t> read_block(int fd, void* buffer, std::size_t capacity) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t filled = 0;
  while (filled < capacity) {
    const int got =
        system::read_some(fd, bytes + filled, std::min(capacity - filled, largest_transfer));
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
  return filled;
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const int put = seam::write_some(fd, bytes, std::min(size, largest_transfer));
    if (put > 0) {
      bytes += put;
      size -= static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      // A write that takes nothing sets no error of its own: errno would
      // still hold an older call's.
      if (put == 0) {
        errno = ENOSPC;
      }
      return false;
    }
  }
  return true;
}

namespace {

enum class Mode : std::uint8_t {
  none,
  // A new file beside the output, which takes the output's name at the commit.
  temporary,
  // The output itself, emptied and locked for the run.
  in_place,
  // A FIFO or a device: written as it is, never emptied or removed.
  as_it_is,
  // A descriptor of this process that the name reached: written as the caller
  // opened it, never emptied, renamed or replaced.
  descriptor,
};

// One output of the run. Changed only while the signals are held, read by
// their handler.
struct Output {
  Mode mode = Mode::none;
  int fd = -1;  // where the records go
  // The temporary file or the output written in place, as the system holds
  // it to name, rename, empty or remove it.
  system::Handle file = system::no_handle;
  system::Place place;
  std::string temporary;  // its name in the folder
  bool named = false;     // whether the temporary file has that name yet
  // It took a random name, every slot being taken: more runs than slots at
  // once, some of which a kill may have caught.
  bool beyond_slots = false;
  bool flushable = false;
  bool sync = false;
  bool committed = false;  // renamed: earlier runs' stray files may go
  std::string (*temporary_left)(std::string_view path) = nullptr;
  std::string shown_temporary;  // the path that messages give it
  // What the signal handler prints, with the reason, where the temporary
  // file stays: made beforehand, as the handler can format nothing.
  std::string left_message;
};

std::array<Output, 2> outputs;

Output& output_of(OutputRole role) { return outputs[static_cast<std::size_t>(role)]; }

constexpr std::array<OutputRole, 2> roles = {OutputRole::records, OutputRole::map};

// What a temporary file's name holds after the output's name.
constexpr std::string_view temporary_tag = ".mkload-";
constexpr std::size_t suffix_length = 6;
constexpr std::string_view suffix_letters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// The longest name most file systems take, in bytes (UTF-16 units on
// Windows, where a name is never longer).
constexpr std::size_t longest_name = 255;
// The names a temporary file tries first, in order: its suffix is the
// slot's number, 000000 to 000015. Few enough that after its commit a run
// looks at each of them for a stray file instead of listing the folder,
// which may hold thousands of files; enough for the runs that one output
// sees at once. Past them, random names.
constexpr std::size_t slot_count = 16;
constexpr std::size_t most_tries = 100;

// ".NAME.mkload-": hidden, named after the output, so that a file left by a
// power cut says where it came from, and with a tag no other tool uses, so
// that the clean-up takes nothing else. NAME is cut where the whole would pass
// the longest name, never inside a character.
std::string temporary_prefix(std::string_view name) {
  constexpr std::size_t room = longest_name - 1 - temporary_tag.size() - suffix_length;
  std::size_t length = std::min(name.size(), room);
  constexpr unsigned char continuation_mask = 0xC0;
  constexpr unsigned char continuation = 0x80;
  while (length > 0 && length < name.size() &&
         (static_cast<unsigned char>(name[length]) & continuation_mask) == continuation) {
    --length;
  }
  std::string prefix = ".";
  prefix.append(name.substr(0, length)).append(temporary_tag);
  return prefix;
}

// Writes the slot's number, in decimal, over the suffix that ends `temporary`.
void number_slot(std::string& temporary, std::size_t slot) {
  constexpr std::size_t decimal = 10;
  for (auto digit = temporary.rbegin(); digit != temporary.rbegin() + suffix_length; ++digit) {
    *digit = static_cast<char>('0' + slot % decimal);
    slot /= decimal;
  }
}

// The name of the `attempt`-th try at a temporary file: a slot while one is
// left, then a random name.
std::string temporary_name_for(std::string_view name, std::size_t attempt) {
  std::string temporary = temporary_prefix(name);
  if (attempt < slot_count) {
    temporary.append(suffix_length, '0');
    number_slot(temporary, attempt);
    return temporary;
  }
  static std::uint64_t state = 0;
  if (state == 0) {
    state = system::name_seed() | 1U;
  }
  for (std::size_t i = 0; i < suffix_length; ++i) {
    // xorshift: a different name at every try, no two runs in step.
    state ^= state << 13U;
    state ^= state >> 7U;
    state ^= state << 17U;
    temporary.push_back(suffix_letters[state % suffix_letters.size()]);
  }
  return temporary;
}

bool is_temporary_of(std::string_view candidate, std::string_view prefix) {
  if (candidate.size() != prefix.size() + suffix_length ||
      candidate.substr(0, prefix.size()) != prefix) {
    return false;
  }
  return std::all_of(candidate.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                     candidate.end(),
                     [](char c) { return suffix_letters.find(c) != std::string_view::npos; });
}

std::optional<std::size_t> matching_input(const FileInfo& info,
                                          const std::vector<FileInfo>& inputs) {
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (same_file(info, inputs[i])) {
      return i;
    }
  }
  return std::nullopt;
}

// Only calls that a signal handler may make. Returns 0, or the error number
// of a file that should have gone and stayed.
int abandon(Output& out) {
  switch (out.mode) {
    case Mode::temporary:
      return system::remove_temporary(out.place, out.temporary, out.file, out.named);
    case Mode::in_place:
      // Emptied through its own descriptor, so that no hard link keeps a
      // partial file, whatever the name holds by now.
      (void)system::empty_in_place(out.file);
      return 0;
    default:
      return 0;
  }
}

void forget(Output& out) {
  if (out.fd >= 0) {
    (void)close_file(out.fd);
  }
  if (out.file != system::no_handle) {
    system::close_handle(out.file);
  }
  system::close_place(out.place);
  out = Output{};
}

// Abandons the output and says what stayed, if anything.
void abandon_into(Output& out, OutputRole role, std::vector<LeftBehind>& left) {
  if (out.fd >= 0) {
    (void)close_file(std::exchange(out.fd, -1));
  }
  if (const int error = abandon(out); error != 0) {
    left.push_back({role, out.shown_temporary, error});
  }
  forget(out);
}

OutputOpening failed(Output& out, OutputRole role, int error) {
  OutputOpening opening;
  opening.error = error;
  std::vector<LeftBehind> left;
  abandon_into(out, role, left);
  opening.left = std::move(left);
  return opening;
}

OutputOpening refused(Output& out, std::size_t input) {
  forget(out);
  OutputOpening opening;
  opening.same_as_input = input;
  return opening;
}

OutputOpening opened(const Output& out) {
  OutputOpening opening;
  opening.fd = out.fd;
  return opening;
}

// The name of this process's descriptor `fd`: written through a copy of it.
OutputOpening open_descriptor(Output& out, OutputRole role, int fd,
                              const std::vector<FileInfo>& inputs) {
  const auto info = file_info(fd);
  if (!info) {
    return failed(out, role, last_error());
  }
  if (auto input = matching_input(*info, inputs)) {
    return refused(out, *input);
  }
  if (const int error = system::duplicate(fd, out.fd); error != 0) {
    return failed(out, role, error);
  }
  out.mode = Mode::descriptor;
  out.flushable = info->regular;
  return opened(out);
}

// The temporary file has its name: what messages call it.
void name_shown(Output& out) {
  out.shown_temporary = out.place.folder_path + out.temporary;
  if (out.named && out.temporary_left != nullptr) {
    out.left_message = out.temporary_left(out.shown_temporary);
  }
}

// A temporary file of the output's own, with the old output's rights.
// Returns 0 or an error number; whatever it made is abandoned by the caller.
int open_temporary(Output& out, const system::Existing& existing) {
  int error = EEXIST;
  for (std::size_t attempt = 0; attempt < most_tries && error == EEXIST; ++attempt) {
    out.temporary = temporary_name_for(out.place.name, attempt);
    out.beyond_slots = attempt >= slot_count;
    error = system::create_temporary(out.place, out.temporary, seam::unnamed_temporaries(),
                                     out.named, out.fd, out.file);
  }
  if (error != 0) {
    return error;
  }
  out.mode = Mode::temporary;
  out.flushable = true;
  name_shown(out);
  return system::take_over_rights(out.fd, existing);
}

// A FIFO or a device, written as it is.
OutputOpening open_fifo_or_device(Output& out, OutputRole role, const std::vector<FileInfo>& inputs,
                                  const system::SignalsHeld& held) {
  if (const int error = system::open_as_it_is(out.place, held, out.fd); error != 0) {
    return failed(out, role, error);
  }
  const auto info = file_info(out.fd);
  if (!info) {
    return failed(out, role, last_error());
  }
  if (auto input = matching_input(*info, inputs)) {
    return refused(out, *input);
  }
  out.mode = Mode::as_it_is;
  return opened(out);
}

// The output itself, emptied for the records. Nothing where it changed while
// this run waited for another that writes it: look again.
std::optional<OutputOpening> open_output_in_place(Output& out, OutputRole role,
                                                  const system::Existing& existing,
                                                  const system::SignalsHeld& held) {
  const int error = system::open_in_place(out.place, existing, held, out.fd, out.file);
  if (error == EAGAIN) {
    return std::nullopt;
  }
  if (error != 0) {
    return failed(out, role, error);
  }
  out.mode = Mode::in_place;
  out.flushable = true;
  if (const int emptied = system::empty_in_place(out.file); emptied != 0) {
    return failed(out, role, emptied);
  }
  return opened(out);
}

// One look at the name and what follows from it; nothing where what the
// name holds changed meanwhile: look again.
std::optional<OutputOpening> open_once(Output& out, OutputRole role, const char* name,
                                       const std::vector<FileInfo>& inputs,
                                       const system::SignalsHeld& held) {
  system::Existing existing;
  int error = system::locate(name, out.place, existing);
  if (error == 0 && existing.kind == system::Kind::regular) {
    if (auto input = matching_input(existing.info, inputs)) {
      return refused(out, *input);
    }
    error = system::may_replace(out.place, existing);
  }
  if (error == EAGAIN) {
    return std::nullopt;
  }
  if (error != 0) {
    return failed(out, role, error);
  }
  if (existing.kind == system::Kind::directory) {
    return failed(out, role, EISDIR);
  }
  if (existing.kind == system::Kind::other) {
    return open_fifo_or_device(out, role, inputs, held);
  }
  if (!existing.in_place) {
    error = open_temporary(out, existing);
    // A folder that takes no new file may still hold an output that can be
    // written: then in place.
    const bool no_new_file = existing.kind == system::Kind::regular &&
                             out.mode != Mode::temporary && (error == EACCES || error == EPERM);
    if (!no_new_file) {
      return error == 0 ? opened(out) : failed(out, role, error);
    }
  }
  return open_output_in_place(out, role, existing, held);
}

// Closes the output for the commit: flushed first where asked, and given a
// name where it has none, so that it can be renamed.
CommitFailure close_for_commit(Output& out, int& error) {
  const int flushed = out.sync && out.flushable ? system::flush_file(out.fd) : 0;
  error = flushed;
  for (std::size_t attempt = 0; error == 0 && out.mode == Mode::temporary && !out.named;
       ++attempt) {
    out.temporary = temporary_name_for(out.place.name, attempt);
    out.beyond_slots = attempt >= slot_count;
    error = system::name_temporary(out.place, out.temporary, out.file);
    if (error == EEXIST && attempt + 1 < most_tries) {
      error = 0;
      continue;
    }
    out.named = error == 0;
    name_shown(out);
  }
  const int closed = seam::close_output(std::exchange(out.fd, -1));
  error = error != 0 ? error : closed;
  if (error == 0) {
    return CommitFailure::none;
  }
  return flushed != 0 ? CommitFailure::sync : CommitFailure::write;
}

// What earlier runs of this user left beside the output when a kill caught
// them between naming and renaming their temporary file. Each took the first
// free slot, so a look at each slot finds them. The folder is listed only
// where a random name may hide one: this run found every slot taken, or a
// slot held a stray file, a sign of kills here, perhaps of more runs at once
// than there are slots.
void remove_stray_temporaries(const Output& out) {
  const std::string prefix = temporary_prefix(out.place.name);
  bool look_further = out.beyond_slots;
  std::string slot = prefix + std::string(suffix_length, '0');
  for (std::size_t number = 0; number < slot_count && !look_further; ++number) {
    number_slot(slot, number);
    look_further = system::remove_if_stray(out.place, slot);
  }
  if (!look_further) {
    return;
  }
  for (const std::string& name : system::names_starting_with(out.place, prefix)) {
    if (is_temporary_of(name, prefix)) {
      system::remove_if_stray(out.place, name);
    }
  }
}

}  // namespace

void abandon_outputs_in_handler() {
  for (Output& out : outputs) {
    if (out.mode == Mode::none) {
      continue;
    }
    if (const int error = abandon(out); error != 0) {
      system::write_in_handler(standard_error, out.left_message, error);
    }
    out.mode = Mode::none;
  }
}

OutputOpening open_output(OutputRole role, const char* name, const std::vector<FileInfo>& inputs,
                          const OutputOptions& options) {
  const system::SignalsHeld held;
  Output& out = output_of(role);
  const auto start_over = [&] {
    forget(out);
    out.sync = options.sync;
    out.temporary_left = options.temporary_left;
  };
  start_over();
  if (const auto fd = reached_descriptor(name)) {
    // Another process's, through its /proc folder: no file of this run's.
    return *fd >= 0 ? open_descriptor(out, role, *fd, inputs) : failed(out, role, ENXIO);
  }
  for (std::size_t tries = 0; tries < most_tries; ++tries) {
    if (auto opening = open_once(out, role, name, inputs, held)) {
      return std::move(*opening);
    }
    start_over();
  }
  return failed(out, role, EAGAIN);
}

CommitOutcome commit_outputs() {
  system::SignalsHeld held;
  CommitOutcome outcome;
  const auto fail = [&](CommitFailure failure, OutputRole role, int error) {
    outcome.failure = failure;
    outcome.failed = role;
    outcome.error = error;
    // The records' failure leaves the map's old file too: the two belong
    // together.
    for (const OutputRole each : roles) {
      if (each == role || role == OutputRole::records) {
        abandon_into(output_of(each), each, outcome.left);
      }
      forget(output_of(each));
    }
    return outcome;
  };

  // Every output closed, and named where it has no name, before any takes
  // the output's name.
  for (const OutputRole role : roles) {
    Output& out = output_of(role);
    int error = 0;
    if (out.mode != Mode::none) {
      if (const CommitFailure failure = close_for_commit(out, error);
          failure != CommitFailure::none) {
        return fail(failure, role, error);
      }
    }
  }

  // A signal that came before the first rename ends the run with the old
  // outputs; from here on one waits for the end of the run, whose status then
  // says that the new output is in place.
  held.release();
  held.hold_again();
  held.keep_to_the_end();
  for (const OutputRole role : roles) {
    Output& out = output_of(role);
    if (out.mode != Mode::temporary) {
      continue;
    }
    if (const int error = seam::rename_temporary(out.place, out.temporary, out.file); error != 0) {
      return fail(CommitFailure::write, role, error);
    }
    out.mode = Mode::none;  // the output's own now: nothing to abandon
    out.committed = true;
    if (const int error = out.sync ? system::flush_folder(out.place) : 0; error != 0) {
      return fail(CommitFailure::sync, role, error);
    }
  }
  for (Output& out : outputs) {
    if (out.committed) {
      remove_stray_temporaries(out);
    }
    forget(out);
  }
  return outcome;
}

std::vector<LeftBehind> discard_outputs() {
  const system::SignalsHeld held;
  std::vector<LeftBehind> left;
  for (const OutputRole role : roles) {
    abandon_into(output_of(role), role, left);
  }
  return left;
}

}  // namespace mkload
