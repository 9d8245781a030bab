#include "run.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "images.h"
#include "messages.h"
#include "options.h"
#include "platform.h"
#include "record_format.h"
#include "record_writer.h"

namespace mkload {

namespace {

constexpr int status_success = 0;
constexpr int status_failure = 1;

int fail(std::string_view message) {
  (void)write_message(standard_error, message);
  return status_failure;
}

// Where the messages of a run go. When the records go to standard output,
// the verbose lines go to standard error, so that the records stay clean.
struct Messages {
  int fd = standard_output;

  bool say(std::string_view text) const { return write_message(fd, text); }

  // What to report when they cannot be written: on standard error, a
  // failure to write there could not be reported anyway.
  std::string failure() const {
    const int error = last_error();
    return fd == standard_output ? messages::failed_to_write(nullptr, error) : std::string();
  }
};

bool records_go_to_standard_output(const Settings& settings) {
  return settings.output_name == nullptr;
}

// Whether this run writes anything to standard output: records, or verbose
// lines beside a named output.
bool writes_standard_output(const Settings& settings) {
  return records_go_to_standard_output(settings) || settings.verbose;
}

// One image's input: the main input (a name, or standard input) at the
// offset, or an added file at its address.
struct Input {
  const char* name = nullptr;  // absent: standard input
  std::uint32_t address = 0;
  bool added = false;
  int fd = standard_input;
  bool opened = false;
  FileInfo info;
};

std::vector<Input> inputs_of(const Settings& settings) {
  std::vector<Input> inputs;
  inputs.reserve(1 + settings.added.size());
  Input main_input;
  main_input.name = settings.input_name;
  main_input.address = settings.object_offset;
  inputs.push_back(main_input);
  for (const AddedImage& added : settings.added) {
    Input input;
    input.name = added.name.c_str();
    input.address = added.address;
    input.added = true;
    inputs.push_back(input);
  }
  return inputs;
}

// Standard output appended to an input (mkload f >> f) or opened on it
// (mkload f 1<>f) would feed the conversion its own records or overwrite the
// image being read.
std::optional<std::string> standard_output_is(const Input& input,
                                              const std::optional<FileInfo>& info) {
  if (!info) {
    return std::nullopt;
  }
  const auto output = file_info(standard_output);
  if (!output || !same_file(*info, *output)) {
    return std::nullopt;
  }
  return input.name == nullptr ? std::string(messages::standard_streams_same_file)
                               : messages::same_file(input.name);
}

// Before anything is written: by name, as the inputs will be opened.
std::optional<std::string> check_standard_output(const Settings& settings) {
  if (!writes_standard_output(settings)) {
    return std::nullopt;
  }
  for (const Input& input : inputs_of(settings)) {
    const auto info = input.name != nullptr ? file_info(input.name) : file_info(standard_input);
    if (auto error = standard_output_is(input, info)) {
      return error;
    }
  }
  return std::nullopt;
}

// The files of one run.
struct Files {
  Files(const Settings& run_settings, const Messages& run_messages)
      : settings(run_settings), say(run_messages), inputs(inputs_of(run_settings)) {}

  const Settings& settings;
  const Messages& say;
  std::vector<Input> inputs;
  int output_fd = standard_output;
  bool output_opened = false;

