// The built mkload against a table of whole runs: arguments, standard input
// and the files before, then standard output, standard error, the exit status
// and every file after, compared exactly.
#include "end_to_end.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "expected_records.h"
#include "messages.h"
#include "process.h"
#include "requirements.h"
#include "srec_reader.h"

namespace fs = std::filesystem;

namespace {

TEST(EndToEnd, CommandLine) {
  // The placing line for offset 0, shared by the verbose cases here that give no -o.
  const std::string placing_0 = "...placing object at offset 00000000\n";
  // clang-format off
  run_cases({
      {"no arguments: standard input to standard output",
       {}, three_bytes, {},
       three_bytes_at_0, "", 0, {}},
      {"a lone minus is standard input",
       {"-"}, hello, {},
       hello_at_0, "", 0, {}},
      {"-v with the records on standard output: every verbose line on standard error",
       {"-v"}, hello, {},
       hello_at_0, version + banner + placing_0, 0, {}},
      {"-V acts as -v, -vv prints the version twice",
       {"-Vv"}, "", {},
       s9, version + version + banner + placing_0, 0, {}},
      {"-va and -i are accepted",
       {"-va", "-I"}, hello, {},
       hello_at_0, version + banner + placing_0, 0, {}},
      {"-vo1000 sets verbose and the offset",
       {"-vo1000"}, hello, {},
       hello_at_1000, version + banner + "...placing object at offset 00001000\n", 0, {}},
      {"-o followed by nothing is refused: the address must follow the letter",
       {"-o1000", "-o"}, hello, {},
       "", "ERROR, option -o needs its address in the same argument, as in -o8000\n" + try_help, 1, {}},
      {"-o followed by white space is refused",
       {"-o1000", "-O \t"}, hello, {},
       "", "ERROR, option -O needs its address in the same argument, as in -O8000\n" + try_help, 1, {}},
      {"an offset with white space around, a plus and a prefix",
       {"-o +0x1000 "}, hello, {},
       hello_at_1000, "", 0, {}},
      {"-o out.s37 app.bin would write records over the input: refused, nothing touched",
       {"-o", "out.s37", "app.bin"}, "", {{"out.s37", "old"}, {"app.bin", hello}},
       "", "ERROR, option -o needs its address in the same argument, as in -o8000\n" + try_help, 1, {{"out.s37", "old"}, {"app.bin", hello}}},
      {"-vo at the end of a group: the version line, then the error",
       {"-vo", "8000"}, "", {},
       version, "ERROR, option -o needs its address in the same argument, as in -o8000\n" + try_help, 1, {}},
      {"-o-1 is no offset",
       {"-o-1"}, "", {},
       "", "ERROR, invalid offset -1: a hexadecimal address\n" + try_help, 1, {}},
      {"-h prints the help",
       {"-h", "in", "out"}, "", {{"in", hello}},
       help, "", 0, {{"in", hello}}},
      {"-H prints the help",
       {"-H"}, "", {},
       help, "", 0, {}},
      {"-? prints the help",
       {"-?"}, "", {},
       help, "", 0, {}},
      {"--help prints the help",
       {"--help", "in", "out"}, "", {},
       help, "", 0, {}},
      {"-vh prints the version, then the help, on standard output",
       {"-vh"}, "", {},
       version + help, "", 0, {}},
      {"--version prints the program's version and ends the run",
       {"--version", "in", "out"}, "", {{"in", hello}},
       program_version, "", 0, {{"in", hello}}},
      {"-v --version prints the version line, then the program's version",
       {"-v", "--version"}, "", {},
       version + program_version, "", 0, {}},
      {"an unknown letter fails with a hint on standard error, touching no file",
       {"-q", "in", "out"}, "", {{"in", hello}},
       "", "ERROR, unknown option q\n" + try_help, 1, {{"in", hello}}},
      {"a long option that does not exist is named up to its =",
       {"--offset=8000", "in", "out"}, "", {{"in", hello}},
       "", "ERROR, unknown option --offset\n" + try_help, 1, {{"in", hello}}},
      {"a typo in a long option: the nearest one is suggested",
       {"--bytes-per-recrod=16", "in"}, "", {{"in", hello}},
       "", "ERROR, unknown option --bytes-per-recrod (did you mean --bytes-per-record?)\n" + try_help, 1, {{"in", hello}}},
      {"an abbreviation is no option, but the option it begins is suggested",
       {"--vers"}, "", {},
       "", "ERROR, unknown option --vers (did you mean --version?)\n" + try_help, 1, {}},
      {"names are matched case-sensitively",
       {"--Header=x"}, "", {},
       "", "ERROR, unknown option --Header (did you mean --header?)\n" + try_help, 1, {}},
      {"an unknown long name shows bytes outside printable ASCII escaped",
       {"--h\xC3\xA9\x1B[31m=1"}, "", {},
       "", "ERROR, unknown option --h\\xC3\\xA9\\x1B[31m\n" + try_help, 1, {}},
      {"a minus before the number",
       {"-0x8000", "in", "out"}, "", {{"in", hello}},
       "", "ERROR, unknown option 0 in -0x8000\n" + try_help, 1, {{"in", hello}}},
      {"a letter that is no option in a group names the group",
       {"-a08000000", "in"}, "", {{"in", hello}},
       "", "ERROR, unknown option 0 in -a08000000\n" + try_help, 1, {{"in", hello}}},
      {"a control character is shown escaped",
       {"-\x01"}, "", {},
       "", "ERROR, unknown option \\x01\n" + try_help, 1, {}},
      {"a space is shown as itself",
       {"- "}, "", {},
       "", "ERROR, unknown option  \n" + try_help, 1, {}},
      {"a byte above 127 is shown escaped",
       {"-v\xD6"}, "", {},
       version, "ERROR, unknown option \\xD6 in -v\\xD6\n" + try_help, 1, {}},
      {"-v -x prints the version, then fails",
       {"-v", "-x"}, "", {},
       version, "ERROR, unknown option x\n" + try_help, 1, {}},
      {"-x -v prints no version",
       {"-x", "-v"}, "", {},
       "", "ERROR, unknown option x\n" + try_help, 1, {}},
      {"with the records bound for standard output, a mistake writes nothing there",
       {"-x"}, "", {},
       "", "ERROR, unknown option x\n" + try_help, 1, {}},
      {"a third name is refused before any file is touched",
       {"in", "out", "third"}, "", {{"in", hello}, {"out", "keep"}},
       "", "ERROR, too many files supplied\n" + try_help, 1, {{"in", hello}, {"out", "keep"}}},
      {"a minus counts as a name",
       {"in", "-", "out"}, "", {{"in", hello}},
       "", "ERROR, too many files supplied\n" + try_help, 1, {{"in", hello}}},
      {"three names and -x: the third name wins",
       {"in", "out", "third", "-x"}, "", {},
       "", "ERROR, too many files supplied\n" + try_help, 1, {}},
      {"-x before the third name: the unknown option wins",
       {"in", "out", "-x", "third"}, "", {},
       "", "ERROR, unknown option x\n" + try_help, 1, {}},
      {"an empty input name",
       {"", "out"}, "", {{"out", "keep"}},
       "", "ERROR, invalid input file name ''\n" + try_help, 1, {{"out", "keep"}}},
      {"an empty output name, checked before any verbose line",
       {"-v", "in", ""}, "", {{"in", hello}},
       version, "ERROR, invalid output file name ''\n" + try_help, 1, {{"in", hello}}},
      {"options after the names act as before them",
       {"in", "out", "-v"}, "", {{"in", hello}},
       version + banner + "...input file is in\n...output file is out\n" + placing_0, "", 0, {{"in", hello}, {"out", hello_at_0}}},
  });
  // clang-format on
}

// Each of these would once have placed the image at 0, 0x32, 0x1, 0x8000 or
// 0x8000 and reported success.
TEST(EndToEnd, AnOffsetThatIsNoNumberStopsTheRun) {
  // One Case per text, so each refused text shows up under its own description built from the
  // option.
  std::vector<Case> cases;
  // The loop variable is a std::string taken by value, so "-o" + text and the appends below work
  // on every literal. The texts include a nine-digit number, which is past 32 bits, an underscore,
  // a K suffix, a bare 0x, a sign and embedded spaces.
  for (const std::string text :
       {"=8000", "32K", "0x1_0000", "100008000", "8000v", "0x", "-1", "v", " 1 2"}) {
    // The message repeats the text exactly as given, followed by the fixed explanation and the
    // try_help hint.
    std::string error = "ERROR, invalid offset " + text;
    error.append(": a hexadecimal address\n").append(try_help);
    // -o<text> sits between the two names, with -v at both ends. The expected standard output is
    // one version line: the first -v acts before the bad offset stops the walk, and the last -v is
    // never reached. Only "in" is listed after, so no output file is made.
    cases.push_back({"-o" + text,
                     {"-v", "in", "-o" + text, "out", "-v"},
                     "",
                     {{"in", hello}},
                     version,
                     error,
                     1,
                     {{"in", hello}}});
  }
  // Each case runs in its own folder; none depends on the one before.
  run_cases(cases);
}

// The record expected for the five bytes can be checked by hand. Count 09 is three address bytes,
// five data bytes and one checksum byte. 09+0A+0D+1A+FF = 139, whose low byte 39 complemented
// gives C6. The link cases show replacement by a new file. A hard link to the old output still
// reads "old" afterwards. A symbolic link is followed to the file it names, which is replaced
// while the link itself stays.
TEST(EndToEnd, FilesAndMessages) {
  // Built with an explicit length because the first byte is zero; the pointer-only constructor
  // would stop there and give an empty string. The bytes are a NUL, LF, CR, 1A and FF.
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
      {"verbose with records on standard output: the messages on standard error",
       {"-v", "in"}, "", {{"in", hello}},
       hello_at_0, version + banner + "...input file is in\n...placing object at offset 00000000\n", 0, {{"in", hello}}},
      {"a hard link to the old output keeps the old content",
       {"in", "out"}, "", {{"in", hello}, {"out", "old"}},
       "", "", 0, {{"in", hello}, {"out", hello_at_0}, {"hard", "old"}},
       {}, [](const fs::path& folder) { fs::create_hard_link(folder / "out", folder / "hard"); }},
      {"through a symbolic link the file it leads to is replaced, the link stays",
       {"in", "link"}, "", {{"in", hello}, {"sub", "<dir>"}, {"sub/target", "old"}, {"link", "-> sub/target"}},
       "", "", 0, {{"in", hello}, {"sub", "<dir>"}, {"sub/target", hello_at_0}, {"link", "-> sub/target"}}},
      {"a link to a link to a file",
       {"in", "link"}, "", {{"in", hello}, {"sub", "<dir>"}, {"sub/target", "old"}, {"sub/inner", "-> target"}, {"link", "-> sub/inner"}},
       "", "", 0, {{"in", hello}, {"sub", "<dir>"}, {"sub/target", hello_at_0}, {"sub/inner", "-> target"}, {"link", "-> sub/inner"}}},
      {"a dangling link: the file it names is created",
       {"in", "link"}, "", {{"in", hello}, {"link", "-> new"}},
       "", "", 0, {{"in", hello}, {"link", "-> new"}, {"new", hello_at_0}}},
      {"names with control bytes are shown escaped, UTF-8 as given",
       {"-v", "in\nERROR, forged", "\xC3\xBC" "ber\x1B[2J\x7F"}, "", {{"in\nERROR, forged", hello}},
       version + banner + "...input file is in\\x0AERROR, forged\n...output file is \xC3\xBC" "ber\\x1B[2J\\x7F\n...placing object at offset 00000000\n", "", 0,
       {{"in\nERROR, forged", hello}, {"\xC3\xBC" "ber\x1B[2J\x7F", hello_at_0}}},
      {"a missing input with a control byte in its name",
       {"miss\ting", "out"}, "", {},
       "", "ERROR, failed to open input file miss\\x09ing" + because(ENOENT), 1, {}},
      {"an offset text with an escape sequence",
       {"-o1\x1B[2J"}, "", {},
       "", "ERROR, invalid offset 1\\x1B[2J: a hexadecimal address\n" + try_help, 1, {}},
      {"a missing input leaves the output alone",
       {"missing", "out"}, "", {{"out", "keep"}},
       "", "ERROR, failed to open input file missing" + because(ENOENT), 1, {{"out", "keep"}}},
      {"a missing input, verbose",
       {"-v", "missing", "out"}, "", {},
       version + banner + "...input file is missing\n", "ERROR, failed to open input file missing" + because(ENOENT), 1, {}},
      {"an output that cannot be opened",
       {"in", "nowhere/out"}, "", {{"in", hello}},
       "", "ERROR, failed to open output file nowhere/out" + because(ENOENT), 1, {{"in", hello}}},
      {"an output that cannot be opened, verbose",
       {"-v", "in", "nowhere/out"}, "", {{"in", hello}},
       version + banner + "...input file is in\n...output file is nowhere/out\n", "ERROR, failed to open output file nowhere/out" + because(ENOENT), 1, {{"in", hello}}},
  });
  // clang-format on
}

