// The built mkload against a table of whole runs: arguments, standard input
// and the files before, then standard output, standard error, the exit status
// and every file after, compared exactly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "process.h"
#include "srec_reader.h"

namespace fs = std::filesystem;

namespace {

// A file's content, "-> target" for a symbolic link, "<dir>" for a folder,
// sparse(size) for a large file that holds no data.
using Files = std::map<std::string, std::string>;

// Large enough for an image past every limit, yet neither written nor read:
// the file is all hole, so it costs no disk and no time.
std::string sparse(std::uint64_t size) { return "<sparse " + std::to_string(size) + " bytes>"; }

constexpr std::uint64_t sparse_at_least = std::uint64_t{64} << 20;

bool is_sparse_notation(const std::string& content) { return content.rfind("<sparse ", 0) == 0; }

std::uint64_t sparse_size(const std::string& content) {
  return std::stoull(content.substr(std::string("<sparse ").size()));
}

// Only large files that lack most of their blocks count as sparse, so that a
// file system keeping small files in odd ways shows them with their content.
bool is_sparse_file(const fs::path& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    return false;
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  return size >= sparse_at_least && static_cast<std::uint64_t>(status.st_blocks) * 512 < size;
}

const std::string version = "mkload - version ($Id: mkload,v 4.6 1997/02/21 20:42:41 kwr Rel $)\n";
const std::string usage =
    "mkload - generate Motorola S records\n"
    "usage: mkload -v <input-file> <output-file>\n"
    "\t-vV = verbose, print more information than usual\n"
    "\t-oO<number> = place object at this offset in the output file\n"
    "If input and output files are not\n"
    "specified, then stdin and stdout are used\n";
const std::string banner = "mkload - generate Motorola S Records [V1.2]\n\n";
const std::string s9 = "S9030000FC\n";

const std::string hello = "Hello";
const std::string hello_at_0 = "S20900000048656C6C6F02\n" + s9;
const std::string hello_at_1000 = "S20900100048656C6C6FF2\n" + s9;
const std::string three_bytes = "\x01\x02\x03";
const std::string three_bytes_at_0 = "S207000000010203F2\n" + s9;

// A fresh folder per case, removed afterwards.
struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "mkload-e2e-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
};

void make_files(const fs::path& folder, const Files& files) {
  for (const auto& [name, content] : files) {
    const fs::path path = folder / name;
    if (content == "<dir>") {
      fs::create_directories(path);
    } else if (content.rfind("-> ", 0) == 0) {
      fs::create_symlink(content.substr(3), path);
    } else if (is_sparse_notation(content)) {
      write_file(path.string(), "");
      fs::resize_file(path, sparse_size(content));
      if (!is_sparse_file(path)) {
        throw std::runtime_error("the temporary folder holds no sparse files");
      }
    } else {
      write_file(path.string(), content);
    }
  }
}

Files snapshot(const fs::path& folder) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink()) {
      files[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      files[name] = "<dir>";
    } else if (is_sparse_file(entry.path())) {
      files[name] = sparse(fs::file_size(entry.path()));
    } else {
      files[name] = read_file(entry.path().string());
    }
  }
  return files;
}

// Each row of a table: its name; the arguments, standard input and files
// before; the standard output, standard error, exit status and files after;
// then how it runs, where that differs, and what Files cannot say.
struct Case {
  std::string name;
  std::vector<std::string> args;
  std::string stdin_data;
  Files before;
  std::string out;
  std::string err;
  int status;
  Files after;
  Conditions when = {};
  std::function<void(const fs::path&)> setup = nullptr;
};

Launch program_in(const std::string& program, const fs::path& folder,
                  std::vector<std::string> args) {
  Launch launch;
  launch.program = program;
  launch.args = std::move(args);
  launch.directory = folder.string();
  return launch;
}

// A cross-built mkload starts through its emulator: MKLOAD_LAUNCHER holds the
// emulator's words, each followed by a comma, or nothing.
Launch mkload_in(const fs::path& folder, std::vector<std::string> args) {
  std::vector<std::string> command = {MKLOAD_LAUNCHER MKLOAD_BINARY};
  const std::string program = command.front();
  command.erase(command.begin());
  command.insert(command.end(), args.begin(), args.end());
  return program_in(program, folder, std::move(command));
}

