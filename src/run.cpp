#include "run.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messages.h"
#include "options.h"
#include "platform.h"
#include "record_format.h"
#include "record_writer.h"
#include "regions.h"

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
// lines or the memory map beside a named output.
bool writes_standard_output(const Settings& settings) {
  return records_go_to_standard_output(settings) || settings.verbose ||
         settings.map == MapDestination::messages;
}

// The images of the run: the main input (a name, or standard input) at the
// offset, then every added file at its address.
std::vector<Image> images_of(const Settings& settings) {
  std::vector<Image> images;
  images.reserve(1 + settings.added.size());
  Image main_input;
  main_input.name = settings.input_name;
  main_input.address = settings.object_offset;
  main_input.fd = settings.input_name == nullptr ? standard_input : -1;
  images.push_back(main_input);
  for (const AddedImage& added : settings.added) {
    Image image;
    image.name = added.name.c_str();
    image.address = added.address;
    image.added = true;
    images.push_back(image);
  }
  return images;
}

// Standard output appended to an input (mkload f >> f) or opened on it
// (mkload f 1<>f) would feed the conversion its own records or overwrite the
// image being read.
std::optional<std::string> standard_output_is(const Image& image,
                                              const std::optional<FileInfo>& info) {
  if (!info) {
    return std::nullopt;
  }
  const auto output = file_info(standard_output);
  if (!output || !same_file(*info, *output)) {
    return std::nullopt;
  }
  return image.name == nullptr ? std::string(messages::standard_streams_same_file)
                               : messages::same_file(image.name);
}

// Before anything is written: by name, as the inputs will be opened.
std::optional<std::string> check_standard_output(const Settings& settings) {
  if (!writes_standard_output(settings)) {
    return std::nullopt;
  }
  for (const Image& image : images_of(settings)) {
    const auto info = image.name != nullptr ? file_info(image.name) : file_info(standard_input);
    if (auto error = standard_output_is(image, info)) {
      return error;
    }
  }
  return std::nullopt;
}

// The files of one run.
struct Files {
  Files(const Settings& run_settings, const Messages& run_messages)
      : settings(run_settings), say(run_messages) {
    layout.shape = run_settings.shape;
    layout.images = images_of(run_settings);
    layout.fills = run_settings.fills;
    layout.checksums = run_settings.checksums;
    infos.resize(layout.images.size());
  }

  const Settings& settings;
  const Messages& say;
  Layout layout;
  std::vector<FileInfo> infos;  // each image's file as it was opened
  int output_fd = standard_output;
  int map_fd = -1;
  bool outputs_opened = false;

  ~Files() { close_inputs(); }
  Files(const Files&) = delete;
  Files& operator=(const Files&) = delete;

  void close_inputs() {
    for (Image& image : layout.images) {
      if (image.name != nullptr && image.fd >= 0) {
        (void)close_file(image.fd);
        image.fd = -1;
      }
    }
  }
};

// The one place where a problem of the regions becomes its message.
std::string problem_message(const Files& files, const RegionProblem& problem) {
  const AddressWidth width = files.settings.shape.address_width;
  using Kind = RegionProblem::Kind;
  switch (problem.kind) {
    case Kind::image_passes_limit:
      return messages::object_passes_address(problem.address, width);
    case Kind::images_overlap:
      return messages::images_overlap(problem.address);
    case Kind::fill_passes_limit:
      return messages::fill_passes_address(problem.address, width);
    case Kind::checksum_no_data:
      return messages::checksum_without_data(files.settings.checksums[problem.index].text);
    case Kind::checksum_gap:
      return messages::checksum_gap(problem.range.first, problem.range.last, problem.address);
    case Kind::checksum_overlap:
      return messages::checksum_overlaps(problem.address);
    case Kind::checksum_passes_limit:
      return messages::checksum_passes_address(problem.address, width);
    case Kind::checksum_end_passes_limit:
      return messages::checksum_at_end_passes_address(width);
    case Kind::checksum_before_its_data:
      return messages::checksum_before_its_data(problem.address,
                                                files.layout.images[problem.image].name);
    case Kind::too_many_records:
      return std::string(messages::too_many_records);
  }
  return std::string(messages::too_many_records);
}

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