// Sameness is judged by the file, not by its spelling. A repeated name, a path through sub/.., a
// symbolic link and a hard link are all refused before anything is written. The message names the
// output as given and, unlike the usage errors, carries no try_help line.
TEST(EndToEnd, SameFileIsRefused) {
  // The setup hook runs on the case folder once the files before exist. It makes "hard" a second
  // name for "in", so the last case can pass "hard" as the input and expect both names to still
  // hold the input.
  const auto hard_link = [](const fs::path& folder) {
    // Made inside the hook because "in" exists only once run_cases has laid out the files before.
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

// Two kinds of status are expected here: 1 with a message for failures mkload reports, and 128
// plus the signal number for a run ended by SIGPIPE. With ignore_sigpipe, the same early-leaving
// reader shows up as a write error with EPIPE instead. A device output such as /dev/null is
// written without being replaced, so it is not among the files after.
TEST(EndToEnd, FailuresAreReportedAndLeaveNoHalfWrittenFile) {
  // Twice the text a pipe holds, so the writer is still busy when the reader
  // leaves. Its records are easy to write out by hand: "A" is 41.
  const std::string big(50000, 'A');
  // Fifty hex characters: 25 bytes of 41, the data of one full record at the default 25 bytes a
  // record.
  std::string a_record_of_data;
  for (int i = 0; i < 25; ++i) {
    a_record_of_data += "41";
  }
  // The first line is S21D, then address 000000, the 50 characters and checksum 89 (1D plus 25
  // times 41 is 676; low byte 76, complemented 89). With its LF it is 63 characters long. The
  // second line starts at 000019, which is 25. Cut at 100 characters, the expected output is the
  // whole first line and the first 37 characters of the second.
  const std::string first_100_bytes =
      ("S21D000000" + a_record_of_data + "89\n" + "S21D000019" + a_record_of_data).substr(0, 100);
  // A run ended by a signal is expected with status 128 plus the signal number, the form the
  // signal cases in this file use.
  constexpr int killed_by_sigpipe = 128 + SIGPIPE;
  // clang-format off
  run_cases({
      {"a folder as the output",
       {"in", "sub"}, "", {{"in", hello}, {"sub", "<dir>"}},
       "", "ERROR, failed to open output file sub" + because(EISDIR), 1, {{"in", hello}, {"sub", "<dir>"}}},
      {"a device as the output is written, not emptied or removed",
       {"in", "/dev/null"}, "", {{"in", hello}},
       "", "", 0, {{"in", hello}}},
      {"a reader that leaves early ends the run by SIGPIPE",
       {"big"}, "", {{"big", big}},
       first_100_bytes, "", killed_by_sigpipe, {{"big", big}},
       {.stdout_kind = StdoutKind::reader_leaves}},
      {"a reader that leaves early, SIGPIPE ignored: a failed write",
       {"big"}, "", {{"big", big}},
       first_100_bytes, "ERROR, failed to write standard output" + because(EPIPE), 1, {{"big", big}},
       {.stdout_kind = StdoutKind::reader_leaves, .ignore_sigpipe = true}},
      {"a file size limit stops the writes: the old output stays",
       {"big", "out"}, "", {{"big", big}, {"out", "old"}},
       "", "ERROR, failed to write output file out" + because(EFBIG), 1, {{"big", big}, {"out", "old"}},
       {.file_size_limit = 1000}},
      {"a directory as the input",
       {"sub", "out"}, "", {{"sub", "<dir>"}, {"out", "keep"}},
       "", "ERROR, failed to read input file sub" + because(EISDIR), 1, {{"sub", "<dir>"}, {"out", "keep"}}},
      {"a full device as the output",
       {"in", "/dev/full"}, "", {{"in", hello}},
       "", "ERROR, failed to write output file /dev/full" + because(ENOSPC), 1, {{"in", hello}}},
      {"a full device as standard output",
       {"in"}, "", {{"in", hello}},
       "", "ERROR, failed to write standard output" + because(ENOSPC), 1, {{"in", hello}},
       {.stdout_kind = StdoutKind::dev_full}},
      {"a closed standard output",
       {}, hello, {},
       "", "ERROR, failed to write standard output" + because(EBADF), 1, {},
       {.stdout_kind = StdoutKind::closed}},
      {"verbose messages to a closed standard output",
       {"-v", "in", "out"}, "", {{"in", hello}},
       "", "ERROR, failed to write standard output" + because(EBADF), 1, {{"in", hello}},
       {.stdout_kind = StdoutKind::closed}},
      {"help to a closed standard output",
       {"-h"}, "", {},
       "", "ERROR, failed to write standard output" + because(EBADF), 1, {},
       {.stdout_kind = StdoutKind::closed}},
      {"an unknown option with a closed standard output: nothing was to go there",
       {"-x"}, "", {},
       "", "ERROR, unknown option x\n" + try_help, 1, {},
       {.stdout_kind = StdoutKind::closed}},
      {"a closed standard input",
       {}, "", {},
       "", "ERROR, failed to read standard input" + because(EBADF), 1, {},
       {.stdin_kind = StdinKind::closed}},
  });
  // clang-format on
}

// The bytes 00 to FF placed at FFFFFF00, the last 256 addresses there are.
const std::string s7 = "S70500000000FA\n";
// Ten of these lines make 650 characters, so each line is 65 characters: S3, the count, eight
// address digits, 50 data digits, the checksum and an LF.
const std::string records_to_the_end(last_256_records);
// The first ten of them: the 257th byte passes the end in the eleventh.
const std::string last_250_records = records_to_the_end.substr(0, std::size_t{10} * 65);

// S2 or S3 is chosen by a record's start address, so a record starting at FFFFFF may carry bytes
// into 1000000, and once any S3 record is written the end record becomes S7. A regular file that
// would pass FFFFFFFF is refused from its size before the output is touched. A pipe, whose length
// is not known in advance, writes records until the byte that passes and then fails.
TEST(EndToEnd, AddressesPast24And32Bits) {
  // Two bytes, AA and BB. The record S206FFFFFF checks as 06+FF+FF+FF+AA+BB = 468; low byte 68,
  // complemented 97.
  const std::string two = "\xAA\xBB";
  // At FFFFE7 the first 25 bytes fill FFFFE7 to FFFFFF in one S2 record, and the next 25 start at
  // 1000000 in an S3 record.
  const std::string fifty = counting_bytes(50);
  const std::string all_256 = counting_bytes(256);
  // One byte more than the 256 addresses from FFFFFF00 to FFFFFFFF can hold.
  const std::string all_257 = counting_bytes(257);
  // Cut to 32 bits these sizes would look like files that fit.
  const std::string past_32_bits = sparse((std::uint64_t{1} << 32) + 30);
  const std::string four_gib = sparse(std::uint64_t{1} << 32);
  // The offset in the message is where the image is placed, not where it passes the end: 0 for the
  // big file, FFFFFF00 for the 257 bytes.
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
      {"257 bytes at FFFFFF00 from a pipe through /dev/stdin: the old output stays",
       {"-oFFFFFF00", "/dev/stdin", "out"}, all_257, {{"out", "old"}},
       "", passes_at_top, 1, {{"out", "old"}},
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

// A 200 KB image fed 4 KB at a time, faster than mkload reads a pipe: once
// half of it is fed, the pipe's 64 KiB are full and mkload has taken the rest
// of what was fed, so it has opened every file and is converting.
const std::string image_to_interrupt = random_image(200000, 6);
// The piece size for a trickled standard input in the cases that are stopped partway; the failure
// tests further down use it too.
constexpr std::size_t interrupt_piece = 4096;

// Conditions for a run cut short: standard input fed in interrupt_piece pieces, and a midway hook
// that sends the signal to the child by its pid. The hook ignores the folder argument.
Conditions interrupted_by(int signal_number) {
  return {
      .stdin_kind = StdinKind::trickle,
      .trickle_piece = interrupt_piece,
      .midway = [signal_number](pid_t child, const std::string&) { kill(child, signal_number); }};
}

// Each signal must end the run as that signal would: status 128 plus its number, nothing printed,
// and the old output as it was. KILL cannot be caught, so its case shows that nothing written
// before the end had reached the output's name.
TEST(EndToEnd, ASignalLeavesTheOldOutputAndEndsTheRunAsItWould) {
  std::vector<Case> cases;
  // The signals mkload handles, then two it does not: KILL, and ABRT as a
  // crash (a sanitizer would take a SEGV sent from outside for its own).
  for (const int signal_number :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGKILL, SIGABRT}) {
    // strsignal supplies the system's name for the signal, which becomes the case description.
    cases.push_back({std::string("signal ") + strsignal(signal_number),
                     {"/dev/stdin", "out"},
                     image_to_interrupt,
                     {{"out", "old"}},
                     "",
                     "",
                     128 + signal_number,
                     {{"out", "old"}},
                     interrupted_by(signal_number)});
  }
  // No files before and none after. Since the files after are compared with the whole folder, a
  // SIGKILL partway must leave neither an output nor any other file behind.
  cases.push_back({"a new output is never created",
                   {"/dev/stdin", "out"},
                   image_to_interrupt,
                   {},
                   "",
                   "",
                   128 + SIGKILL,
                   {},
                   interrupted_by(SIGKILL)});
  // The output is reached through a link when the signal arrives. The target keeps "old" and the
  // link still points to it.
  cases.push_back({"through a symbolic link: the file it leads to keeps its content",
                   {"/dev/stdin", "link"},
                   image_to_interrupt,
                   {{"target", "old"}, {"link", "-> target"}},
                   "",
                   "",
                   128 + SIGINT,
                   {{"target", "old"}, {"link", "-> target"}},
                   interrupted_by(SIGINT)});
  // The hard link is made by the setup hook before the run; after the SIGTERM both names still
  // read "old".
  cases.push_back(
      {"a hard link to the output keeps the old content too",
       {"/dev/stdin", "out"},
       image_to_interrupt,
       {{"out", "old"}},
       "",
       "",
       128 + SIGTERM,
       {{"out", "old"}, {"hard", "old"}},
       interrupted_by(SIGTERM),
       [](const fs::path& folder) { fs::create_hard_link(folder / "out", folder / "hard"); }});
  // Every case here feeds image_to_interrupt through the same trickle, so the signal lands while
  // data is still arriving.
  run_cases(cases);
}

// The stalled pipe's reader is set to take no bytes and to leave on any text, so the first verbose
// line meets a pipe with no reader. In both cases the old output stays untouched, whether the run
// ends by SIGPIPE or reports EPIPE.
TEST(EndToEnd, AReaderThatLeavesDuringAVerboseMessageLeavesTheOldOutput) {
  // mkload -v in out | head -n 1: a message meets a pipe whose reader has gone.
  const auto leaves_at_once = [](const std::string&) { return true; };
  // clang-format off
  run_cases({
      {"SIGPIPE",
       {"-v", "in", "out"}, "", {{"in", hello}, {"out", "old"}},
       "", "", 128 + SIGPIPE, {{"in", hello}, {"out", "old"}},
       {.stdout_kind = StdoutKind::stalled_pipe, .reader_bytes = 0, .reader_leaves_when = leaves_at_once}},
      {"SIGPIPE ignored: a failed write",
       {"-v", "in", "out"}, "", {{"in", hello}, {"out", "old"}},
       "", "ERROR, failed to write standard output" + because(EPIPE), 1, {{"in", hello}, {"out", "old"}},
       {.stdout_kind = StdoutKind::stalled_pipe, .reader_bytes = 0, .ignore_sigpipe = true,
        .reader_leaves_when = leaves_at_once}},
  });
  // clang-format on
}

// Standard output counts as an output when it will be written. The run is refused when records or
// verbose messages would go into the input, whether that input is named, reached through a link,
// or is standard input itself. A named output with no -v leaves standard output unused, so that
// run succeeds. Two names for /dev/null also pass, since a device is treated as the same as no
// other file.
TEST(EndToEnd, StandardOutputThatIsTheInputIsRefused) {
  // The records for f's content at offset 0, written out: count 09 for three address bytes, five
  // data bytes and the checksum, then the S9 end record. This is the new file expected in the one
  // case that succeeds.
  const std::string converted_f = "S20900000048656C6C6F02\n" + s9;
  // Standard output opened on f in the case folder, write-only and appending, as a shell does for
  // ">> f".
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

// /dev/stdin and /dev/stdout name the closed descriptors. Opening the first fails with ENOENT. An
// output named /dev/stdout is reported as a failed write to standard output with EBADF. A closed
// stream the run does not use stops nothing.
TEST(EndToEnd, AClosedStandardStreamNamedByPathFailsToOpen) {
  // clang-format off
  run_cases({
      {"a closed standard input named as /dev/stdin",
       {"/dev/stdin", "out"}, "", {{"out", "keep"}},
       "", "ERROR, failed to open input file /dev/stdin" + because(ENOENT), 1, {{"out", "keep"}},
       {.stdin_kind = StdinKind::closed}},
      {"a closed standard output named as /dev/stdout",
       {"in", "/dev/stdout"}, "", {{"in", hello}},
       "", "ERROR, failed to write standard output" + because(EBADF), 1, {{"in", hello}},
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

// Each failure is made to happen at a chosen point, and the old output, or its absence, must
// survive it.
TEST(EndToEnd, FailuresLeaveTheOldOutput) {
  // 23 characters for the data line and 11 for the S9 line. A limit of 33 stops the last write; a
  // limit of 34 lets the whole output through, showing the limit is met exactly.
  const std::string hello_output = hello_at_0;  // 34 bytes
  // With the size limit set to the length of the text up to a message, the expected standard
  // output is all of that text, and the next message fails with EFBIG.
  const std::string up_to_banner = version;
  const std::string up_to_input_message = version + banner;
  const std::string up_to_offset_message =
      version + banner + "...input file is in\n...output file is out\n";
  // 257 bytes from a pipe at FFFFFF00 fail only after ten records are produced, so these cases
  // fail partway through the output.
  const std::string all_257 = counting_bytes(257);
  const std::string passes = "ERROR, object at offset FFFFFF00 passes address FFFFFFFF\n";
  // clang-format off
  run_cases({
      {"a file size limit one byte short of a new output",
       {"in", "out"}, "", {{"in", hello}},
       "", "ERROR, failed to write output file out" + because(EFBIG), 1, {{"in", hello}},
       {.file_size_limit = hello_output.size() - 1}},
      {"a file size limit one byte short of the output, an old one there",
       {"in", "out"}, "", {{"in", hello}, {"out", "old"}},
       "", "ERROR, failed to write output file out" + because(EFBIG), 1, {{"in", hello}, {"out", "old"}},
       {.file_size_limit = hello_output.size() - 1}},
      {"the output in full under a file size limit of its size",
       {"in", "out"}, "", {{"in", hello}},
       "", "", 0, {{"in", hello}, {"out", hello_output}},
       {.file_size_limit = hello_output.size()}},
      {"standard output fails exactly at the banner",
       {"-v", "in", "out"}, "", {{"in", hello}},
       up_to_banner, "ERROR, failed to write standard output" + because(EFBIG), 1, {{"in", hello}},
       {.file_size_limit = up_to_banner.size()}},
      {"standard output fails exactly at the input file's message",
       {"-v", "in", "out"}, "", {{"in", hello}, {"out", "old"}},
       up_to_input_message, "ERROR, failed to write standard output" + because(EFBIG), 1, {{"in", hello}, {"out", "old"}},
       {.file_size_limit = up_to_input_message.size()}},
      {"standard output fails exactly at the offset message",
       {"-v", "in", "out"}, "", {{"in", hello}, {"out", "old"}},
       up_to_offset_message, "ERROR, failed to write standard output" + because(EFBIG), 1, {{"in", hello}, {"out", "old"}},
       {.file_size_limit = up_to_offset_message.size()}},
      {"a failure from a pipe: the old output stays",
       {"-oFFFFFF00", "/dev/stdin", "out"}, all_257, {{"out", "old"}},
       "", passes, 1, {{"out", "old"}},
       {.stdin_kind = StdinKind::trickle}},
      {"through a symbolic link: the file it leads to keeps its content, the link stays",
       {"-oFFFFFF00", "/dev/stdin", "link"}, all_257, {{"target", "old"}, {"link", "-> target"}},
       "", passes, 1, {{"target", "old"}, {"link", "-> target"}},
       {.stdin_kind = StdinKind::trickle}},
      {"a link pointed elsewhere during a failing run: both files stay",
       {"-oFFFFFF00", "/dev/stdin", "link"}, all_257,
       {{"target", "old"}, {"other", "precious"}, {"link", "-> target"}},
       "", passes, 1, {{"target", "old"}, {"other", "precious"}, {"link", "-> other"}},
       {.stdin_kind = StdinKind::trickle,
        .midway = [](pid_t, const std::string& folder) {
          // Midway, the link is pointed from target to other. The failing run must change neither
          // file, and the link is left as the hook set it.
          const fs::path path(folder);
          fs::remove(path / "link");
          fs::create_symlink("other", path / "link");
        }}},
      {"the output folder removed during the run: a failure, not a success",
       {"-", "sub/out"}, image_to_interrupt, {{"sub", "<dir>"}},
       "", "ERROR, failed to write output file sub/out" + because(ENOENT), 1, {},
       {.stdin_kind = StdinKind::trickle, .trickle_piece = interrupt_piece,
        .midway = [](pid_t, const std::string& folder) { fs::remove(fs::path(folder) / "sub"); }}},
      {"the output replaced by a folder during the run",
       {"-", "out"}, image_to_interrupt, {{"out", "old"}},
       "", "ERROR, failed to write output file out" + because(EISDIR), 1, {{"out", "<dir>"}},
       {.stdin_kind = StdinKind::trickle, .trickle_piece = interrupt_piece,
        .midway = [](pid_t, const std::string& folder) {
          // The output is swapped for an empty folder while input is still arriving. The run then
          // reports EISDIR, and the folder is what remains under the name.
          fs::remove(fs::path(folder) / "out");
          fs::create_directory(fs::path(folder) / "out");
        }}},
  });
  // clang-format on
}

// A folder that takes no new file: the output, which may be written, is
// written in place as it always was, and emptied when the run fails. Run as
// the user nobody when the tests run as root, whom permissions do not stop.
TEST(EndToEnd, AFolderWithoutWritePermissionIsWrittenInPlace) {
  // Setup for each case here. It calls give_to_nobody on the folder, then sets ro to read and
  // search only (0555) for owner, group and others, so files inside can be opened but none can be
  // made or removed.
  const auto read_only_folder = [](const fs::path& folder) {
    give_to_nobody(folder);
    using fs::perms;
    // Only the read and execute bits are set, so the write bit is cleared for everyone.
    fs::permissions(folder / "ro", perms::owner_read | perms::owner_exec | perms::group_read |
                                       perms::group_exec | perms::others_read | perms::others_exec);
  };
  // The shared starting files. ro/out holds "old" for the cases that write through the read-only
  // folder.
  const Files before = {{"in", hello}, {"ro", "<dir>"}, {"ro/out", "old"}};
  // clang-format off
  run_cases({
      {"converts in place",
       {"in", "ro/out"}, "", before,
       "", "", 0, {{"in", hello}, {"ro", "<dir>"}, {"ro/out", hello_at_0}},
       {.as_nobody = true}, read_only_folder},
      {"a failure empties it: the folder refuses its removal, so none is tried",
       {"in", "ro/out"}, "", before,
       "", "ERROR, failed to write output file ro/out" + because(EFBIG), 1,
       {{"in", hello}, {"ro", "<dir>"}, {"ro/out", ""}},
       {.file_size_limit = hello_at_0.size() - 1, .as_nobody = true}, read_only_folder},
      {"a signal empties it",
       {"-", "ro/out"}, image_to_interrupt, {{"ro", "<dir>"}, {"ro/out", "old"}},
       "", "", 128 + SIGTERM,
       {{"ro", "<dir>"}, {"ro/out", ""}},
       {.stdin_kind = StdinKind::trickle, .trickle_piece = interrupt_piece, .as_nobody = true,
        .midway = [](pid_t child, const std::string&) { kill(child, SIGTERM); }},
       read_only_folder},
      {"a new output cannot be created there",
       {"in", "ro/new"}, "", before,
       "", "ERROR, failed to open output file ro/new" + because(EACCES), 1, before,
       {.as_nobody = true}, read_only_folder},
      {"an output that may not be written is refused, not replaced",
       {"in", "out"}, "", {{"in", hello}, {"out", "old"}},
       "", "ERROR, failed to open output file out" + because(EACCES), 1, {{"in", hello}, {"out", "old"}},
       {.as_nobody = true},
       [](const fs::path& folder) {
         // In the last case the output itself is read-only (0444) in a writable folder. It is
         // refused with EACCES and kept, although the folder would allow a new file under its
         // name.
         give_to_nobody(folder);
         fs::permissions(folder / "out", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       }},
  });
  // clang-format on
}

// A new output gets 0666 less the umask: 0644 for 022 and 0640 for 027. An existing output set to
// 0600 keeps that mode even under umask 0, which would give a new file 0666.
TEST(EndToEnd, NewOutputFilesGetTheUsualMode) {
  // Builds a check hook for the last field, which compares the permissions of out with the
  // expected bits after the run. The setup field before it is nullptr when nothing needs
  // preparing.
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

// The first 100 bytes of standard input count as already read when mkload starts. Only the data
// after them is converted. In the second case the 256 bytes still fit at FFFFFF00, which they
// would not if the 100 bytes in front were counted too.
TEST(EndToEnd, StandardInputAlreadyReadInPartConvertsTheRest) {
  // 100 bytes of 5A in front of the data.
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
  // Each file name is 200 characters of folder, a slash and 150 more: 351 in all. The cases cover
  // each message that names a file, and each must quote the name whole.
  const std::string folder = std::string(200, 'd');
  const std::string in = folder + "/" + std::string(150, 'i');
  const std::string out = folder + "/" + std::string(150, 'o');
  const std::string missing = folder + "/" + std::string(150, 'm');
  const std::string sub = folder + "/" + std::string(150, 's');
  // Placed under a folder that does not exist, so opening it fails with ENOENT.
  const std::string nowhere = missing + "/out";
  // The files before for most cases: the long folder and the input inside it.
  const Files files = {{folder, "<dir>"}, {in, hello}};
  // clang-format off
  run_cases({
      {"verbose messages",
       {"-v", in, out}, "", files,
       version + banner + "...input file is " + in + "\n...output file is " + out + "\n...placing object at offset 00000000\n", "", 0,
       {{folder, "<dir>"}, {in, hello}, {out, hello_at_0}}},
      {"an input that cannot be opened",
       {missing, out}, "", files,
       "", "ERROR, failed to open input file " + missing + because(ENOENT), 1, files},
      {"an output that cannot be opened",
       {in, nowhere}, "", files,
       "", "ERROR, failed to open output file " + nowhere + because(ENOENT), 1, files},
      {"the same file",
       {in, in}, "", files,
       "", "ERROR, input and output are the same file " + in + "\n", 1, files},
      {"an input that cannot be read",
       {sub, out}, "", {{folder, "<dir>"}, {sub, "<dir>"}},
       "", "ERROR, failed to read input file " + sub + because(EISDIR), 1, {{folder, "<dir>"}, {sub, "<dir>"}}},
      {"an output that cannot be written",
       {in, out}, "", files,
       "", "ERROR, failed to write output file " + out + because(EFBIG), 1, files,
       {.file_size_limit = 10}},
  });
  // clang-format on
}

// A blocked write that a stop and a resume cut short goes on from where it
// stopped.
TEST(EndToEnd, WritesCutShortGoOnWithTheRightBytes) {
  // A 600000-byte image written through a standard output of kind stopping_reader. The run must
  // succeed with nothing on standard error, and its output must convert back to the same bytes at
  // 0.
  const std::string image = random_image(600000, 7);
  Folder folder;
  write_file((folder.path / "in").string(), image);
  // mkload_in gives a Launch for the folder; its conditions are changed by hand before
  // run_process, since this test does not go through run_cases.
  Launch launch = mkload_in(folder.path, {"in"});
  launch.when.stdout_kind = StdoutKind::stopping_reader;
  const Outcome outcome = run_process(launch);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(is_conversion_of(outcome.out, as_bytes(image), 0));
}

// The same image from a file and from a trickled pipe. The two outputs must match byte for byte,
// and the pipe's output must also read back to the image at 0x1000.
TEST(EndToEnd, PipeHandingOverAFewBytesAtATimeGivesTheSameRecords) {
  const std::string image = random_image(1000, 3);
  Folder folder;
  write_file((folder.path / "in").string(), image);
  const Launch from_file = mkload_in(folder.path, {"-o1000", "in"});
  Launch from_pipe = mkload_in(folder.path, {"-o1000"});
  from_pipe.stdin_data = image;
  from_pipe.when.stdin_kind = StdinKind::trickle;
  // Two separate runs in the same folder: one reads the named file, the other only its pipe.
  const Outcome file_outcome = run_process(from_file);
  const Outcome pipe_outcome = run_process(from_pipe);
  EXPECT_EQ(pipe_outcome.status, 0);
  EXPECT_EQ(pipe_outcome.out, file_outcome.out);
  EXPECT_TRUE(is_conversion_of(pipe_outcome.out, as_bytes(image), 0x1000));
}

TEST(EndToEnd, AnImagePast16MiBGoesOnInS3Records) {
  // 16777225 is 25 times 671089. At 25 bytes a record, the last full record starts at 25 times
  // 671088 = 16777200 = FFFFF0 and ends at 1000008; it is still S2, since the start address
  // decides. One more byte, at 1000009, opens its own S3 record with count 06 (four address bytes,
  // one data byte, one checksum), and the end record becomes S7.
  constexpr std::size_t last_s2 = 16777225;  // its last record starts at FFFFF0
  // One image serves both cases: s2.bin is it less its last byte, s3.bin is all of it.
  const std::string image = random_image(last_s2 + 1, 4);
  Folder folder;
  write_file((folder.path / "s2.bin").string(), image.substr(0, last_s2));
  write_file((folder.path / "s3.bin").string(), image);

  // For each case: the file stem, how many image bytes it holds, the expected head of its last
  // data record, and its end record.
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
    // Converted from a named file to a named output, which is read back from the folder
    // afterwards.
    const Outcome converted = run_process(mkload_in(folder.path, {c.name + ".bin", c.name + ".s"}));
    EXPECT_EQ(converted.status, 0);
    EXPECT_EQ(converted.err, "");
    const std::string text = read_file((folder.path / (c.name + ".s")).string());
    // text.size() minus the end record's length is where the end record begins; minus one is the
    // LF before it; minus two is the last character of the last data line. rfind from there finds
    // the LF ending the line before, and +1 steps past it. Were there only one data line, rfind
    // would return npos, and +1 wraps it to 0.
    const std::size_t last_line = text.rfind('\n', text.size() - c.end.size() - 2) + 1;
    EXPECT_EQ(text.substr(last_line, c.last_head.size()), c.last_head);
    // The output must close with exactly the expected end record.
    EXPECT_EQ(text.substr(text.size() - c.end.size()), c.end);
    // Besides the two lines checked, the whole text must convert back to the bytes the case holds.
    EXPECT_TRUE(is_conversion_of(text, as_bytes(image.substr(0, c.length)), 0));
  }
}

// Two general S-record tools read the output back to the image, in S2 and
// in S3 records.
TEST(EndToEnd, OtherToolsReadTheOutputBackToTheInput) {
  // The test needs /usr/bin/srec_cat. expect_read_back reads the output with the readers that
  // both_readers gives for the output name and offset.
  MKLOAD_NEEDS_PROGRAMS("/usr/bin/srec_cat");
  const std::string image = random_image(100000, 5);
  Folder folder;
  write_file((folder.path / "in.bin").string(), image);
  // 2000 plus 100000 bytes stays below 1000000, while 08000000 is past 24 bits from its first
  // byte.
  for (const std::string offset : {"2000", "08000000"}) {
    SCOPED_TRACE("offset " + offset);
    const Outcome converted =
        run_process(mkload_in(folder.path, {"-o" + offset, "in.bin", "out.s"}));
    // An ASSERT ends the whole test, later offsets included, and shows standard error rather than
    // reading back an output that was never made.
    ASSERT_EQ(converted.status, 0) << converted.err;
    expect_read_back(folder.path, both_readers("out.s", offset), image);
  }
}

// The bytes of the README's examples.
const std::string one_two = "\x01\x02";
// Ten counting bytes. At 4 bytes a record they make records of 4, 4 and 2 bytes at 0, 4 and 8,
// each line ending in CR LF when crlf is asked for.
const std::string zero_to_nine = counting_bytes(10);

// Checks from the expected lines: S10500000102F7 sums 05+00+00+01+02 = 08, complemented F7. The
// header S00600004844521B carries 48 44 52 under count 06, sums to E4, complemented 1B. S5030001FB
// counts one data record. S70508000043AF holds start 08000043 and sums to 50, complemented AF.
// With no --address-bytes, data goes in S2 and the end stays S9 unless the start address needs
// more; a width given explicitly brings its own end record. A 252-byte header fills the count
// byte: 252 + 2 + 1 = 255.
TEST(EndToEnd, RecordShapes) {
  // clang-format off
  run_cases({
      {"S1 records end with S9",
       {"--address-bytes=2"}, one_two, {},
       "S10500000102F7\nS9030000FC\n", "", 0, {}},
      {"S2 records end with S8",
       {"--address-bytes=3"}, one_two, {},
       "S2060000000102F6\nS804000000FB\n", "", 0, {}},
      {"S3 records end with S7",
       {"--address-bytes=4", "-o08000000"}, one_two, {},
       "S307080000000102ED\nS70500000000FA\n", "", 0, {}},
      {"S3 records below 16 MiB when asked for",
       {"--address-bytes=4"}, one_two, {},
       "S307000000000102F5\nS70500000000FA\n", "", 0, {}},
      {"a header, a count and a start address",
       {"--header=HDR", "--count-record", "--start-address=08000043", "-o08000000"}, one_two, {},
       "S00600004844521B\nS307080000000102ED\nS5030001FB\nS70508000043AF\n", "", 0, {}},
      {"a start address that needs 24 bits widens S9 to S8",
       {"--start-address=12345"}, one_two, {},
       "S2060000000102F6\nS80401234592\n", "", 0, {}},
      {"a start address that needs 32 bits widens S9 to S7",
       {"--start-address=0x8000000"}, one_two, {},
       "S2060000000102F6\nS70508000000F2\n", "", 0, {}},
      {"a start address of 16 bits keeps S9",
       {"--start-address", "FFFF"}, one_two, {},
       "S2060000000102F6\nS903FFFFFE\n", "", 0, {}},
      {"the start address in the width's own end record",
       {"--address-bytes=3", "--start-address=FFFFFF"}, one_two, {},
       "S2060000000102F6\nS804FFFFFFFE\n", "", 0, {}},
      {"4 bytes a record with CR LF",
       {"--bytes-per-record=4", "--line-end=crlf"}, zero_to_nine, {},
       "S20800000000010203F1\r\nS20800000404050607DD\r\nS2060000080809E0\r\nS9030000FC\r\n", "", 0, {}},
      {"LF asked for",
       {"--line-end", "lf"}, one_two, {},
       "S2060000000102F6\nS9030000FC\n", "", 0, {}},
      {"an empty header",
       {"--header="}, one_two, {},
       "S0030000FC\nS2060000000102F6\nS9030000FC\n", "", 0, {}},
      {"a header and an empty image: the header and the end record",
       {"--header=x", "--count-record"}, "", {},
       "S00400007883\nS5030000FC\nS9030000FC\n", "", 0, {}},
      {"a header is taken as given, a minus first included",
       {"--header", "-v"}, "", {},
       "S00500002D7657\nS9030000FC\n", "", 0, {}},
      {"a header of 252 bytes fills the count byte",
       {"--header=" + std::string(252, 'A')}, "", {},
       srec_line('0', 2, 0, std::vector<std::uint8_t>(252, 'A')) + s9, "", 0, {}},
      {"one byte a record",
       {"--bytes-per-record=1"}, one_two, {},
       "S20500000001F9\nS20500000102F7\n" + s9, "", 0, {}},
      {"the last of the options wins",
       {"--address-bytes=2", "--address-bytes=3", "--line-end=crlf", "--line-end=lf"}, one_two, {},
       "S2060000000102F6\nS804000000FB\n", "", 0, {}},
      {"-- ends the options: a name that starts with a minus",
       {"--", "-in", "-out"}, "", {{"-in", hello}},
       "", "", 0, {{"-in", hello}, {"-out", hello_at_0}}},
      {"after --, a minus is still standard input",
       {"--", "-", "out"}, hello, {},
       "", "", 0, {{"out", hello_at_0}}},
      {"a minus as the output is standard output",
       {"in", "-"}, "", {{"in", hello}},
       hello_at_0, "", 0, {{"in", hello}}},
      {"minus for both",
       {"-v", "-", "-"}, hello, {},
       hello_at_0, version + banner + "...placing object at offset 00000000\n", 0, {}},
      {"/dev/stdout is standard output, with no message of a file",
       {"-v", "in", "/dev/stdout"}, "", {{"in", hello}},
       hello_at_0, version + banner + "...input file is in\n...placing object at offset 00000000\n", 0, {{"in", hello}}},
      {"/dev/stdout appended to a log appends",
       {"in", "/dev/stdout"}, "", {{"in", hello}, {"log", "old\n"}},
       "", "", 0, {{"in", hello}, {"log", "old\n" + hello_at_0}},
       {.stdout_kind = StdoutKind::folder_file, .stdout_file = "log", .stdout_flags = O_WRONLY | O_APPEND}},
      {"/dev/fd/1 too",
       {"in", "/dev/fd/1"}, "", {{"in", hello}, {"log", "old\n"}},
       "", "", 0, {{"in", hello}, {"log", "old\n" + hello_at_0}},
       {.stdout_kind = StdoutKind::folder_file, .stdout_file = "log", .stdout_flags = O_WRONLY | O_APPEND}},
      {"/proc/self/fd/1 too, and a failing run leaves the log alone",
       {"-oFFFFFFFF", "in", "/proc/self/fd/1"}, "", {{"in", hello}, {"log", "old\n"}},
       "", "ERROR, object at offset FFFFFFFF passes address FFFFFFFF\n", 1, {{"in", hello}, {"log", "old\n"}},
       {.stdout_kind = StdoutKind::folder_file, .stdout_file = "log", .stdout_flags = O_WRONLY | O_APPEND}},
  });
  // clang-format on
}

// A bad value stops the walk over the arguments at once, so later options, even unknown ones, are
// never met. Checks that depend on several options come after the walk: a start address against
// the chosen width, options Intel HEX cannot take, fills that clash. So two -v give two version
// lines before that kind of error. Such errors are reported in the order the options were given.
TEST(EndToEnd, LongOptionsRefuseWhatTheyCannotTake) {
  std::vector<Case> cases;
  // Adds a case with the bad option between the names and -v at both ends. The expected output is
  // one version line, the old output is kept, and the message is followed by the try_help hint.
  // cases is captured by reference, so each call adds to the list run at the end.
  const auto refused_with = [&](const std::string& option, const std::string& value,
                                const std::string& message) {
    cases.push_back({"--" + option + "=" + value,
                     {"-v", "in", "--" + option + "=" + value, "out", "-v"},
                     "",
                     {{"in", hello}, {"out", "keep"}},
                     version,
                     message + try_help,
                     1,
                     {{"in", hello}, {"out", "keep"}}});
  };
  // The usual form of the message: "ERROR, invalid", the option, the value as shown (escaped where
  // that differs from the value given), then the expected form after a colon.
  const auto refused = [&](const std::string& option, const std::string& value,
                           const std::string& shown_value, const std::string& expected) {
    refused_with(option, value,
                 "ERROR, invalid " + option + " " + shown_value + ": " + expected + "\n");
  };
  // Values just outside the range (0 and 256), and ones a loose reading might take: empty, signed,
  // padded, hex, exponent, negative, fractional, and far past any integer type.
  for (const std::string value : {"0", "256", "", "+25", " 25", "25 ", "0x19", "1e2", "-1", "2.5",
                                  "99999999999999999999999"}) {
    refused("bytes-per-record", value, value, "1 to 250, or to 255 with Intel HEX");
  }
  // Only 2, 3 and 4 written plainly. 1 and 5 fall outside, "02" and "4 " are not plain, and 24 is
  // no width.
  for (const std::string value : {"1", "5", "", "02", "4 ", "three", "24"}) {
    refused("address-bytes", value, value, "2, 3 or 4");
  }
  // 100000000 is nine digits, past 32 bits; "12g" and "32K" hold letters that are not hex digits.
  for (const std::string value : {"", " ", "-1", "100000000", "0x", "12g", "32K"}) {
    refused("start-address", value, value, "a hexadecimal address");
  }
  // The word is matched exactly and in lower case, so LF, CRLF, "crlf " and lfcr are refused.
  for (const std::string value : {"LF", "cr", "", "crlf ", "CRLF", "lfcr"}) {
    refused("line-end", value, value, "lf or crlf");
  }
  // The same exact match for the format: only srec or ihex.
  for (const std::string value : {"hex", "", "IHEX", "srec "}) {
    refused("format", value, value, "srec or ihex");
  }
  // The value is shown with its control byte escaped, so the terminal sequence is not passed on.
  refused("line-end", "\x1B[2J", "\\x1B[2J", "lf or crlf");
  refused("add", "@8000", "@8000", "FILE@ADDRESS");
  refused("fill", "F", "F", "PATTERN[@FIRST-LAST], 1 to 4 hexadecimal bytes");
  refused("checksum", "crc32:le:0-10", "crc32:le:0-10", "ALGORITHM:le|be:FIRST-LAST@ADDRESS");
  // Options that take no value refuse an = in any form, empty included.
  for (const std::string option : {"count-record", "help", "version", "sync"}) {
    refused(option, "yes", "yes", "takes no value");
    refused(option, "", "", "takes no value");
  }
  // The header is not echoed: it may be long, and its length is the fault.
  refused_with("header", std::string(253, 'H'), "ERROR, invalid header: 253 bytes, at most 252\n");
  // An empty map name gets the short message used for empty file names, not the invalid/expected
  // form.
  refused_with("map", "", "ERROR, invalid map file name ''\n");
  // clang-format off
  cases.insert(cases.end(), {
      {"an option that takes a value, last",
       {"-v", "in", "out", "--header"}, "", {{"in", hello}},
       version, "ERROR, option --header needs a value\n" + try_help, 1, {{"in", hello}}},
      {"--add, last",
       {"--add"}, "", {},
       "", "ERROR, option --add needs a value\n" + try_help, 1, {}},
      {"a start address that the chosen width cannot hold, once the walk is over",
       {"-v", "--start-address=10000", "in", "out", "--address-bytes=2", "-v"}, "", {{"in", hello}},
       version + version, "ERROR, start address 00010000 passes address FFFF\n" + try_help, 1, {{"in", hello}}},
      {"the same with S2",
       {"--address-bytes=3", "--start-address=1000000"}, "", {},
       "", "ERROR, start address 01000000 passes address FFFFFF\n" + try_help, 1, {}},
      {"the walk ends at an invalid value: a later unknown option is not met",
       {"--line-end=x", "-q"}, "", {},
       "", "ERROR, invalid line-end x: lf or crlf\n" + try_help, 1, {}},
      {"what the format cannot take is found after the walk, the first given first",
       {"--count-record", "in", "--header=x", "--format=ihex"}, "", {{"in", hello}},
       "", "ERROR, option --count-record does not apply to Intel HEX\n" + try_help, 1, {{"in", hello}}},
      {"251 bytes a record are for Intel HEX alone",
       {"--bytes-per-record=251", "in"}, "", {{"in", hello}},
       "", "ERROR, invalid bytes-per-record 251: 1 to 250, or to 255 with Intel HEX\n" + try_help, 1, {{"in", hello}}},
      {"a fill of the gaps beside another fill",
       {"--fill=FF@0-10", "--fill=00", "-x"}, "", {},
       "", "ERROR, invalid fill 00: a --fill without a range must be the only --fill\n" + try_help, 1, {}},
      {"fill ranges that share addresses: the lowest is named",
       {"--fill=FF@100-1FF", "--fill=00@180-2FF"}, "", {},
       "", "ERROR, fill ranges overlap at address 00000180\n" + try_help, 1, {}},
  });
  // clang-format on
  run_cases(cases);
}

// Records `first` to `last` of `bytes` at `offset` in S`type` records of
// `per_record` bytes, as an independent writer makes them.
std::string data_records(const std::string& bytes, std::uint32_t offset, char type,
                         int address_bytes, std::size_t per_record) {
  // Cuts the bytes into per_record slices, the last possibly shorter, and makes one line for each
  // with srec_line at offset plus its position, counted in 32 bits. An empty string gives no
  // lines.
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += per_record) {
    const std::string part = bytes.substr(at, per_record);
    text += srec_line(type, address_bytes, offset + static_cast<std::uint32_t>(at),
                      std::vector<std::uint8_t>(part.begin(), part.end()));
  }
  return text;
}

// FFE7 + 24 = FFFF and FFFFE7 + 24 = FFFFFF, so 25 bytes fill one record that ends on the width's
// last address, and a 26th byte passes it. A file is refused from its size. A pipe writes the
// records before the crossing and no end record, and a named output keeps its old content. Placed
// wholly past FFFF, an empty image passes nothing, while 26 piped bytes at 10000 give no record at
// all.
TEST(EndToEnd, EachWidthEndsAtItsLastAddress) {
  const std::string bytes_26 = counting_bytes(26);
  // The one record expected before the failure: bytes 00 to 18 at FFE7, with a two-byte address.
  const std::string first_record_s1 = data_records(bytes_26.substr(0, 25), 0xFFE7, '1', 2, 25);
  const std::string first_record_s2 = data_records(bytes_26.substr(0, 25), 0xFFFFE7, '2', 3, 25);
  const std::string passes_s1 = "ERROR, object at offset 0000FFE7 passes address FFFF\n";
  const std::string passes_s2 = "ERROR, object at offset 00FFFFE7 passes address FFFFFF\n";
  // A trickled pipe, so the size is not known before reading and the failure comes partway.
  const Conditions pipe = {.stdin_kind = StdinKind::trickle};
  // clang-format off
  run_cases({
      {"S1 up to FFFF",
       {"--address-bytes=2", "-oFFE7", "in"}, "", {{"in", bytes_26.substr(0, 25)}},
       first_record_s1 + s9, "", 0, {{"in", bytes_26.substr(0, 25)}}},
      {"S1 past FFFF: a file is refused before the output is touched",
       {"--address-bytes=2", "-oFFE7", "in", "out"}, "", {{"in", bytes_26}, {"out", "keep"}},
       "", passes_s1, 1, {{"in", bytes_26}, {"out", "keep"}}},
      {"S1 past FFFF from a pipe: the records before it, no end record",
       {"--address-bytes=2", "-oFFE7"}, bytes_26, {},
       first_record_s1, passes_s1, 1, {}, pipe},
      {"S1 past FFFF from a pipe to a named output: the old output stays",
       {"--address-bytes=2", "-oFFE7", "-", "out"}, bytes_26, {{"out", "keep"}},
       "", passes_s1, 1, {{"out", "keep"}}, pipe},
      {"S1 placed past FFFF: an empty image passes nothing",
       {"--address-bytes=2", "-o20000", "in"}, "", {{"in", ""}},
       s9, "", 0, {{"in", ""}}},
      {"nor does an empty pipe",
       {"--address-bytes=2", "-o20000"}, "", {},
       s9, "", 0, {}, pipe},
      {"S1 placed past FFFF, from a pipe: no record at all",
       {"--address-bytes=2", "-o10000"}, bytes_26, {},
       "", "ERROR, object at offset 00010000 passes address FFFF\n", 1, {}, pipe},
      {"S2 up to FFFFFF",
       {"--address-bytes=3", "-oFFFFE7", "in"}, "", {{"in", bytes_26.substr(0, 25)}},
       first_record_s2 + "S804000000FB\n", "", 0, {{"in", bytes_26.substr(0, 25)}}},
      {"S2 past FFFFFF: a file is refused",
       {"--address-bytes=3", "-oFFFFE7", "in", "out"}, "", {{"in", bytes_26}},
       "", passes_s2, 1, {{"in", bytes_26}}},
      {"S2 past FFFFFF from a pipe",
       {"--address-bytes=3", "-oFFFFE7"}, bytes_26, {},
       first_record_s2, passes_s2, 1, {}, pipe},
  });
  // clang-format on
}

// 65535 one-byte records still fit the 16-bit count of S5: S503FFFFFE sums 03+FF+FF = 201, low
// byte 01, complemented FE. 65536 records need S6 with a 24-bit count: S604010000FA sums 04+01 =
// 05, complemented FA.
TEST(EndToEnd, CountRecords) {
  // One byte a record: the number of records is the number of bytes.
  const std::string bytes_65535(65535, 'x');
  const std::string bytes_65536(65536, 'x');
  const struct {
    std::string bytes;
    std::string count_line;
  } cases[] = {
      {bytes_65535, "S503FFFFFE\n"},
      {bytes_65536, "S604010000FA\n"},
  };
  // One folder for both cases; write_file replaces "in" each time round.
  Folder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    write_file((folder.path / "in").string(), c.bytes);
    const Outcome outcome =
        run_process(mkload_in(folder.path, {"--bytes-per-record=1", "--count-record", "in"}));
    ASSERT_EQ(outcome.status, 0);
    // Takes the count line and the S9 after it from the end of the output.
    EXPECT_EQ(outcome.out.substr(outcome.out.size() - c.count_line.size() - s9.size()),
              c.count_line + s9);
    // The shape given to is_conversion_of has to match the options of the run: one byte a record,
    // a count record, LF line ends.
    mkload::RecordShape shape;
    shape.bytes_per_record = 1;
    shape.count_record = true;
    shape.line_end = mkload::LineEnd::lf;
    EXPECT_TRUE(is_conversion_of(outcome.out, {SrecImage{as_bytes(c.bytes), 0}}, shape));
  }
  // Past FFFFFF records a regular file is refused before anything is written.
  const std::string big = sparse(std::uint64_t{64} << 20);
  // 64 MiB is 67108864 bytes, and so as many one-byte records, above FFFFFF = 16777215, the most
  // an S6 count holds. The file's size is enough to refuse it, and out keeps its content.
  run_cases({{"more records than a count record can count",
              {"--bytes-per-record=1", "--count-record", "big", "out"},
              "",
              {{"big", big}, {"out", "keep"}},
              "",
              "ERROR, too many records for a count record\n",
              1,
              {{"big", big}, {"out", "keep"}}}});
}

// The expected records show boot.bin as three bytes 01 02 03 and app.bin as two bytes AA BB.
// Images are written in order of address, each with its own records. Limit, overlap and open
// errors leave the output and standard output untouched. Several images on one address are taken
// in command-line order, and an empty image that starts inside another counts as an overlap.
TEST(EndToEnd, SeveralImages) {
  // Checks: S30808000000010203E9 sums 08+08+01+02+03 = 16, complemented E9; S30708000100AABB8A
  // sums to 175, low byte 75, complemented 8A.
  const std::string merged_s3 = "S30808000000010203E9\nS30708000100AABB8A\n" + s7;
  // boot.bin at 08000000 covers 08000000 to 08000002, so app.bin at 08000002 shares its last byte.
  // The message names that first shared address.
  const std::string overlap_2 = "ERROR, images overlap at address 08000002\n";
  // clang-format off
  run_cases({
      {"an application after the bootloader, each at its own address",
       {"-o08000000", "boot.bin", "--add", "app.bin@08000100"}, "", boot_and_app,
       merged_s3, "", 0, boot_and_app},
      {"written in the order of their addresses",
       {"--add=app.bin@1000", "boot.bin"}, "", boot_and_app,
       "S207000000010203F2\nS206001000AABB84\n" + s9, "", 0, boot_and_app},
      {"an added image before the main input",
       {"-o1000", "boot.bin", "--add=app.bin@0"}, "", boot_and_app,
       "S206000000AABB94\nS207001000010203E2\n" + s9, "", 0, boot_and_app},
      {"adjacent images: the first ends where the second starts, records never join",
       {"boot.bin", "--add=app.bin@3"}, "", boot_and_app,
       "S207000000010203F2\nS206000003AABB91\n" + s9, "", 0, boot_and_app},
      {"overlapping by one byte: refused before anything is written",
       {"-o08000000", "boot.bin", "out", "--add=app.bin@08000002"}, "", with(boot_and_app, {{"out", "old"}}),
       "", overlap_2, 1, with(boot_and_app, {{"out", "old"}})},
      {"an empty main input, then an image at the same address",
       {"empty.bin", "--add=boot.bin@0"}, "", with(boot_and_app, {{"empty.bin", ""}}),
       "S207000000010203F2\n" + s9, "", 0, with(boot_and_app, {{"empty.bin", ""}})},
      {"an image, then an empty one at its address: the empty one starts inside it",
       {"boot.bin", "--add=empty.bin@0"}, "", with(boot_and_app, {{"empty.bin", ""}}),
       "", "ERROR, images overlap at address 00000000\n", 1, with(boot_and_app, {{"empty.bin", ""}})},
      {"equal addresses: the added files in command-line order",
       {"empty.bin", "--add=none.bin@10", "--add=app.bin@10"}, "", with(boot_and_app, {{"empty.bin", ""}, {"none.bin", ""}}),
       "S206000010AABB84\n" + s9, "", 0, with(boot_and_app, {{"empty.bin", ""}, {"none.bin", ""}})},
      {"the count counts every image's records, the header comes once",
       {"--header=all", "--count-record", "boot.bin", "--add=app.bin@100"}, "", boot_and_app,
       "S0060000616C6CC0\nS207000000010203F2\nS206000100AABB93\nS5030002FA\n" + s9, "", 0, boot_and_app},
      {"an added S3 image makes the end S7",
       {"boot.bin", "--add=app.bin@08000000"}, "", boot_and_app,
       "S207000000010203F2\nS30708000000AABB8B\n" + s7, "", 0, boot_and_app},
      {"the width's own records for every image",
       {"--address-bytes=2", "boot.bin", "--add=app.bin@FF00"}, "", boot_and_app,
       "S1060000010203F3\nS105FF00AABB96\nS9030000FC\n", "", 0, boot_and_app},
      {"an added image past FFFFFFFF",
       {"boot.bin", "out", "--add=app.bin@FFFFFFFF"}, "", boot_and_app,
       "", "ERROR, object at offset FFFFFFFF passes address FFFFFFFF\n", 1, boot_and_app},
      {"an added image past the width's last address",
       {"--address-bytes=2", "boot.bin", "--add=app.bin@FFFF"}, "", boot_and_app,
       "", "ERROR, object at offset 0000FFFF passes address FFFF\n", 1, boot_and_app},
      {"limits before overlaps, the main input's first",
       {"-oFFFFFFFE", "boot.bin", "--add=app.bin@FFFFFFFF"}, "", boot_and_app,
       "", "ERROR, object at offset FFFFFFFE passes address FFFFFFFF\n", 1, boot_and_app},
      {"a missing added file: the output untouched",
       {"-v", "boot.bin", "out", "--add=missing@100"}, "", with(boot_and_app, {{"out", "old"}}),
       version + banner + "...input file is boot.bin\n...adding input file missing at offset 00000100\n",
       "ERROR, failed to open input file missing" + because(ENOENT), 1, with(boot_and_app, {{"out", "old"}})},
      {"an added file that is the output",
       {"boot.bin", "out", "--add=out@100"}, "", with(boot_and_app, {{"out", "old"}}),
       "", "ERROR, input and output are the same file out\n", 1, with(boot_and_app, {{"out", "old"}})},
      {"an added file that is standard output",
       {"boot.bin", "--add=app.bin@100"}, "", boot_and_app,
       "", "ERROR, input and output are the same file app.bin\n", 1, boot_and_app,
       {.stdout_kind = StdoutKind::folder_file, .stdout_file = "app.bin", .stdout_flags = O_WRONLY | O_APPEND}},
      {"a file name with @ in it: split at the last @",
       {"boot.bin", "--add=a@b@20"}, "", with(boot_and_app, {{"a@b", "\xAA\xBB"}}),
       "S207000000010203F2\nS206000020AABB74\n" + s9, "", 0, with(boot_and_app, {{"a@b", "\xAA\xBB"}})},
      {"a minus is a file called -",
       {"boot.bin", "--add=-@20"}, "", with(boot_and_app, {{"-", "\xAA\xBB"}}),
       "S207000000010203F2\nS206000020AABB74\n" + s9, "", 0, with(boot_and_app, {{"-", "\xAA\xBB"}})},
      {"standard input added by name",
       {"boot.bin", "--add", "/dev/stdin@20"}, "\xAA\xBB", boot_and_app,
       "S207000000010203F2\nS206000020AABB74\n" + s9, "", 0, boot_and_app},
      {"a pipe added: its length is learnt by reading it",
       {"boot.bin", "--add", "/dev/stdin@20"}, "\xAA\xBB", boot_and_app,
       "S207000000010203F2\nS206000020AABB74\n" + s9, "", 0, boot_and_app,
       {.stdin_kind = StdinKind::trickle}},
      {"no @",
       {"--add=app.bin", "boot.bin"}, "", boot_and_app,
       "", "ERROR, invalid add app.bin: FILE@ADDRESS\n" + try_help, 1, boot_and_app},
      {"no address",
       {"--add=app.bin@", "boot.bin"}, "", boot_and_app,
       "", "ERROR, invalid add app.bin@: FILE@ADDRESS\n" + try_help, 1, boot_and_app},
      {"an address that is no number",
       {"--add", "app.bin@32K", "boot.bin"}, "", boot_and_app,
       "", "ERROR, invalid add app.bin@32K: FILE@ADDRESS\n" + try_help, 1, boot_and_app},
  });
  // clang-format on
}

// The pipe's length is learnt only by reading it, so the overlap is found partway, after the first
// record has gone out.
TEST(EndToEnd, APipeThatRunsIntoTheNextImage) {
  // 30 bytes from a pipe at 0 and an image at 1A: the first record (0 to 18)
  // fits, the second would reach 1A.
  const std::string thirty = counting_bytes(30);
  // One S2 record of bytes 00 to 18 at 0; the second would hold 19 to 1D and so reach 1A.
  const std::string first_record = data_records(thirty.substr(0, 25), 0, '2', 3, 25);
  const std::string overlap = "ERROR, images overlap at address 0000001A\n";
  // A trickle pipe on standard input, which both cases read as the main input.
  const Conditions pipe = {.stdin_kind = StdinKind::trickle};
  // clang-format off
  run_cases({
      {"to standard output: the records before the crossing, no end record",
       {"--add=app.bin@1A"}, thirty, boot_and_app,
       first_record, overlap, 1, boot_and_app, pipe},
      {"to a named output: the old output stays",
       {"-", "out", "--add=app.bin@1A"}, thirty, with(boot_and_app, {{"out", "old"}}),
       "", overlap, 1, with(boot_and_app, {{"out", "old"}}), pipe},
  });
  // clang-format on
}

TEST(EndToEnd, VerboseWithSeveralImages) {
  // S3070800FF00AABB8C sums 07+08+FF+AA+BB = 273, low byte 73, complemented 8C.
  const Files after =
      with(boot_and_app, {{"all.srec", "S30808000000010203E9\nS3070800FF00AABB8C\n" + s7}});
  // The messages come in this order: the input, each added file with its offset, the output, then
  // one placing line for the main input's offset only.
  run_cases({{"one placing message, for the main input",
              {"-v", "-o08000000", "boot.bin", "all.srec", "--add", "app.bin@0800FF00"},
              "",
              boot_and_app,
              version + banner +
                  "...input file is boot.bin\n...adding input file app.bin at offset 0800FF00\n"
                  "...output file is all.srec\n...placing object at offset 08000000\n",
              "",
              0,
              after}});
}

// One empty main input at 0, and 300 one-byte images: image i holds byte i mod 256 at (300 - i)
// times 10 hex, so image 0 sits at 12C0 and image 299 at 10. The offsets are distinct and all
// above 0, so the sorted expected list has a single order.
TEST(EndToEnd, ThreeHundredAddedImages) {
  Folder folder;
  std::vector<std::string> args = {"empty.bin"};
  write_file((folder.path / "empty.bin").string(), "");
  // The empty main input, placed at offset 0, heads the expected list.
  std::vector<SrecImage> images = {{{}, 0}};
  constexpr int added = 300;
  for (int i = 0; i < added; ++i) {
    const std::string name = "image" + std::to_string(i) + ".bin";
    const auto byte = static_cast<std::uint8_t>(i);
    write_file((folder.path / name).string(), std::string(1, static_cast<char>(byte)));
    // In reverse order of address: mkload sorts them.
    const std::uint32_t address = static_cast<std::uint32_t>(added - i) * 0x10;
    std::ostringstream arg;
    // Uppercase hex with no prefix, e.g. --add=image0.bin@12C0.
    arg << "--add=" << name << '@' << std::uppercase << std::hex << address;
    args.push_back(arg.str());
    images.push_back({{byte}, address});
  }
  // Sorted to match the output, which is in order of address, not of the arguments.
  std::sort(images.begin(), images.end(),
            [](const SrecImage& a, const SrecImage& b) { return a.offset < b.offset; });
  Launch launch = mkload_in(folder.path, args);
  // A limit of 1024 open descriptors for the run, above the 301 inputs it is given.
  launch.when.open_files_limit = 1024;
  const Outcome outcome = run_process(launch);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // The default shape with LF line ends, since the run gave no shape options.
  mkload::RecordShape classic;
  classic.line_end = mkload::LineEnd::lf;
  EXPECT_TRUE(is_conversion_of(outcome.out, images, classic));
}

// A merged file is read back by the general tools, every image's bytes at
// its address.
TEST(EndToEnd, OtherToolsReadAMergedFileBack) {
  MKLOAD_NEEDS_PROGRAMS("/usr/bin/srec_cat");
  // 32768 bytes for boot and 70000 for app, so the app image starts past the end of boot.
  const std::string boot = random_image(32768, 11);
  const std::string app = random_image(70000, 12);
  Folder folder;
  write_file((folder.path / "boot.bin").string(), boot);
  write_file((folder.path / "app.bin").string(), app);
  const Outcome converted = run_process(
      mkload_in(folder.path, {"-o08000000", "boot.bin", "all.srec", "--add=app.bin@08010000"}));
  ASSERT_EQ(converted.status, 0) << converted.err;
  // Filled with FF between the images, as flash is.
  const std::string expected = boot + std::string(0x10000 - boot.size(), '\xFF') + app;
  // objcopy fills the gaps with FF. srec_cat fills the range from 08000000 to 08021170 with FF and
  // moves it down by 08000000, so the binary starts at the image's first byte.
  expect_read_back(folder.path,
                   {{"/usr/bin/objcopy",
                     {"-I", "srec", "-O", "binary", "--gap-fill", "0xFF", "all.srec", "back.bin"}},
                    {"/usr/bin/srec_cat",
                     {"all.srec", "-motorola", "-fill", "0xFF", "0x08000000", "0x08021170",
                      "-offset", "-0x08000000", "-o", "back.bin", "-binary"}}},
                   expected);
}

// Every shape read back by the general tools: srec_info names the header
// and the start address, srec_cat and objcopy give back the bytes.
TEST(EndToEnd, OtherToolsReadEveryShapeBack) {
  // Each shape is converted with a header, a count record, and a start address equal to its
  // offset. srec_info must report the header and the start address, and both readers must give the
  // image back.
  MKLOAD_NEEDS_PROGRAMS("/usr/bin/srec_cat", "/usr/bin/srec_info");
  const std::string image = random_image(5000, 13);
  Folder folder;
  write_file((folder.path / "in.bin").string(), image);
  const struct {
    std::vector<std::string> args;
    std::string offset;
  } shapes[] = {
      {{"--address-bytes=2", "--bytes-per-record=16"}, "1000"},
      {{"--address-bytes=3", "--bytes-per-record=32", "--line-end=crlf"}, "20000"},
      {{"--address-bytes=4", "--bytes-per-record=250"}, "08000000"},
      {{"--bytes-per-record=64", "--line-end=crlf"}, "08000000"},
      {{"--bytes-per-record=1", "--address-bytes=4"}, "0"},
  };
  for (const auto& shape : shapes) {
    std::vector<std::string> args = shape.args;
    // The shape's own options come first and the fixed ones are appended after, so the front
    // argument names the shape.
    args.insert(args.end(), {"-o" + shape.offset, "--header=firmware 1.2", "--count-record",
                             "--start-address=" + shape.offset, "in.bin", "out.s"});
    // The first argument is different for each shape, so it identifies the shape in a failure.
    SCOPED_TRACE(args.front());
    const Outcome converted = run_process(mkload_in(folder.path, args));
    ASSERT_EQ(converted.status, 0) << converted.err;

    const Outcome info =
        run_process(program_in("/usr/bin/srec_info", folder.path, {"out.s", "-motorola"}));
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Header: \"firmware 1.2\""), std::string::npos) << info.out;
    // The expected start address is the offset padded on the left to eight hex digits: 1000
    // becomes 00001000, 20000 becomes 00020000, 0 becomes 00000000.
    const std::string start =
        std::string(8 - std::min<std::size_t>(8, shape.offset.size()), '0') + shape.offset;
    EXPECT_NE(info.out.find("Execution Start Address: " + start), std::string::npos) << info.out;

    expect_read_back(folder.path, both_readers("out.s", shape.offset), image);
  }
}

// The FIFO cases must fail at once with the same-file error. The last two change an added input
// while the main input is still trickling in. The run must report that the input changed and keep
// the old output; the files after hold the input as the hook left it.
TEST(EndToEnd, TheOutputIsReplacedWhole) {
  // clang-format off
  std::vector<Case> cases = {
      {"the same FIFO as input and output is refused at once",
       {"fifo", "fifo"}, "", {{"fifo", "<fifo>"}},
       "", "ERROR, input and output are the same file fifo\n", 1, {{"fifo", "<fifo>"}}},
      {"the same FIFO through a link",
       {"fifo", "link"}, "", {{"fifo", "<fifo>"}, {"link", "-> fifo"}},
       "", "ERROR, input and output are the same file link\n", 1, {{"fifo", "<fifo>"}, {"link", "-> fifo"}}},
      {"an input truncated before it is read: an error, the old output kept",
       {"-", "out", "--add=in@100000"}, image_to_interrupt, {{"in", std::string(1000, 'x')}, {"out", "old"}},
       "", "ERROR, input file in changed during the run\n", 1, {{"in", std::string(10, 'x')}, {"out", "old"}},
       {.stdin_kind = StdinKind::trickle, .trickle_piece = interrupt_piece,
        .midway = [](pid_t, const std::string& folder) { fs::resize_file(fs::path(folder) / "in", 10); }}},
      {"an input appended to after it was read",
       {"in", "out", "--add=/dev/stdin@100000"}, image_to_interrupt, {{"in", hello}, {"out", "old"}},
       "", "ERROR, input file in changed during the run\n", 1, {{"in", hello + "more"}, {"out", "old"}},
       {.stdin_kind = StdinKind::trickle, .trickle_piece = interrupt_piece,
        .midway = [](pid_t, const std::string& folder) {
          // The temporary ofstream appends "more" and is closed at the end of the statement,
          // before the hook returns.
          std::ofstream(fs::path(folder) / "in", std::ios::app) << "more";
        }}},
  };
  // clang-format on
  run_cases(cases);
}

// Standard streams, the input, the output's folder and the temporary file,
// twice (the second keeps its lock to the commit): seven descriptors. One
// short, the run fails before anything is made.
TEST(EndToEnd, ADescriptorLimitLeavesNothingBehind) {
  // With a launcher set, the run goes through an emulator whose own descriptors would count
  // against the limit, so this test is skipped there.
  if (!launcher.empty()) {
    MKLOAD_SKIP_FOR_KERNEL("emulator",
                           "under an emulator its own descriptors count against the limit");
  }
  // clang-format off
  run_cases({
      {"one descriptor short: the old output stays",
       {"in", "out"}, "", {{"in", hello}, {"out", "old"}},
       "", "ERROR, failed to open output file out" + because(EMFILE), 1, {{"in", hello}, {"out", "old"}},
       {.open_files_limit = 6}},
      {"one descriptor short of a new output: no file made",
       {"in", "out"}, "", {{"in", hello}},
       "", "ERROR, failed to open output file out" + because(EMFILE), 1, {{"in", hello}},
       {.open_files_limit = 6}},
      {"enough descriptors",
       {"in", "out"}, "", {{"in", hello}, {"out", "old"}},
       "", "", 0, {{"in", hello}, {"out", hello_at_0}},
       {.open_files_limit = 7}},
  });
  // clang-format on
}

// A folder whose path is longer than the system's limit for a path can hold
// an output as any other: nothing in mkload needs the whole path. The test
// itself can only reach it one folder at a time.
TEST(EndToEnd, AFolderDeeperThanThePathLimit) {
  // Each folder is made and entered with mkdirat and openat, relative to the descriptor of the one
  // above. The whole path, 20 names of 250 characters plus their slashes, comes to about 5000
  // characters.
  Folder folder;
  constexpr int depth = 20;  // 20 names of 250 characters: past PATH_MAX
  // folders[0] is the case folder and folders[i] the i-th level down; every descriptor stays open
  // until the cleanup.
  std::vector<int> folders = {open(folder.path.c_str(), O_RDONLY | O_DIRECTORY)};
  std::string relative;
  for (int i = 0; i < depth; ++i) {
    const std::string name(250, static_cast<char>('a' + i));
    ASSERT_EQ(mkdirat(folders.back(), name.c_str(), 0755), 0);
    folders.push_back(openat(folders.back(), name.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(folders.back(), 0);
    // The names joined with slashes and no leading one: the path to the deepest folder, relative
    // to the case folder, for work_in.
    relative += (i == 0 ? "" : "/") + name;
  }
  const int deepest = folders.back();
  // The input is written through the deepest folder's descriptor, so no long path is needed.
  const int in = openat(deepest, "in", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(write(in, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
  close(in);

  Launch launch = mkload_in(folder.path, {"in", "out"});
  // The run starts in the deepest folder, so mkload is given only the short names in and out.
  launch.when.work_in = relative;
  const Outcome outcome = run_process(launch);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  // 100 bytes is more than the 34 expected, so one read takes the whole file. A failed read's -1
  // is clamped to 0 by max.
  std::string text(100, '\0');
  const int out = openat(deepest, "out", O_RDONLY);
  ASSERT_GE(out, 0);
  text.resize(static_cast<std::size_t>(std::max<ssize_t>(0, read(out, text.data(), text.size()))));
  close(out);
  EXPECT_EQ(text, hello_at_0);

  // Only the expected files, removed from the bottom up.
  for (const char* name : {"in", "out"}) {
    // If mkload left any other file here, removing this folder below would fail.
    EXPECT_EQ(unlinkat(deepest, name, 0), 0) << name;
  }
  // folders[i] is the folder named with letter 'a' + i - 1. It is closed, then removed by name
  // from its parent, folders[i - 1].
  for (int i = depth; i > 0; --i) {
    close(folders[static_cast<std::size_t>(i)]);
    const std::string name(250, static_cast<char>('a' + i - 1));
    EXPECT_EQ(unlinkat(folders[static_cast<std::size_t>(i - 1)], name.c_str(), AT_REMOVEDIR), 0);
  }
  // The case folder's descriptor is the last one open.
  close(folders.front());
}

// Two runs on one output, as a parallel make with two rules for one file
// does: the output is the whole file of one of them, never a mixture.
TEST(EndToEnd, TwoRunsOnOneOutputLeaveOneWholeFile) {
  // Three rounds of two runs started together, the second in its own thread, on images of 3 MB and
  // 2 MB.
  Folder folder;
  const std::string first = random_image(3000000, 21);
  const std::string second = random_image(2000000, 22);
  write_file((folder.path / "first.bin").string(), first);
  write_file((folder.path / "second.bin").string(), second);
  for (int round = 0; round < 3; ++round) {
    Outcome outcomes[2];
    // outcomes[1] is written only by this thread, and read only after join.
    std::thread other([&] {
      outcomes[1] = run_process(mkload_in(folder.path, {"second.bin", "out"}));
    });
    outcomes[0] = run_process(mkload_in(folder.path, {"first.bin", "out"}));
    other.join();
    EXPECT_EQ(outcomes[0].status, 0) << outcomes[0].err;
    EXPECT_EQ(outcomes[1].status, 0) << outcomes[1].err;
    const std::string text = read_file((folder.path / "out").string());
    // The output must be the whole conversion of one image or the other.
    EXPECT_TRUE(is_conversion_of(text, as_bytes(first), 0) ||
                is_conversion_of(text, as_bytes(second), 0));
    // Three entries: first.bin, second.bin and out. No temporary file may be left by either run.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path), fs::directory_iterator()), 3);
  }
}

// A FIFO whose reader comes only after mkload opened it for writing.
TEST(EndToEnd, AFifoOutputWaitsForItsReader) {
  Folder folder;
  write_file((folder.path / "in").string(), hello);
  ASSERT_EQ(mkfifo((folder.path / "fifo").c_str(), 0666), 0);
  std::string received;
  // The reader opens the FIFO 300 ms after it starts. read_file returns once the writer closes,
  // and received is read only after join.
  std::thread reader([&] {
    // Long enough for mkload to be waiting at the open.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    received = read_file((folder.path / "fifo").string());
  });
  // Expected to succeed once the reader has opened the FIFO and taken the records.
  const Outcome outcome = run_process(mkload_in(folder.path, {"in", "fifo"}));
  reader.join();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(received, hello_at_0);
  // The name must still be a FIFO: the output went through it rather than being replaced by a
  // regular file.
  EXPECT_TRUE(fs::is_fifo(folder.path / "fifo"));
}

// The replaced output is the old one's in all but content: its permission
// bits and, where the run may give them, its owner and group.
TEST(EndToEnd, TheReplacedOutputKeepsItsModeAndOwner) {
  Folder folder;
  write_file((folder.path / "in").string(), hello);
  write_file((folder.path / "out").string(), "old");
  // 0640 differs from what umask 0 would give a new file (0666), so the mode must come from the
  // old output.
  fs::permissions(folder.path / "out",
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  struct stat before {};
  ASSERT_EQ(stat((folder.path / "out").c_str(), &before), 0);
  // As root, the old output is given to nobody, so keeping the owner means setting it on the new
  // file. before is read again after the chown.
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(chown((folder.path / "out").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(stat((folder.path / "out").c_str(), &before), 0);
  }
  Launch launch = mkload_in(folder.path, {"in", "out"});
  // umask 0, so a mode copied from the umask alone would differ from the old one.
  launch.when.umask = 0;
  const Outcome outcome = run_process(launch);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  struct stat after {};
  ASSERT_EQ(stat((folder.path / "out").c_str(), &after), 0);
  EXPECT_EQ(read_file((folder.path / "out").string()), hello_at_0);
  // st_mode also holds the file type, so this compares the regular-file type and the permission
  // bits together.
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the name
}

}  // namespace
