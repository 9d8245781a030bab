// The built mkload against a table of whole runs: arguments, standard input
// and the files before, then standard output, standard error, the exit status
// and every file after, compared exactly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "expected_records.h"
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
  ~Folder() {
    // A case may leave a folder that its files cannot be removed from.
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
      if (entry.is_directory() && !entry.is_symlink()) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
      }
    }
    fs::remove_all(path);
  }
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
  // What the files cannot say, checked after them.
  std::function<void(const fs::path&)> check = nullptr;
};

Launch program_in(const std::string& program, const fs::path& folder,
                  std::vector<std::string> args) {
  Launch launch;
  launch.program = program;
  launch.args = std::move(args);
  launch.directory = folder.string();
  return launch;
}

// The emulator's words that start a cross-built mkload, none for a native one
// (MKLOAD_LAUNCHER holds them, each followed by a comma).
const std::vector<std::string> launcher = {MKLOAD_LAUNCHER};

Launch mkload_in(const fs::path& folder, std::vector<std::string> args,
                 const std::string& binary = MKLOAD_BINARY) {
  if (launcher.empty()) {
    return program_in(binary, folder, std::move(args));
  }
  std::vector<std::string> words(launcher.begin() + 1, launcher.end());
  words.emplace_back(binary);
  words.insert(words.end(), args.begin(), args.end());
  return program_in(launcher.front(), folder, std::move(words));
}

// qemu-user reports on standard error when a signal that dumps core ends the
// program it runs ("qemu: uncaught target signal 3 (Quit) - core dumped",
// even with no core file written): a line of the emulator's, not mkload's.
// The exit status still tells which signal it was.
std::string printed_by_mkload(const std::string& err) {
  static const std::regex emulator_report(
      "qemu: uncaught target signal [0-9]+ \\([^)\n]*\\) - core dumped\n$");
  return launcher.empty() ? err : std::regex_replace(err, emulator_report, "");
}

// A copy of mkload that anybody may run, in a folder of its own: the user
// nobody cannot reach the build folder of a checkout that others may not
// enter, such as one in a 0700 home folder or in a `mktemp -d` folder.
struct ProgramForAnybody {
  Folder folder;
  std::string path;
  ProgramForAnybody() : path((folder.path / "mkload").string()) {
    const fs::perms anybody_runs = fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec;
    fs::permissions(folder.path, anybody_runs);
    fs::copy_file(MKLOAD_BINARY, path);
    fs::permissions(path, anybody_runs);
  }
};