  ~Files() { close_inputs(); }
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  void close_inputs() {
    for (Input& input : inputs) {
      if (input.opened) {
        (void)close_file(input.fd);
        input.opened = false;
      }
    }
  }
};

// Opening a FIFO to read waits for a writer; when the output is that FIFO,
// the writer would be this run, so it would wait for ever.
bool is_the_output_fifo(const char* input_name, const char* output_name) {
  if (output_name == nullptr) {
    return false;
  }
  const auto input = file_info(input_name);
  if (!input || !input->fifo) {
    return false;
  }
  const auto output = file_info(output_name);
  return output && same_file(*input, *output);
}

std::optional<std::string> open_input_file(Files& files, Input& input) {
  const Settings& settings = files.settings;
  if (input.name != nullptr) {
    const std::string message = input.added ? messages::adding_input_file(input.name, input.address)
                                            : messages::input_file_is(input.name);
    if (settings.verbose && !files.say.say(message)) {
      return files.say.failure();
    }
    if (is_the_output_fifo(input.name, settings.output_name)) {
      return messages::same_file(settings.output_name);
    }
    input.fd = open_input(input.name);
    if (input.fd < 0) {
      return messages::failed_to_open_input(input.name, last_error());
    }
    input.opened = true;
  }
  const auto info = file_info(input.fd);
  if (!info) {
    return messages::failed_to_read(input.name, last_error());
  }
  input.info = *info;
  // A directory opens on some systems but can never be read as bytes.
  if (input.info.directory) {
    return messages::failed_to_read(input.name, EISDIR);
  }
  // The name may have come to mean another file since it was checked.
  if (writes_standard_output(settings)) {
    if (auto error = standard_output_is(input, input.info)) {
      return error;
    }
  }
  return std::nullopt;
}

std::vector<ImagePlacement> placements_of(const std::vector<Input>& inputs) {
  std::vector<ImagePlacement> placements(inputs.size());
  std::transform(inputs.begin(), inputs.end(), placements.begin(), [](const Input& input) {
    return ImagePlacement{input.address, input.info.regular, input.info.remaining};
  });
  return placements;
}

// Opens every input, and checks before any output exists that each can be
// read and that their records will fit. Returns an error message or nothing.
std::optional<std::string> open_and_check_inputs(Files& files) {
  for (Input& input : files.inputs) {
    if (auto error = open_input_file(files, input)) {
      return error;
    }
  }
  const RecordShape& shape = files.settings.shape;
  const auto problem = check_images(shape, placements_of(files.inputs));
  if (!problem) {
    return std::nullopt;
  }
  switch (problem->kind) {
    case ImageProblem::Kind::passes_limit:
      return messages::object_passes_address(problem->address, shape.address_width);
    case ImageProblem::Kind::overlap:
      return messages::images_overlap(problem->address);
    case ImageProblem::Kind::too_many_records:
      return std::string(messages::too_many_records);
  }
  return std::nullopt;
}

std::optional<std::string> open_named_output(Files& files) {
  const char* name = files.settings.output_name;
  if (name == nullptr) {
    return std::nullopt;
  }
  if (files.settings.verbose && !files.say.say(messages::output_file_is(name))) {
    return files.say.failure();
  }
  std::vector<FileInfo> infos(files.inputs.size());
  std::transform(files.inputs.begin(), files.inputs.end(), infos.begin(),
                 [](const Input& input) { return input.info; });
  const OutputOpening opening =
      open_output(name, infos, messages::failed_to_remove_output_head(name));
  if (opening.same_as_input) {
    return messages::same_file(name);
  }
  if (opening.fd < 0) {
    return messages::failed_to_open_output(name, opening.error);
  }
  files.output_fd = opening.fd;
  files.output_opened = true;
  return std::nullopt;
}

std::optional<std::string> convert(const Files& files) {
  const Settings& settings = files.settings;
  const std::vector<Input>& inputs = files.inputs;
  std::vector<ImagePlacement> placements = placements_of(inputs);
  const std::vector<std::size_t> order = address_order(placements);
  std::vector<Image> images;
  images.reserve(order.size());
  for (const std::size_t index : order) {
    const Input& input = inputs[index];
    images.push_back({input.fd, input.address, input.info.regular, input.info.remaining});
  }

  const WriteOutcome outcome = write_records(settings.shape, images, files.output_fd);
  const Input& input = inputs[order[outcome.image]];
  switch (outcome.failure) {
    case WriteFailure::none:
      return std::nullopt;
    case WriteFailure::read_input:
      return messages::failed_to_read(input.name, outcome.error);
    case WriteFailure::write_output:
      return messages::failed_to_write(settings.output_name, outcome.error);
    case WriteFailure::passes_limit:
      return messages::object_passes_address(input.address, settings.shape.address_width);
    case WriteFailure::overlap:
      return messages::images_overlap(images[outcome.image + 1].address);
    case WriteFailure::input_changed:
      return messages::input_changed(input.name);
    case WriteFailure::too_many_records:
      return std::string(messages::too_many_records);
  }
  return std::nullopt;
}

// A regular input whose size or time changed while it was read gave a torn
// image, whatever the bytes read say.
std::optional<std::string> check_inputs_unchanged(const Files& files) {
  for (const Input& input : files.inputs) {
    if (!input.info.regular) {
      continue;
    }
    const auto now = file_info(input.fd);
    if (!now || changed_between(input.info, *now)) {
      return messages::input_changed(input.name);
    }
  }
  return std::nullopt;
}

int convert_files(const Settings& settings, const Messages& say) {
  Files files{settings, say};
  auto error = open_and_check_inputs(files);
  if (!error) {
    error = open_named_output(files);
  }
  if (!error && settings.verbose && settings.shape.format == RecordFormat::ihex &&
      !say.say(messages::writing_intel_hex)) {
    error = say.failure();
  }
  if (!error && settings.verbose && !say.say(messages::placing_object_at(settings.object_offset))) {
    error = say.failure();
  }
  if (!error) {
    error = convert(files);
  }
  if (!error) {
    error = check_inputs_unchanged(files);
  }
  files.close_inputs();
  if (!error && files.output_opened) {
    files.output_opened = false;
    if (const int commit_error = commit_output(); commit_error != 0) {
      error = messages::failed_to_write(settings.output_name, commit_error);
    }
  }
  if (!error) {
    return status_success;
  }
  const int status = fail(*error);
  if (files.output_opened) {
    if (const int removal_error = discard_output(); removal_error != 0) {
      (void)fail(messages::failed_to_remove_output(settings.output_name, removal_error));
    }
  }
  return status;
}

// The ends of a run that the command line decides alone.
int end_before_converting(const ArgumentWalk& walk) {
  const Messages standard_out{standard_output};
  const auto printed = [&](std::string_view text) {
    return standard_out.say(text) ? status_success : fail(standard_out.failure());
  };
  switch (walk.outcome) {
    case WalkOutcome::help:
      return printed(messages::help_text());
    case WalkOutcome::version:
      return printed(messages::program_version());
    case WalkOutcome::problem:
      // The hint goes with every mistake of the command line, on standard
      // error: standard output may be the very file the records were meant
      // for.
      return fail(messages::command_line_problem(walk.problem) + std::string(messages::try_help));
    case WalkOutcome::run:
      break;
  }
  return status_success;
}

}  // namespace

int run(int argc, const char* const* argv) {
  prepare_standard_streams();
  ignore_file_size_signal();
  handle_termination_signals();

  const ArgumentWalk walk = walk_arguments(argc, argv);
  const Settings& settings = walk.settings;
  const bool converting = walk.outcome == WalkOutcome::run;
  if (converting) {
    if (const auto error = check_standard_output(settings)) {
      return fail(*error);
    }
  }

  // A run that ends here prints its version lines where it always did.
  const Messages say{converting && records_go_to_standard_output(settings) ? standard_error
                                                                           : standard_output};
  for (int line = 0; line < walk.version_lines; ++line) {
    if (!say.say(messages::version_line)) {
      return fail(say.failure());
    }
  }
  if (!converting) {
    return end_before_converting(walk);
  }

  if (settings.verbose && !say.say(messages::banner)) {
    return fail(say.failure());
  }
  return convert_files(settings, say);
}

}  // namespace mkload