std::optional<std::string> open_input_file(Files& files, std::size_t index) {
  const Settings& settings = files.settings;
  Image& image = files.layout.images[index];
  if (image.name != nullptr) {
    const std::string message = image.added ? messages::adding_input_file(image.name, image.address)
                                            : messages::input_file_is(image.name);
    if (settings.verbose && !files.say.say(message)) {
      return files.say.failure();
    }
    if (is_the_output_fifo(image.name, settings.output_name)) {
      return messages::same_file(settings.output_name);
    }
    image.fd = open_input(image.name);
    if (image.fd < 0) {
      return messages::failed_to_open_input(image.name, last_error());
    }
  }
  const auto info = file_info(image.fd);
  if (!info) {
    return messages::failed_to_read(image.name, last_error());
  }
  FileInfo& opened = files.infos[index];
  opened = *info;
  // A directory opens on some systems but can never be read as bytes.
  if (opened.directory) {
    return messages::failed_to_read(image.name, EISDIR);
  }
  // The name may have come to mean another file since it was checked.
  if (writes_standard_output(settings)) {
    if (auto error = standard_output_is(image, opened)) {
      return error;
    }
  }
  image.size_known = opened.regular;
  image.size = opened.regular ? opened.remaining : 0;
  image.position = opened.regular ? opened.size - opened.remaining : 0;
  return std::nullopt;
}

// Opens every input, and checks before any output exists that each can be
// read and that the regions their known lengths make can be written.
// Returns an error message or nothing.
std::optional<std::string> open_and_check_inputs(Files& files) {
  for (std::size_t i = 0; i < files.layout.images.size(); ++i) {
    if (auto error = open_input_file(files, i)) {
      return error;
    }
  }
  if (const auto problem = plan_regions(files.layout).problem) {
    return problem_message(files, *problem);
  }
  return std::nullopt;
}

// What the platform could not clean up, one message for each file left.
std::string left_behind(const std::vector<LeftBehind>& left) {
  std::string text;
  for (const LeftBehind& file : left) {
    text += messages::failed_to_remove_temporary(file.temporary, file.error);
  }
  return text;
}

// Opens the named output of `role`, to be committed with the run.
std::optional<std::string> open_named(Files& files, OutputRole role, const char* name, int& fd) {
  OutputOptions options;
  options.sync = files.settings.sync;
  options.temporary_left = messages::failed_to_remove_temporary_head;
  files.outputs_opened = true;
  const OutputOpening opening = open_output(role, name, files.infos, options);
  if (opening.same_as_input) {
    return messages::same_file(name);
  }
  if (opening.fd < 0) {
    return messages::failed_to_open_output(name, opening.error) + left_behind(opening.left);
  }
  fd = opening.fd;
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
  return open_named(files, OutputRole::records, name, files.output_fd);
}

// The map and the records each take their name at the commit: under one
// name, the map would replace the records.
bool map_is_output(const Settings& settings) {
  if (settings.output_name == nullptr) {
    return false;
  }
  if (std::string_view(settings.map_name) == settings.output_name) {
    return true;
  }
  const auto map = file_info(settings.map_name);
  const auto output = file_info(settings.output_name);
  return map && output && same_file(*map, *output);
}

std::optional<std::string> open_map_file(Files& files) {
  const Settings& settings = files.settings;
  if (settings.map != MapDestination::file) {
    return std::nullopt;
  }
  const char* name = settings.map_name;
  if (map_is_output(settings)) {
    return messages::map_is_output(name);
  }
  return open_named(files, OutputRole::map, name, files.map_fd);
}

std::optional<std::string> convert(Files& files, Plan& written) {
  const Settings& settings = files.settings;
  WriteOutcome outcome = write_records(files.layout, files.output_fd);
  const Image& image = files.layout.images[outcome.image];
  switch (outcome.failure) {
    case WriteFailure::none:
      written = std::move(outcome.plan);
      return std::nullopt;
    case WriteFailure::read_input:
      return messages::failed_to_read(image.name, outcome.error);
    case WriteFailure::write_output:
      return messages::failed_to_write(settings.output_name, outcome.error);
    case WriteFailure::input_changed:
      return messages::input_changed(image.name);
    case WriteFailure::problem:
      return problem_message(files, outcome.problem);
  }
  return std::nullopt;
}