void run_case(const Case& c) {
  SCOPED_TRACE(c.name);
  Folder folder;
  make_files(folder.path, c.before);
  if (c.setup) {
    c.setup(folder.path);
  }
  Launch launch = mkload_in(folder.path, c.args);
  launch.stdin_data = c.stdin_data;
  launch.when = c.when;
  const Outcome outcome = run_process(launch);
  EXPECT_EQ(outcome.out, c.out);
  EXPECT_EQ(outcome.err, c.err);
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(snapshot(folder.path), c.after);
}

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    run_case(c);
  }
}

TEST(EndToEnd, CommandLine) {
  // clang-format off
  run_cases({
      {"no arguments: standard input to standard output",
       {}, three_bytes, {},
       three_bytes_at_0, "", 0, {}},
      {"a lone minus is ignored",
       {"-"}, hello, {},
       hello_at_0, "", 0, {}},
      {"-v prints the version line, banner and offset message",
       {"-v"}, hello, {},
       version + banner + "...placing object at offset 00000000\n" + hello_at_0, "", 0, {}},
      {"-V acts as -v, -vv prints the version twice",
       {"-Vv"}, "", {},
       version + version + banner + "...placing object at offset 00000000\n" + s9, "", 0, {}},
      {"-va and -i are accepted",
       {"-va", "-I"}, hello, {},
       version + banner + "...placing object at offset 00000000\n" + hello_at_0, "", 0, {}},
      {"-vo1000 sets verbose and the offset",
       {"-vo1000"}, hello, {},
       version + banner + "...placing object at offset 00001000\n" + hello_at_1000, "", 0, {}},
      {"-o100v: the v belongs to the number's tail",
       {"-o100v"}, "", {},
       s9, "", 0, {}},
      {"-ov keeps the offset and is not verbose",
       {"-o1000", "-ov"}, hello, {},
       hello_at_1000, "", 0, {}},
      {"-o 1000 takes 1000 as the input name",
       {"-o", "1000"}, "", {{"1000", hello}},
       hello_at_0, "", 0, {{"1000", hello}}},
      {"-o-1 with an empty input writes only S9",
       {"-o-1"}, "", {},
       s9, "", 0, {}},
      {"-x prints the usage",
       {"-x", "in", "out"}, "", {{"in", hello}},
       usage, "", 0, {{"in", hello}}},
      {"-vx prints the version, then the usage",
       {"-vx"}, "", {},
       version + usage, "", 0, {}},
      {"-v -x prints the version, then the usage",
       {"-v", "-x"}, "", {},
       version + usage, "", 0, {}},
      {"-x -v prints only the usage",
       {"-x", "-v"}, "", {},
       usage, "", 0, {}},
      {"-- prints the usage",
       {"--"}, "", {},
       usage, "", 0, {}},
      {"-? prints the usage",
       {"-?"}, "", {},
       usage, "", 0, {}},
      {"a third name is refused before any file is touched",
       {"in", "out", "third"}, "", {{"in", hello}, {"out", "keep"}},
       "", "ERROR, too many files supplied\n", 1, {{"in", hello}, {"out", "keep"}}},
      {"three names and -x: the third name wins",
       {"in", "out", "third", "-x"}, "", {},
       "", "ERROR, too many files supplied\n", 1, {}},
      {"-x before the third name: the usage wins",
       {"in", "out", "-x", "third"}, "", {},
       usage, "", 0, {}},
      {"options after the names act as before them",
       {"in", "out", "-v"}, "", {{"in", hello}},
       version + banner + "...input file is in\n...output file is out\n" + "...placing object at offset 00000000\n", "", 0, {{"in", hello}, {"out", hello_at_0}}},
  });
  // clang-format on
}