void run_case(const Case& c) {
  SCOPED_TRACE(c.name);
  Folder folder;
  make_files(folder.path, c.before);
  if (c.setup) {
    c.setup(folder.path);
  }
  std::optional<ProgramForAnybody> for_nobody;
  if (c.when.as_nobody && geteuid() == 0) {
    for_nobody.emplace();
    std::vector<std::string> programs = {for_nobody->path};
    if (!launcher.empty()) {
      programs.push_back(launcher.front());
    }
    const std::string why = why_nobody_cannot_run(programs, folder.path.string());
    if (!why.empty()) {
      GTEST_SKIP() << "\"" << c.name << "\" runs mkload as the user nobody, but " << why;
    }
  }
  Launch launch = for_nobody ? mkload_in(folder.path, c.args, for_nobody->path)
                             : mkload_in(folder.path, c.args);
  launch.stdin_data = c.stdin_data;
  launch.when = c.when;
  const Outcome outcome = run_process(launch);
  EXPECT_EQ(outcome.out, c.out);
  EXPECT_EQ(printed_by_mkload(outcome.err), c.err);
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(snapshot(folder.path), c.after);
  if (c.check) {
    c.check(folder.path);
  }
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
      {"-o followed by nothing keeps the offset",
       {"-o1000", "-o"}, hello, {},
       hello_at_1000, "", 0, {}},
      {"-o followed by white space keeps the offset",
       {"-o1000", "-o \t"}, hello, {},
       hello_at_1000, "", 0, {}},
      {"an offset with white space around, a plus and a prefix",
       {"-o +0x1000 "}, hello, {},
       hello_at_1000, "", 0, {}},
      {"-o 1000 takes 1000 as the input name",
       {"-o", "1000"}, "", {{"1000", hello}},
       hello_at_0, "", 0, {{"1000", hello}}},
      {"-o-1 is no offset",
       {"-o-1"}, "", {},
       "", "ERROR, invalid offset -1\n", 1, {}},
      {"-h prints the usage",
       {"-h", "in", "out"}, "", {{"in", hello}},
       usage, "", 0, {{"in", hello}}},
      {"-H prints the usage",
       {"-H"}, "", {},
       usage, "", 0, {}},
      {"-? prints the usage",
       {"-?"}, "", {},
       usage, "", 0, {}},
      {"--help prints the usage",
       {"--help", "in", "out"}, "", {},
       usage, "", 0, {}},
      {"-vh prints the version, then the usage",
       {"-vh"}, "", {},
       version + usage, "", 0, {}},
      {"--version prints the version line and ends the run",
       {"--version", "in", "out"}, "", {{"in", hello}},
       version, "", 0, {{"in", hello}}},
      {"-v --version prints the version line twice",
       {"-v", "--version"}, "", {},
       version + version, "", 0, {}},
      {"an unknown letter prints the usage and fails, touching no file",
       {"-q", "in", "out"}, "", {{"in", hello}},
       usage, "ERROR, unknown option q\n", 1, {{"in", hello}}},
      {"a long option that does not exist",
       {"--offset=8000", "in", "out"}, "", {{"in", hello}},
       usage, "ERROR, unknown option -\n", 1, {{"in", hello}}},
      {"a minus before the number",
       {"-0x8000", "in", "out"}, "", {{"in", hello}},
       usage, "ERROR, unknown option 0\n", 1, {{"in", hello}}},
      {"a control character is shown escaped",
       {"-\x01"}, "", {},
       usage, "ERROR, unknown option \\x01\n", 1, {}},
      {"a byte above 127 is shown escaped",
       {"-v\xD6"}, "", {},
       version + usage, "ERROR, unknown option \\xD6\n", 1, {}},
      {"-v -x prints the version, then the usage",
       {"-v", "-x"}, "", {},
       version + usage, "ERROR, unknown option x\n", 1, {}},
      {"-x -v prints only the usage",
       {"-x", "-v"}, "", {},
       usage, "ERROR, unknown option x\n", 1, {}},
      {"a third name is refused before any file is touched",
       {"in", "out", "third"}, "", {{"in", hello}, {"out", "keep"}},
       "", "ERROR, too many files supplied\n", 1, {{"in", hello}, {"out", "keep"}}},
      {"three names and -x: the third name wins",
       {"in", "out", "third", "-x"}, "", {},
       "", "ERROR, too many files supplied\n", 1, {}},
      {"-x before the third name: the unknown option wins",
       {"in", "out", "-x", "third"}, "", {},
       usage, "ERROR, unknown option x\n", 1, {}},
      {"options after the names act as before them",
       {"in", "out", "-v"}, "", {{"in", hello}},
       version + banner + "...input file is in\n...output file is out\n" + "...placing object at offset 00000000\n", "", 0, {{"in", hello}, {"out", hello_at_0}}},
  });
  // clang-format on
}

// Each of these would once have placed the image at 0, 0x32, 0x1, 0x8000 or
// 0x8000 and reported success.
TEST(EndToEnd, AnOffsetThatIsNoNumberStopsTheRun) {
  std::vector<Case> cases;
  for (const std::string text :
       {"=8000", "32K", "0x1_0000", "100008000", "8000v", "0x", "-1", "v", " 1 2"}) {
    cases.push_back({"-o" + text,
                     {"-v", "in", "-o" + text, "out", "-v"},
                     "",
                     {{"in", hello}},
                     version,
                     "ERROR, invalid offset " + text + "\n",
                     1,
                     {{"in", hello}}});
  }
  run_cases(cases);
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
      {"help to a closed standard output",
       {"-h"}, "", {},
       "", "ERROR, failed to write standard output\n", 1, {},
       {.stdout_kind = StdoutKind::closed}},
      {"an unknown option with a closed standard output",
       {"-x"}, "", {},
       "", "ERROR, failed to write standard output\nERROR, unknown option x\n", 1, {},
       {.stdout_kind = StdoutKind::closed}},
      {"a closed standard input",
       {}, "", {},
       "", "ERROR, failed to read standard input\n", 1, {},
       {.stdin_kind = StdinKind::closed}},
  });
  // clang-format on
}