// A regular input whose size or time changed while it was read gave a torn
// image, whatever the bytes read say.
std::optional<std::string> check_inputs_unchanged(const Files& files) {
  for (std::size_t i = 0; i < files.layout.images.size(); ++i) {
    if (!files.infos[i].regular) {
      continue;
    }
    const auto now = file_info(files.layout.images[i].fd);
    if (!now || changed_between(files.infos[i], *now)) {
      return messages::input_changed(files.layout.images[i].name);
    }
  }
  return std::nullopt;
}

// The memory map of the regions written.
std::string memory_map(const Files& files, const Plan& plan) {
  const Layout& layout = files.layout;
  std::string map;
  for (const Region& region : plan.regions) {
    std::string what;
    switch (region.kind) {
      case Region::Kind::image:
        what = messages::map_image(layout.images[region.source].name);
        break;
      case Region::Kind::fill:
        what = messages::map_fill(layout.fills[region.source].pattern);
        break;
      case Region::Kind::checksum: {
        const ChecksumSetting& setting = layout.checksums[region.source];
        const PlacedChecksum& placed = plan.checksums[region.source];
        what = messages::map_checksum(setting.algorithm, setting.order,
                                      static_cast<std::uint32_t>(placed.first),
                                      static_cast<std::uint32_t>(placed.last.value_or(0)));
        break;
      }
    }
    map += messages::map_line(region.first, region.size, what);
  }
  return map;
}

std::optional<std::string> write_map(const Files& files, const Plan& plan) {
  const Settings& settings = files.settings;
  switch (settings.map) {
    case MapDestination::none:
      return std::nullopt;
    case MapDestination::messages:
      if (!files.say.say(memory_map(files, plan))) {
        return files.say.failure();
      }
      return std::nullopt;
    case MapDestination::file:
      if (!write_message(files.map_fd, memory_map(files, plan))) {
        return messages::failed_to_write(settings.map_name, last_error());
      }
      return std::nullopt;
  }
  return std::nullopt;
}

int convert_files(const Settings& settings, const Messages& say) {
  Files files{settings, say};
  Plan written;
  auto error = open_and_check_inputs(files);
  if (!error) {
    error = open_named_output(files);
  }
  if (!error) {
    error = open_map_file(files);
  }
  if (!error && settings.verbose && settings.shape.format == RecordFormat::ihex &&
      !say.say(messages::writing_intel_hex)) {
    error = say.failure();
  }
  if (!error && settings.verbose && !say.say(messages::placing_object_at(settings.object_offset))) {
    error = say.failure();
  }
  if (!error) {
    error = convert(files, written);
  }
  if (!error) {
    error = check_inputs_unchanged(files);
  }
  files.close_inputs();
  if (!error) {
    error = write_map(files, written);
  }
  if (!error && files.outputs_opened) {
    files.outputs_opened = false;
    const CommitOutcome commit = commit_outputs();
    if (commit.failure != CommitFailure::none) {
      const char* name =
          commit.failed == OutputRole::map ? settings.map_name : settings.output_name;
      // A map that fails after the records took their name leaves them there.
      error =
          (commit.failure == CommitFailure::sync ? messages::failed_to_sync(name, commit.error)
                                                 : messages::failed_to_write(name, commit.error)) +
          left_behind(commit.left);
    }
  }
  if (!error) {
    return status_success;
  }
  if (files.outputs_opened) {
    *error += left_behind(discard_outputs());
  }
  return fail(*error);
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
  Settings settings = walk.settings;
  const bool converting = walk.outcome == WalkOutcome::run;
  // Any name of standard output is standard output, as - is: the records go
  // there and the messages do not.
  if (converting && settings.output_name != nullptr &&
      reached_descriptor(settings.output_name) == standard_output) {
    settings.output_name = nullptr;
  }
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