TEST(EndToEnd, FilesAndMessages) {
  const std::string binary("\x00\x0A\x0D\x1A\xFF", 5);
  // clang-format off
  run_cases({
      {"named input and output",
       {"in", "out"}, "", {{"in", hello}},
       "", "", 0, {{"in", hello}, {"out", hello_at_0}}},
      {"an existing output is replaced",
       {"in", "out"}, "", {{"in", hello}, {"out", std::string(5000, 'x')}},
       "", "", 0, {{"in", hello}, {"out", hello_at_0}}},
      {"every byte value passes unchanged",
       {"in"}, "", {{"in", binary}},
       "S209000000000A0D1AFFC6\n" + s9, "", 0, {{"in", binary}}},
      {"verbose with named files",
       {"-vo1000", "in", "out"}, "", {{"in", hello}},
       version + banner + "...input file is in\n...output file is out\n" + "...placing object at offset 00001000\n", "", 0, {{"in", hello}, {"out", hello_at_1000}}},
      {"verbose to standard output: messages ahead of the records",
       {"-v", "in"}, "", {{"in", hello}},
       version + banner + "...input file is in\n...placing object at offset 00000000\n" + hello_at_0, "", 0, {{"in", hello}}},
      {"a missing input leaves the output alone",
       {"missing", "out"}, "", {{"out", "keep"}},
       "", "ERROR, failed to open input file missing\n", 1, {{"out", "keep"}}},
      {"a missing input, verbose",
       {"-v", "missing", "out"}, "", {},
       version + banner + "...input file is missing\n", "ERROR, failed to open input file missing\n", 1, {}},
      {"an empty name is a file name that cannot be opened",
       {""}, "", {},
       "", "ERROR, failed to open input file \n", 1, {}},
      {"an output that cannot be opened",
       {"in", "nowhere/out"}, "", {{"in", hello}},
       "", "ERROR, failed to open output file nowhere/out\n", 1, {{"in", hello}}},
      {"an output that cannot be opened, verbose",
       {"-v", "in", "nowhere/out"}, "", {{"in", hello}},
       version + banner + "...input file is in\n...output file is nowhere/out\n", "ERROR, failed to open output file nowhere/out\n", 1, {{"in", hello}}},
  });
  // clang-format on
}

TEST(EndToEnd, SameFileIsRefused) {
  const auto hard_link = [](const fs::path& folder) {
    fs::create_hard_link(folder / "in", folder / "hard");
  };
  // clang-format off
  run_cases({
      {"the same name",
       {"in", "in"}, "", {{"in", hello}},
       "", "ERROR, input and output are the same file in\n", 1, {{"in", hello}}},
      {"another spelling",
       {"in", "./sub/../in"}, "", {{"in", hello}, {"sub", "<dir>"}},
       "", "ERROR, input and output are the same file ./sub/../in\n", 1, {{"in", hello}, {"sub", "<dir>"}}},
      {"a symbolic link",
       {"in", "link"}, "", {{"in", hello}, {"link", "-> in"}},
       "", "ERROR, input and output are the same file link\n", 1, {{"in", hello}, {"link", "-> in"}}},
      {"a hard link",
       {"hard", "in"}, "", {{"in", hello}},
       "", "ERROR, input and output are the same file in\n", 1, {{"in", hello}, {"hard", hello}},
       {}, hard_link},
  });
  // clang-format on
}