// The bytes 00 to FF placed at FFFFFF00, the last 256 addresses there are.
std::string counting_bytes(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<char>(i);
  }
  return bytes;
}
const std::string s7 = "S70500000000FA\n";
const std::string records_to_the_end(last_256_records);
// The first ten of them: the 257th byte passes the end in the eleventh.
const std::string last_250_records = records_to_the_end.substr(0, 10 * 65);

TEST(EndToEnd, AddressesPast24And32Bits) {
  const std::string two = "\xAA\xBB";
  const std::string fifty = counting_bytes(50);
  const std::string all_256 = counting_bytes(256);
  const std::string all_257 = counting_bytes(257);
  // Cut to 32 bits these sizes would look like files that fit.
  const std::string past_32_bits = sparse((std::uint64_t{1} << 32) + 30);
  const std::string four_gib = sparse(std::uint64_t{1} << 32);
  const std::string passes_at_0 = "ERROR, object at offset 00000000 passes address FFFFFFFF\n";
  const std::string passes_at_top = "ERROR, object at offset FFFFFF00 passes address FFFFFFFF\n";
  // clang-format off
  run_cases({
      {"a record at FFFFFF is S2 and carries bytes past it",
       {"-oFFFFFF", "in"}, "", {{"in", two}},
       "S206FFFFFFAABB97\n" + s9, "", 0, {{"in", two}}},
      {"S2 up to FFFFFF, S3 from 1000000, then S7",
       {"-oFFFFE7", "in"}, "", {{"in", fifty}},
       "S21DFFFFE7000102030405060708090A0B0C0D0E0F101112131415161718D1\n"
       "S31E01000000191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F303143\n" + s7, "", 0, {{"in", fifty}}},
      {"an offset of 1000000 gives S3 records",
       {"-o01000000", "in", "out"}, "", {{"in", two}},
       "", "", 0, {{"in", two}, {"out", "S30701000000AABB92\n" + s7}}},
      {"an empty input gives S9 at any offset",
       {"-oFFFFFFFF", "in", "out"}, "", {{"in", ""}},
       "", "", 0, {{"in", ""}, {"out", s9}}},
      {"256 bytes at FFFFFF00 reach the last address",
       {"-oFFFFFF00", "in"}, "", {{"in", all_256}},
       records_to_the_end + s7, "", 0, {{"in", all_256}}},
      {"256 bytes at FFFFFF00 from a pipe",
       {"-oFFFFFF00"}, all_256, {},
       records_to_the_end + s7, "", 0, {},
       {.stdin_kind = StdinKind::trickle}},
      {"257 bytes at FFFFFF00 are refused before the output is touched",
       {"-oFFFFFF00", "in", "out"}, "", {{"in", all_257}, {"out", "keep"}},
       "", passes_at_top, 1, {{"in", all_257}, {"out", "keep"}}},
      {"257 bytes at FFFFFF00 from a pipe through /dev/stdin: the output is removed",
       {"-oFFFFFF00", "/dev/stdin", "out"}, all_257, {{"out", "old"}},
       "", passes_at_top, 1, {},
       {.stdin_kind = StdinKind::trickle}},
      {"257 bytes at FFFFFF00 from a pipe to standard output keep what was written",
       {"-oFFFFFF00"}, all_257, {},
       last_250_records, passes_at_top, 1, {},
       {.stdin_kind = StdinKind::trickle}},
      {"a file past 4 GiB is refused at once and creates no output",
       {"big", "out"}, "", {{"big", past_32_bits}},
       "", passes_at_0, 1, {{"big", past_32_bits}}},
      {"a 4 GiB file one byte up is refused at once and leaves the output as it was",
       {"-o1", "big", "out"}, "", {{"big", four_gib}, {"out", "keep"}},
       "", "ERROR, object at offset 00000001 passes address FFFFFFFF\n", 1, {{"big", four_gib}, {"out", "keep"}}},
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

// Runs as the user nobody (see Conditions::as_nobody) need the case's
// folder to be theirs.
void give_to_nobody(const fs::path& folder) {
  if (geteuid() != 0) {
    return;
  }
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    ASSERT_EQ(lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
}

bool is_empty_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && fs::file_size(path, error) == 0;
}

// Sends `signal_number` once the run has created or emptied `output`.
std::function<void(pid_t, const std::string&)> signal_once_emptied(int signal_number,
                                                                   const std::string& output) {
  return [=](pid_t child, const std::string& folder) {
    EXPECT_TRUE(wait_until([&] { return is_empty_file(fs::path(folder) / output); }));
    kill(child, signal_number);
  };
}

TEST(EndToEnd, ASignalRemovesTheOutputAndEndsTheRunAsItWould) {
  const std::string image = random_image(2000, 6);
  std::vector<Case> cases;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    cases.push_back(
        {std::string("signal ") + strsignal(signal_number),
         {"/dev/stdin", "out"},
         image,
         {{"out", "old"}},
         "",
         "",
         128 + signal_number,
         {},
         {.stdin_kind = StdinKind::trickle, .midway = signal_once_emptied(signal_number, "out")}});
  }
  // Named through a link, the file it leads to goes and the link stays.
  cases.push_back(
      {"through a symbolic link",
       {"/dev/stdin", "link"},
       image,
       {{"target", "old"}, {"link", "-> target"}},
       "",
       "",
       128 + SIGINT,
       {{"link", "-> target"}},
       {.stdin_kind = StdinKind::trickle, .midway = signal_once_emptied(SIGINT, "target")}});
  // A hard link to it is not left holding part of a conversion: the signal
  // comes once the first block of records is in the file.
  const std::string two_blocks = random_image(2 * 102400, 8);
  cases.push_back(
      {"a hard link to the output keeps nothing",
       {"/dev/stdin", "out"},
       two_blocks,
       {{"out", "old"}},
       "",
       "",
       128 + SIGTERM,
       {{"hard", ""}},
       {.stdin_kind = StdinKind::trickle,
        .trickle_piece = 4096,
        .midway =
            [](pid_t child, const std::string& folder) {
              EXPECT_TRUE(wait_until([&] { return fs::file_size(fs::path(folder) / "out") > 0; }));
              kill(child, SIGTERM);
            }},
       [](const fs::path& folder) { fs::create_hard_link(folder / "out", folder / "hard"); }});
  run_cases(cases);
}

TEST(EndToEnd, AReaderThatLeavesDuringAVerboseMessageLeavesNoOutput) {
  // mkload -v in out | head -n 1: the offset message, written after the
  // output was emptied, meets a pipe whose reader has gone.
  const std::string before_offset_message =
      version + banner + "...input file is in\n...output file is out\n";
  // clang-format off
  run_cases({
      {"SIGPIPE at the offset message",
       {"-v", "in", "out"}, "", {{"in", hello}, {"out", "old"}},
       "", "", 128 + SIGPIPE, {{"in", hello}},
       {.stdout_kind = StdoutKind::stalled_pipe, .reader_bytes = before_offset_message.size(),
        .reader_leaves_when = [](const std::string& folder) { return is_empty_file(fs::path(folder) / "out"); }}},
      {"SIGPIPE ignored: a failed write, and the output removed",
       {"-v", "in", "out"}, "", {{"in", hello}, {"out", "old"}},
       "", "ERROR, failed to write standard output\n", 1, {{"in", hello}},
       {.stdout_kind = StdoutKind::stalled_pipe, .reader_bytes = before_offset_message.size(),
        .ignore_sigpipe = true,
        .reader_leaves_when = [](const std::string& folder) { return is_empty_file(fs::path(folder) / "out"); }}},
  });
  // clang-format on
}

TEST(EndToEnd, StandardOutputThatIsTheInputIsRefused) {
  const std::string converted_f = "S20900000048656C6C6F02\n" + s9;
  const Conditions append_to_f = {.stdout_kind = StdoutKind::folder_file,
                                  .stdout_file = "f",
                                  .stdout_flags = O_WRONLY | O_APPEND};
  // clang-format off
  run_cases({
      {"mkload f >> f",
       {"f"}, "", {{"f", hello}},
       "", "ERROR, input and output are the same file f\n", 1, {{"f", hello}},
       append_to_f},
      {"mkload < f >> f",
       {}, "", {{"f", hello}},
       "", "ERROR, standard input and standard output are the same file\n", 1, {{"f", hello}},
       {.stdin_file = "f", .stdout_kind = StdoutKind::folder_file, .stdout_file = "f",
        .stdout_flags = O_WRONLY | O_APPEND}},
      {"mkload f 1<>f",
       {"f"}, "", {{"f", hello}},
       "", "ERROR, input and output are the same file f\n", 1, {{"f", hello}},
       {.stdout_kind = StdoutKind::folder_file, .stdout_file = "f", .stdout_flags = O_RDWR}},
      {"mkload f 1<>link: another name for it",
       {"link"}, "", {{"f", hello}, {"link", "-> f"}},
       "", "ERROR, input and output are the same file link\n", 1, {{"f", hello}, {"link", "-> f"}},
       {.stdout_kind = StdoutKind::folder_file, .stdout_file = "f", .stdout_flags = O_RDWR}},
      {"verbose messages would go into the input: nothing is opened",
       {"-v", "f", "out"}, "", {{"f", hello}},
       "", "ERROR, input and output are the same file f\n", 1, {{"f", hello}},
       append_to_f},
      {"with a named output and no messages, standard output is not used",
       {"f", "out"}, "", {{"f", hello}},
       "", "", 0, {{"f", hello}, {"out", converted_f}},
       append_to_f},
      {"a device is the same as no other file",
       {"/dev/null", "/dev/null"}, "", {},
       "", "", 0, {}},
  });
  // clang-format on
}

TEST(EndToEnd, AClosedStandardStreamNamedByPathFailsToOpen) {
  // clang-format off
  run_cases({
      {"a closed standard input named as /dev/stdin",
       {"/dev/stdin", "out"}, "", {{"out", "keep"}},
       "", "ERROR, failed to open input file /dev/stdin\n", 1, {{"out", "keep"}},
       {.stdin_kind = StdinKind::closed}},
      {"a closed standard output named as /dev/stdout",
       {"in", "/dev/stdout"}, "", {{"in", hello}},
       "", "ERROR, failed to open output file /dev/stdout\n", 1, {{"in", hello}},
       {.stdout_kind = StdoutKind::closed}},
      {"a closed standard input does not stop a named input",
       {"in", "out"}, "", {{"in", hello}},
       "", "", 0, {{"in", hello}, {"out", hello_at_0}},
       {.stdin_kind = StdinKind::closed}},
      {"a closed standard output does not stop a named output",
       {"in", "out"}, "", {{"in", hello}},
       "", "", 0, {{"in", hello}, {"out", hello_at_0}},
       {.stdout_kind = StdoutKind::closed}},
  });
  // clang-format on
}

TEST(EndToEnd, FailuresLeaveNothingConvertedBehind) {
  const std::string hello_output = hello_at_0;  // 34 bytes
  const std::string up_to_banner = version;
  const std::string up_to_offset_message =
      version + banner + "...input file is in\n...output file is out\n";
  const std::string all_257 = counting_bytes(257);
  const std::string passes = "ERROR, object at offset FFFFFF00 passes address FFFFFFFF\n";
  // clang-format off
  run_cases({
      {"a file size limit one byte short of the output",
       {"in", "out"}, "", {{"in", hello}},
       "", "ERROR, failed to write output file out\n", 1, {{"in", hello}},
       {.file_size_limit = hello_output.size() - 1}},
      {"the output in full under a file size limit of its size",
       {"in", "out"}, "", {{"in", hello}},
       "", "", 0, {{"in", hello}, {"out", hello_output}},
       {.file_size_limit = hello_output.size()}},
      {"standard output fails exactly at the banner",
       {"-v", "in", "out"}, "", {{"in", hello}},
       up_to_banner, "ERROR, failed to write standard output\n", 1, {{"in", hello}},
       {.file_size_limit = up_to_banner.size()}},
      {"standard output fails exactly at the offset message",
       {"-v", "in", "out"}, "", {{"in", hello}, {"out", "old"}},
       up_to_offset_message, "ERROR, failed to write standard output\n", 1, {{"in", hello}},
       {.file_size_limit = up_to_offset_message.size()}},
      {"through a symbolic link: the file it leads to goes, the link stays",
       {"-oFFFFFF00", "/dev/stdin", "link"}, all_257, {{"target", "old"}, {"link", "-> target"}},
       "", passes, 1, {{"link", "-> target"}},
       {.stdin_kind = StdinKind::trickle}},
      {"a file the link comes to lead to during the run stays",
       {"-oFFFFFF00", "/dev/stdin", "link"}, all_257,
       {{"target", "old"}, {"other", "precious"}, {"link", "-> target"}},
       "", passes, 1, {{"other", "precious"}, {"link", "-> other"}},
       {.stdin_kind = StdinKind::trickle,
        .midway = [](pid_t, const std::string& folder) {
          const fs::path path(folder);
          EXPECT_TRUE(wait_until([&] { return is_empty_file(path / "target"); }));
          fs::remove(path / "link");
          fs::create_symlink("other", path / "link");
        }}},
      {"an output that cannot be removed is said so, after the error",
       {"in", "ro/out"}, "", {{"in", hello}, {"ro", "<dir>"}, {"ro/out", "old"}},
       "", "ERROR, failed to write output file ro/out\nERROR, failed to remove output file ro/out\n", 1,
       {{"in", hello}, {"ro", "<dir>"}, {"ro/out", ""}},
       {.file_size_limit = hello_output.size() - 1, .as_nobody = true},
       [](const fs::path& folder) {
         give_to_nobody(folder);
         fs::permissions(folder / "ro" / "out", fs::perms::all & ~fs::perms::others_exec & ~fs::perms::group_exec & ~fs::perms::owner_exec);
         fs::permissions(folder / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
       }},
  });
  // clang-format on
}

TEST(EndToEnd, NewOutputFilesGetTheUsualMode) {
  const auto mode_is = [](fs::perms expected) {
    return [expected](const fs::path& folder) {
      EXPECT_EQ(fs::status(folder / "out").permissions(), expected);
    };
  };
  using fs::perms;
  // clang-format off
  run_cases({
      {"0666 less a umask of 022",
       {"in", "out"}, "", {{"in", hello}},
       "", "", 0, {{"in", hello}, {"out", hello_at_0}},
       {.umask = 022}, nullptr,
       mode_is(perms::owner_read | perms::owner_write | perms::group_read | perms::others_read)},
      {"0666 less a umask of 027",
       {"in", "out"}, "", {{"in", hello}},
       "", "", 0, {{"in", hello}, {"out", hello_at_0}},
       {.umask = 027}, nullptr,
       mode_is(perms::owner_read | perms::owner_write | perms::group_read)},
      {"an existing output keeps its mode",
       {"in", "out"}, "", {{"in", hello}, {"out", "old"}},
       "", "", 0, {{"in", hello}, {"out", hello_at_0}},
       {.umask = 0},
       [](const fs::path& folder) { fs::permissions(folder / "out", fs::perms::owner_read | fs::perms::owner_write); },
       mode_is(perms::owner_read | perms::owner_write)},
  });
  // clang-format on
}

TEST(EndToEnd, StandardInputAlreadyReadInPartConvertsTheRest) {
  const std::string junk(100, '\x5A');
  const std::string all_256 = counting_bytes(256);
  // clang-format off
  run_cases({
      {"only the rest is converted",
       {}, junk + hello, {},
       hello_at_0, "", 0, {},
       {.stdin_already_read = junk.size()}},
      {"only the rest counts toward the end of the address space",
       {"-oFFFFFF00"}, junk + all_256, {},
       records_to_the_end + s7, "", 0, {},
       {.stdin_already_read = junk.size()}},
  });
  // clang-format on
}

// Names of a few hundred characters reach every message whole.
TEST(EndToEnd, LongNamesInEveryMessage) {
  const std::string folder = std::string(200, 'd');
  const std::string in = folder + "/" + std::string(150, 'i');
  const std::string out = folder + "/" + std::string(150, 'o');
  const std::string missing = folder + "/" + std::string(150, 'm');
  const std::string sub = folder + "/" + std::string(150, 's');
  const std::string nowhere = missing + "/out";
  const Files files = {{folder, "<dir>"}, {in, hello}};
  // clang-format off
  run_cases({
      {"verbose messages",
       {"-v", in, out}, "", files,
       version + banner + "...input file is " + in + "\n...output file is " + out + "\n...placing object at offset 00000000\n", "", 0,
       {{folder, "<dir>"}, {in, hello}, {out, hello_at_0}}},
      {"an input that cannot be opened",
       {missing, out}, "", files,
       "", "ERROR, failed to open input file " + missing + "\n", 1, files},
      {"an output that cannot be opened",
       {in, nowhere}, "", files,
       "", "ERROR, failed to open output file " + nowhere + "\n", 1, files},
      {"the same file",
       {in, in}, "", files,
       "", "ERROR, input and output are the same file " + in + "\n", 1, files},
      {"an input that cannot be read",
       {sub, out}, "", {{folder, "<dir>"}, {sub, "<dir>"}},
       "", "ERROR, failed to read input file " + sub + "\n", 1, {{folder, "<dir>"}, {sub, "<dir>"}}},
      {"an output that cannot be written",
       {in, out}, "", files,
       "", "ERROR, failed to write output file " + out + "\n", 1, files,
       {.file_size_limit = 10}},
  });
  // clang-format on
}

// A blocked write that a stop and a resume cut short goes on from where it
// stopped.
TEST(EndToEnd, WritesCutShortGoOnWithTheRightBytes) {
  const std::string image = random_image(600000, 7);
  Folder folder;
  write_file((folder.path / "in").string(), image);
  Launch launch = mkload_in(folder.path, {"in"});
  launch.when.stdout_kind = StdoutKind::stopping_reader;
  const Outcome outcome = run_process(launch);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(is_conversion_of(outcome.out, as_bytes(image), 0));
}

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

TEST(EndToEnd, AnImagePast16MiBGoesOnInS3Records) {
  constexpr std::size_t last_s2 = 16777225;  // its last record starts at FFFFF0
  const std::string image = random_image(last_s2 + 1, 4);
  Folder folder;
  write_file((folder.path / "s2.bin").string(), image.substr(0, last_s2));
  write_file((folder.path / "s3.bin").string(), image);

  const struct {
    std::string name;
    std::size_t length;
    std::string last_head;  // type, count and address of the last record
    std::string end;
  } cases[] = {
      {"s2", last_s2, "S21DFFFFF0", s9},
      {"s3", last_s2 + 1, "S30601000009", s7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome converted = run_process(mkload_in(folder.path, {c.name + ".bin", c.name + ".s"}));
    EXPECT_EQ(converted.status, 0);
    EXPECT_EQ(converted.err, "");
    const std::string text = read_file((folder.path / (c.name + ".s")).string());
    const std::size_t last_line = text.rfind('\n', text.size() - c.end.size() - 2) + 1;
    EXPECT_EQ(text.substr(last_line, c.last_head.size()), c.last_head);
    EXPECT_EQ(text.substr(text.size() - c.end.size()), c.end);
    EXPECT_TRUE(is_conversion_of(text, as_bytes(image.substr(0, c.length)), 0));
  }
}

// Two general S-record tools read the output back to the image, in S2 and
// in S3 records.
TEST(EndToEnd, OtherToolsReadTheOutputBackToTheInput) {
  const std::string image = random_image(100000, 5);
  Folder folder;
  write_file((folder.path / "in.bin").string(), image);
  for (const std::string offset : {"2000", "08000000"}) {
    SCOPED_TRACE("offset " + offset);
    const Outcome converted =
        run_process(mkload_in(folder.path, {"-o" + offset, "in.bin", "out.s"}));
    ASSERT_EQ(converted.status, 0) << converted.err;
    const struct {
      std::string program;
      std::vector<std::string> args;
    } readers[] = {
        {"/usr/bin/objcopy", {"-I", "srec", "-O", "binary", "out.s", "back.bin"}},
        {"/usr/bin/srec_cat",
         {"out.s", "-motorola", "-offset", "-0x" + offset, "-o", "back.bin", "-binary"}},
    };
    for (const auto& reader : readers) {
      SCOPED_TRACE(reader.program);
      fs::remove(folder.path / "back.bin");
      const Outcome read_back = run_process(program_in(reader.program, folder.path, reader.args));
      ASSERT_EQ(read_back.status, 0) << read_back.err;
      EXPECT_TRUE(read_file((folder.path / "back.bin").string()) == image);
    }
  }
}

}  // namespace
