#include "run.h"

#include <optional>
#include <string>
#include <string_view>

#include "messages.h"
#include "options.h"
#include "platform.h"
#include "record_format.h"
#include "record_writer.h"

namespace mkload {

namespace {

constexpr int status_success = 0;
constexpr int status_failure = 1;

// The files of one run.
struct Files {
  explicit Files(const Settings& run_settings) : settings(run_settings) {}

  const Settings& settings;
  int input_fd = standard_input;
  int output_fd = standard_output;
  FileInfo input_info;
};

bool say(std::string_view text) { return write_all(standard_output, text.data(), text.size()); }

int fail(const std::string& message) {
  (void)write_all(standard_error, message.data(), message.size());
  return status_failure;
}

// Records or verbose messages go to standard output in this run.
bool writes_standard_output(const Settings& settings) {
  return settings.verbose() || settings.output_name == nullptr;
}

// Standard output appended to the input (mkload f >> f) or opened on it
// (mkload f 1<>f) would feed the conversion its own records or overwrite the
// image being read.
std::optional<std::string> standard_output_is_input(const Settings& settings,
                                                    const std::optional<FileInfo>& input) {
  if (!writes_standard_output(settings) || !input) {
    return std::nullopt;
  }
  const auto output = file_info(standard_output);
  if (!output || !same_file(*input, *output)) {
    return std::nullopt;
  }
  return settings.input_name == nullptr ? std::string(messages::standard_streams_same_file)
                                        : messages::same_file(settings.input_name);
}

// Before anything is written: by name, as the input will be opened.
std::optional<std::string> check_standard_output(const Settings& settings) {
  const char* name = settings.input_name;
  return standard_output_is_input(settings,
                                  name != nullptr ? file_info(name) : file_info(standard_input));
}

// Opens the input, and checks before any output exists that it can be read
// and that its records will fit. Returns an error message or nothing.
std::optional<std::string> open_and_check_input(Files& files) {
  const char* name = files.settings.input_name;
  if (name != nullptr) {
    if (files.settings.verbose() && !say(messages::input_file_is(name))) {
      return messages::failed_to_write(nullptr);
    }
    files.input_fd = open_input(name);
    if (files.input_fd < 0) {
      return messages::failed_to_open_input(name);
    }
  }
  const auto info = file_info(files.input_fd);
  if (!info) {
    return messages::failed_to_read(name);
  }
  files.input_info = *info;
  // A directory opens on some systems but can never be read as bytes.
  if (files.input_info.directory) {
    return messages::failed_to_read(name);
  }
  // The name may have come to mean another file since it was checked.
  if (auto error = standard_output_is_input(files.settings, files.input_info)) {
    return error;
  }
  if (files.input_info.regular &&
      object_passes_address_space(files.settings.object_offset, files.input_info.remaining)) {
    return messages::object_passes_address_space(files.settings.object_offset);
  }
  return std::nullopt;
}

// Opens the output, refuses it if it is the input, makes it removable and
// empties it, with the termination signals held throughout: a signal meets
// either the file as it was or one that it removes.
std::optional<std::string> open_and_check_output(Files& files) {
  const char* name = files.settings.output_name;
  files.output_fd = open_output(name);
  if (files.output_fd < 0) {
    return messages::failed_to_open_output(name);
  }
  const auto info = file_info(files.output_fd);
  if (!info) {
    return messages::failed_to_write(name);
  }
  // Emptying the output would destroy the input, whatever path named it.
  if (same_file(*info, files.input_info)) {
    return messages::same_file(name);
  }
  if (info->regular) {
    if (!make_output_removable(name, files.output_fd, *info,
                               messages::failed_to_remove_output(name))) {
      return messages::failed_to_open_output(name);
    }
    if (!empty_file(files.output_fd)) {
      return messages::failed_to_write(name);
    }
  }
  return std::nullopt;
}

std::optional<std::string> open_named_output(Files& files) {
  const char* name = files.settings.output_name;
  if (name == nullptr) {
    return std::nullopt;
  }
  if (files.settings.verbose() && !say(messages::output_file_is(name))) {
    return messages::failed_to_write(nullptr);
  }
  hold_termination_signals();
  auto error = open_and_check_output(files);
  release_termination_signals();
  return error;
}

std::optional<std::string> convert(const Files& files) {
  const Settings& settings = files.settings;
  switch (
      write_records(settings.object_offset, files.input_fd, files.output_fd, settings.verbose())) {
    case WriteFailure::none:
      return std::nullopt;
    case WriteFailure::read_input:
      return messages::failed_to_read(settings.input_name);
    case WriteFailure::write_output:
      return messages::failed_to_write(settings.output_name);
    case WriteFailure::write_messages:
      return messages::failed_to_write(nullptr);
    case WriteFailure::passes_address_space:
      return messages::object_passes_address_space(settings.object_offset);
  }
  return std::nullopt;
}

// Closes what was opened, input first. The close of the output is where a
// file system may report that buffered data never made it.
std::optional<std::string> close_files(Files& files) {
  if (files.input_fd >= 0 && files.input_fd != standard_input) {
    (void)close_file(files.input_fd);
  }
  files.input_fd = standard_input;
  const bool output_opened = files.output_fd >= 0 && files.output_fd != standard_output;
  const bool closed = !output_opened || close_file(files.output_fd);
  files.output_fd = standard_output;
  if (!closed) {
    return messages::failed_to_write(files.settings.output_name);
  }
  return std::nullopt;
}

int convert_files(const Settings& settings) {
  Files files{settings};
  auto error = open_and_check_input(files);
  if (!error) {
    error = open_named_output(files);
  }
  if (!error) {
    error = convert(files);
  }
  if (!error) {
    error = close_files(files);
  }
  if (!error) {
    keep_output();
    return status_success;
  }
  (void)close_files(files);
  const bool removed = discard_output();
  const int status = fail(*error);
  if (!removed) {
    (void)fail(messages::failed_to_remove_output(settings.output_name));
  }
  return status;
}

}  // namespace

int run(int argc, const char* const* argv) {
  prepare_standard_streams();
  ignore_file_size_signal();
  handle_termination_signals();

  const ArgumentWalk walk = walk_arguments(argc, argv);
  if (walk.outcome == WalkOutcome::run) {
    if (const auto error = check_standard_output(walk.settings)) {
      return fail(*error);
    }
  }
  for (int line = 0; line < walk.version_lines; ++line) {
    if (!say(messages::version_line)) {
      return fail(messages::failed_to_write(nullptr));
    }
  }

  switch (walk.outcome) {
    case WalkOutcome::help:
      return say(messages::usage_text) ? status_success : fail(messages::failed_to_write(nullptr));
    case WalkOutcome::version:
      return status_success;
    case WalkOutcome::unknown_option:
      // The usage text shows what was meant; the status tells a script that
      // nothing was converted.
      if (!say(messages::usage_text)) {
        (void)fail(messages::failed_to_write(nullptr));
      }
      return fail(messages::unknown_option(walk.unknown_option));
    case WalkOutcome::invalid_offset:
      return fail(messages::invalid_offset(walk.invalid_offset));
    case WalkOutcome::too_many_files:
      return fail(std::string(messages::too_many_files));
    case WalkOutcome::run:
      break;
  }

  if (walk.settings.verbose() && !say(messages::banner)) {
    return fail(messages::failed_to_write(nullptr));
  }
  return convert_files(walk.settings);
}

}  // namespace mkload