TEST(EndToEnd, FailuresAreReportedAndLeaveNoHalfWrittenFile) {
  // Twice the text a pipe holds, so the writer is still busy when the reader
  // leaves. Its records are easy to write out by hand: "A" is 41.
  const std::string big(50000, 'A');
  std::string a_record_of_data;
  for (int i = 0; i < 25; ++i) {
    a_record_of_data += "41";
  }
  const std::string first_100_bytes =
      ("S21D000000" + a_record_of_data + "89\n" + "S21D000019" + a_record_of_data).substr(0, 100);
  constexpr int killed_by_sigpipe = 128 + SIGPIPE;
  // clang-format off
  run_cases({
      {"a folder as the output",
       {"in", "sub"}, "", {{"in", hello}, {"sub", "<dir>"}},
       "", "ERROR, failed to open output file sub\n", 1, {{"in", hello}, {"sub", "<dir>"}}},
      {"a device as the output is written, not emptied or removed",
       {"in", "/dev/null"}, "", {{"in", hello}},
       "", "", 0, {{"in", hello}}},
      {"a reader that leaves early ends the run by SIGPIPE",
       {"big"}, "", {{"big", big}},
       first_100_bytes, "", killed_by_sigpipe, {{"big", big}},
       {.stdout_kind = StdoutKind::reader_leaves}},
      {"a reader that leaves early, SIGPIPE ignored: a failed write",
       {"big"}, "", {{"big", big}},
       first_100_bytes, "ERROR, failed to write standard output\n", 1, {{"big", big}},
       {.stdout_kind = StdoutKind::reader_leaves, .ignore_sigpipe = true}},
      {"a file size limit stops the writes: the half-written output is removed",
       {"big", "out"}, "", {{"big", big}, {"out", "old"}},
       "", "ERROR, failed to write output file out\n", 1, {{"big", big}},
       {.file_size_limit = 1000}},
      {"a directory as the input",
       {"sub", "out"}, "", {{"sub", "<dir>"}, {"out", "keep"}},
       "", "ERROR, failed to read input file sub\n", 1, {{"sub", "<dir>"}, {"out", "keep"}}},
      {"a full device as the output",
       {"in", "/dev/full"}, "", {{"in", hello}},
       "", "ERROR, failed to write output file /dev/full\n", 1, {{"in", hello}}},
      {"a full device as standard output",
       {"in"}, "", {{"in", hello}},
       "", "ERROR, failed to write standard output\n", 1, {{"in", hello}},
       {.stdout_kind = StdoutKind::dev_full}},
      {"a closed standard output",
       {}, hello, {},
       "", "ERROR, failed to write standard output\n", 1, {},
       {.stdout_kind = StdoutKind::closed}},
      {"verbose messages to a closed standard output",
       {"-v", "in", "out"}, "", {{"in", hello}},
       "", "ERROR, failed to write standard output\n", 1, {{"in", hello}},
       {.stdout_kind = StdoutKind::closed}},
      {"usage to a closed standard output",
       {"-x"}, "", {},
       "", "ERROR, failed to write standard output\n", 1, {},
       {.stdout_kind = StdoutKind::closed}},
      {"a closed standard input",
       {}, "", {},
       "", "ERROR, failed to read standard input\n", 1, {},
       {.stdin_kind = StdinKind::closed}},
  });
  // clang-format on
}

TEST(EndToEnd, AddressesPast24Bits) {
  const std::string two = "\xAA\xBB";
  const std::string twenty_six(26, '\x11');
  const std::string four_gib = sparse(std::uint64_t{1} << 32);
  // Cut to 32 bits this size would look like a 30-byte file that fits.
  const std::string past_32_bits = sparse((std::uint64_t{1} << 32) + 30);
  const std::string does_not_fit_at_0 = "ERROR, address 01000009 does not fit in an S2 record\n";
  // clang-format off
  run_cases({
      {"a 4 GiB file is refused at once and creates no output",
       {"big", "out"}, "", {{"big", four_gib}},
       "", does_not_fit_at_0, 1, {{"big", four_gib}}},
      {"a 4 GiB file is refused at once and leaves the output as it was",
       {"big", "out"}, "", {{"big", four_gib}, {"out", "keep"}},
       "", does_not_fit_at_0, 1, {{"big", four_gib}, {"out", "keep"}}},
      {"a file size past 32 bits is not cut to its low bits",
       {"big"}, "", {{"big", past_32_bits}},
       "", does_not_fit_at_0, 1, {{"big", past_32_bits}}},
      {"a record at FFFFFF carries bytes past it",
       {"-oFFFFFF", "in"}, "", {{"in", two}},
       "S206FFFFFFAABB97\n" + s9, "", 0, {{"in", two}}},
      {"an empty input fits at any offset",
       {"-oFFFFFFFF", "in", "out"}, "", {{"in", ""}},
       "", "", 0, {{"in", ""}, {"out", s9}}},
      {"a file past the limit is refused before the output is touched",
       {"-oFFFFFF", "in", "out"}, "", {{"in", twenty_six}, {"out", "keep"}},
       "", "ERROR, address 01000018 does not fit in an S2 record\n", 1, {{"in", twenty_six}, {"out", "keep"}}},
      {"an offset past the limit",
       {"-o1000000", "in", "out"}, "", {{"in", two}},
       "", "ERROR, address 01000000 does not fit in an S2 record\n", 1, {{"in", two}}},
      {"a pipe past the limit through /dev/stdin removes the output",
       {"-oFFFFFF", "/dev/stdin", "out"}, twenty_six, {{"out", "old"}},
       "", "ERROR, address 01000018 does not fit in an S2 record\n", 1, {},
       {.stdin_kind = StdinKind::trickle}},
      {"a pipe past the limit to standard output keeps what was written",
       {"-oFFFFFF"}, twenty_six, {},
       "S21DFFFFFF111111111111111111111111111111111111111111111111113C\n", "ERROR, address 01000018 does not fit in an S2 record\n", 1, {},
       {.stdin_kind = StdinKind::trickle}},
  });
  // clang-format on
}

std::string random_image(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::string image(length, '\0');
  for (char& c : image) {
    c = static_cast<char>(random());
  }
  return image;
}

std::vector<std::uint8_t> as_bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(EndToEnd, PipeHandingOverAFewBytesAtATimeGivesTheSameRecords) {
  const std::string image = random_image(1000, 3);
  Folder folder;
  write_file((folder.path / "in").string(), image);
  const Launch from_file = mkload_in(folder.path, {"-o1000", "in"});
  Launch from_pipe = mkload_in(folder.path, {"-o1000"});
  from_pipe.stdin_data = image;
  from_pipe.when.stdin_kind = StdinKind::trickle;
  const Outcome file_outcome = run_process(from_file);
  const Outcome pipe_outcome = run_process(from_pipe);
  EXPECT_EQ(pipe_outcome.status, 0);
  EXPECT_EQ(pipe_outcome.out, file_outcome.out);
  EXPECT_TRUE(is_conversion_of(pipe_outcome.out, as_bytes(image), 0x1000));
}

TEST(EndToEnd, TheLargestImageAtOffsetZeroFitsAndOneMoreByteDoesNot) {
  constexpr std::size_t largest = 16777225;  // its last record starts at FFFFF0
  const std::string image = random_image(largest + 1, 4);
  Folder folder;
  const std::string fits = (folder.path / "fits.bin").string();
  const std::string too_big = (folder.path / "too_big.bin").string();
  write_file(fits, image.substr(0, largest));
  write_file(too_big, image);

  const Outcome converted = run_process(mkload_in(folder.path, {"fits.bin", "fits.s"}));
  EXPECT_EQ(converted.status, 0);
  EXPECT_EQ(converted.err, "");
  const std::string text = read_file((folder.path / "fits.s").string());
  const std::string last_lines = text.substr(text.size() - (63 + s9.size()));
  EXPECT_EQ(last_lines.substr(0, 10), "S21DFFFFF0");
  EXPECT_EQ(last_lines.substr(63), s9);
  EXPECT_TRUE(is_conversion_of(text, as_bytes(image.substr(0, largest)), 0));

  const Outcome refused = run_process(mkload_in(folder.path, {"too_big.bin", "too_big.s"}));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "ERROR, address 01000009 does not fit in an S2 record\n");
  EXPECT_FALSE(fs::exists(folder.path / "too_big.s"));
}

TEST(EndToEnd, ObjcopyReadsTheOutputBackToTheInput) {
  const std::string image = random_image(100000, 5);
  Folder folder;
  write_file((folder.path / "in.bin").string(), image);
  const Outcome converted = run_process(mkload_in(folder.path, {"-o2000", "in.bin", "out.s"}));
  ASSERT_EQ(converted.status, 0) << converted.err;
  const Outcome read_back = run_process(program_in(
      "/usr/bin/objcopy", folder.path, {"-I", "srec", "-O", "binary", "out.s", "back.bin"}));
  ASSERT_EQ(read_back.status, 0) << read_back.err;
  EXPECT_TRUE(read_file((folder.path / "back.bin").string()) == image);
}

}  // namespace
