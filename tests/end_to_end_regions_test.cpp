// Whole runs with fill, checksums and the memory map: the records, the
// messages and the files after, compared exactly, and the records read back
// by srec_cat where it can check a value on its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "checksum.h"
#include "end_to_end.h"
#include "platform.h"
#include "platform_faults.h"
#include "run.h"
#include "srec_reader.h"

namespace {

// Classic records of `bytes` from `address` on, 25 bytes a record: S2 where
// a record starts at or below FFFFFF, S3 above.
std::string records(const std::string& bytes, std::uint32_t address) {
  // Each pass takes up to 25 bytes, so 30 bytes from 0x100 give a 25-byte record at 0x100 and a
  // 5-byte one at 0x119; an empty `bytes` gives no records at all.
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += 25) {
    const std::string part = bytes.substr(at, 25);
    // The sum is cast to 32 bits, so a start past FFFFFFFF wraps modulo 2^32 rather than growing.
    const auto start = static_cast<std::uint32_t>(address + at);
    // The type follows each record's own start: a chunk that starts at FFFFF0 stays S2 although
    // its last bytes lie above FFFFFF, and only the chunks after it become S3.
    const bool s3 = start > 0xFFFFFF;
    // The 4 passed with S3 and the 3 passed with S2 are the address widths of those record types.
    text += srec_line(s3 ? '3' : '2', s3 ? 4 : 3, start, {part.begin(), part.end()});
  }
  return text;
}

// Bytes of a repeating fill pattern as they lie from `address` for `length` bytes. The pattern is
// indexed by absolute address modulo its length, not by offset from the start, so a byte's value
// depends only on where it sits: for 00BE from 0x101, (0x101 + 0) % 2 = 1 picks BE first, and for
// DEADBEEF from 0x103, 0x103 % 4 = 3 picks EF first, as the odd-start cases expect.
std::string repeated(const std::string& pattern, std::uint32_t address, std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    bytes[i] = pattern[(address + i) % pattern.size()];
  }
  return bytes;
}

// The stored value of `algorithm` over `bytes`.
std::string value(const std::string& algorithm, bool big_endian, const std::string& bytes) {
  // The EXPECT only records a failed lookup, with the algorithm's name in the message.
  const auto named = mkload::checksum_algorithm_named(algorithm);
  EXPECT_TRUE(named.has_value()) << algorithm;
  // A fresh Checksum is fed the whole string in one update, so the value covers exactly `bytes`
  // and nothing around it.
  mkload::Checksum sum(*named);
  sum.update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // stored_value turns the computed value into the bytes as they are laid out for the chosen byte
  // order; the returned string holds just those `size` bytes, ready for records() at the value's
  // address.
  const auto stored = mkload::stored_value(
      *named, sum.value(),
      big_endian ? mkload::ByteOrder::big_endian : mkload::ByteOrder::little_endian);
  return {reinterpret_cast<const char*>(stored.bytes), stored.size};
}

const std::string ff = "\xFF";
const std::string s7 = "S70500000000FA\n";
// boot is three bytes and app two, so boot at 0x100 ends at 0x102, and app at 0x108 leaves a
// five-byte gap 0x103-0x107 for the fill.
const std::string boot = "\x01\x02\x03";
const std::string app = "\xAA\xBB";
// The files before a failing run: boot_and_app plus an output named out that holds "old". Cases
// that expect an error also expect old_out afterwards, which checks that a failed run commits
// nothing.
const Files old_out = with(boot_and_app, {{"out", "old"}});

// Each case gives its name, the arguments, standard input, the files before, the expected standard
// output, standard error and exit status, and the files after; cases in later tests add run
// conditions as a last field.
TEST(Regions, Fill) {
  // The image records are shared and each piece of fill is built as its own run of records. In the
  // F0-10F case the pieces are F0-FF (16 bytes), 103-107 (5) and 10A-10F (6), the last starting
  // right after app's bytes at 108-109.
  const std::string boot_at_100 = records(boot, 0x100);
  // In "22@102-104" address 102 is boot's last byte, so the image wins and only 103-104 get the
  // two bytes of 22; the fill yields to images instead of failing.
  const std::string app_at_108 = records(app, 0x108);
  // With empty.bin at 105, inside the gap, the expected fill still runs 103-107 unbroken. Among
  // the errors, FF@100-1FF and 00@180-27F first share 180, the address reported; with -oFFFF the
  // three-byte image already passes FFFF, and that error is the one shown instead of the fill's.
  const Files empty_main = with(boot_and_app, {{"empty.bin", ""}});
  // clang-format off
  run_cases({
      {"the gap between two images",
       {"-o100", "boot.bin", "--add=app.bin@108", "--fill=FF"}, "", boot_and_app,
       boot_at_100 + records(std::string(5, '\xFF'), 0x103) + app_at_108 + s9, "", 0, boot_and_app},
      {"one image has no gap: the records of today",
       {"-o100", "boot.bin", "--fill=FF"}, "", boot_and_app,
       boot_at_100 + s9, "", 0, boot_and_app},
      {"a range pads before, between and after, each piece a run of its own",
       {"-o100", "boot.bin", "--add=app.bin@108", "--fill=0xff@F0-10F"}, "", boot_and_app,
       records(std::string(16, '\xFF'), 0xF0) + boot_at_100 + records(std::string(5, '\xFF'), 0x103) +
           app_at_108 + records(std::string(6, '\xFF'), 0x10A) + s9, "", 0, boot_and_app},
      {"the fill runs through an empty image",
       {"-o100", "boot.bin", "--add=empty.bin@105", "--add=app.bin@108", "--fill=FF"}, "", empty_main,
       boot_at_100 + records(std::string(5, '\xFF'), 0x103) + app_at_108 + s9, "", 0, empty_main},
      {"two bytes from an even start: 00 on even addresses",
       {"empty.bin", "--fill=00BE@100-104"}, "", empty_main,
       records(repeated(std::string("\x00\xBE", 2), 0x100, 5), 0x100) + s9, "", 0, empty_main},
      {"two bytes from an odd start: still BE on odd addresses",
       {"empty.bin", "--fill=00BE@101-104"}, "", empty_main,
       records(repeated(std::string("\x00\xBE", 2), 0x101, 4), 0x101) + s9, "", 0, empty_main},
      {"four bytes from an odd start, over more than a record",
       {"empty.bin", "--fill=DEADBEEF@3-3F"}, "", empty_main,
       records(repeated("\xDE\xAD\xBE\xEF", 3, 0x3D), 3) + s9, "", 0, empty_main},
      {"four bytes from an odd start, between images",
       {"-o100", "boot.bin", "--add=app.bin@10A", "--fill=DeadBeef"}, "", boot_and_app,
       boot_at_100 + records(repeated("\xDE\xAD\xBE\xEF", 0x103, 7), 0x103) + records(app, 0x10A) + s9,
       "", 0, boot_and_app},
      {"four bytes from an even start that is no multiple of four",
       {"-oFF", "boot.bin", "--add=app.bin@10A", "--fill=DeadBeef"}, "", boot_and_app,
       records(boot, 0xFF) + records(repeated("\xDE\xAD\xBE\xEF", 0x102, 8), 0x102) + records(app, 0x10A) + s9,
       "", 0, boot_and_app},
      {"several ranges, each its own pieces, counted",
       {"-o100", "boot.bin", "--fill=11@0-1", "--fill=22@102-104", "--count-record"}, "", boot_and_app,
       records("\x11\x11", 0) + boot_at_100 + records("\x22\x22", 0x103) + "S5030003F9\n" + s9, "", 0,
       boot_and_app},
      {"overlapping ranges: an error of the command line",
       {"boot.bin", "out", "--fill=FF@100-1FF", "--fill=00@180-27F"}, "", old_out,
       "", "ERROR, fill ranges overlap at address 00000180\n" + try_help, 1, old_out},
      {"a range past FFFF",
       {"--address-bytes=2", "boot.bin", "out", "--fill=FF@FFF0-10000"}, "", old_out,
       "", "ERROR, fill at 0000FFF0 passes address FFFF\n", 1, old_out},
      {"a range past FFFFFF",
       {"--address-bytes=3", "boot.bin", "out", "--fill=FF@FFFFF0-1000000"}, "", old_out,
       "", "ERROR, fill at 00FFFFF0 passes address FFFFFF\n", 1, old_out},
      {"image limits first",
       {"--address-bytes=2", "-oFFFF", "boot.bin", "out", "--fill=FF@FFF0-10000"}, "", old_out,
       "", "ERROR, object at offset 0000FFFF passes address FFFF\n", 1, old_out},
      {"a range up to FFFF fits S1",
       {"--address-bytes=2", "empty.bin", "--fill=FF@FFFE-FFFF"}, "", empty_main,
       "S105FFFEFFFFFF\nS9030000FC\n", "", 0, empty_main},
  });
  // clang-format on
}

// A value lands only where nothing else lies, and the error cases name the first clash: a crc32 at
// 1FE takes 1FE-201 and meets the sum8 at 200; a value at 180 sits inside its own range 100-1FF;
// and in "in the order given" the first value at 102 hits boot's last byte, so the run stops there
// even though the second value fits.
TEST(Regions, Checksums) {
  // Ten bytes, 0x100-0x109, so a value stored right after lies at 0x10A; end@end resolves to that
  // same range and address, which is why both cases expect crc_le at 0x10A.
  const std::string region = boot + std::string(5, '\xFF') + app;
  // In "a range over an earlier value" the fill FF@100-10F yields at 10F to the one-byte sum8,
  // leaving 12 FF bytes at 103-10E, and the sum16-negated over 100-10F then takes in boot, those
  // 12 bytes and the sum8 byte.
  const std::string boot_at_100 = records(boot, 0x100);
  const std::string filled =
      boot_at_100 + records(std::string(5, '\xFF'), 0x103) + records(app, 0x108);
  // The crc16-ccitt case reuses region's bytes at a shifted place: with -o104 the same ten bytes
  // run from 0x104 to 0x10D, its two-byte value sits at 0x100, and the fill covers 0x102-0x103
  // between the value and boot.
  const std::string crc_le = value("crc32", false, region);
  const std::string empty_app = "\xAA\xBB";
  // clang-format off
  run_cases({
      {"after its range",
       {"-o100", "boot.bin", "--add=app.bin@108", "--fill=FF", "--checksum=crc32:le:100-109@10A"}, "",
       boot_and_app, filled + records(crc_le, 0x10A) + s9, "", 0, boot_and_app},
      {"big-endian",
       {"-o100", "boot.bin", "--add=app.bin@108", "--fill=FF", "--checksum=crc32:be:100-109@10A"}, "",
       boot_and_app, filled + records(value("crc32", true, region), 0x10A) + s9, "", 0, boot_and_app},
      {"end as LAST and as ADDRESS",
       {"-o100", "boot.bin", "--add=app.bin@108", "--fill=FF", "--checksum=crc32:le:100-end@end"}, "",
       boot_and_app, filled + records(crc_le, 0x10A) + s9, "", 0, boot_and_app},
      {"before its range: the files read twice, the gap fill spanning the value",
       {"-o104", "boot.bin", "--add=app.bin@10C", "--fill=FF", "--checksum=crc16-ccitt:be:104-end@100"},
       "", boot_and_app,
       records(value("crc16-ccitt", true, region), 0x100) + records("\xFF\xFF", 0x102) +
           records(boot, 0x104) +
           records(std::string(5, '\xFF'), 0x107) + records(app, 0x10C) + s9, "", 0, boot_and_app},
      {"a range over an earlier value, the fill yielding to it",
       {"-o100", "boot.bin", "--fill=FF@100-10F", "--checksum=sum8:le:100-10E@10F",
        "--checksum=sum16-negated:be:100-10F@110"}, "", boot_and_app,
       boot_at_100 + records(std::string(12, '\xFF'), 0x103) + records(value("sum8", false, boot + std::string(12, '\xFF')), 0x10F) +
           records(value("sum16-negated", true, boot + std::string(12, '\xFF') + value("sum8", false, boot + std::string(12, '\xFF'))), 0x110) + s9,
       "", 0, boot_and_app},
      {"several values, in address order",
       {"-o100", "boot.bin", "--checksum=crc8:le:100-102@200", "--checksum=sum8:le:100-102@104"}, "",
       boot_and_app, boot_at_100 + records(value("sum8", false, boot), 0x104) +
           records(value("crc8", false, boot), 0x200) + s9, "", 0, boot_and_app},
      {"a gap, LAST shown resolved",
       {"-o100", "boot.bin", "out", "--add=app.bin@108", "--checksum=crc32:le:100-end@end"}, "", old_out,
       "", "ERROR, checksum range 00000100-00000109 has a gap at address 00000103\n", 1, old_out},
      {"nothing at end",
       {"-o100", "boot.bin", "out", "--checksum=crc32:le:200-end@end"}, "", old_out,
       "", "ERROR, checksum crc32:le:200-end@end: no data at or after its first address\n", 1, old_out},
      {"overlapping an image",
       {"-o100", "boot.bin", "out", "--checksum=sum8:le:100-100@102"}, "", old_out,
       "", "ERROR, checksum overlaps at address 00000102\n", 1, old_out},
      {"overlapping another value",
       {"-o100", "boot.bin", "out", "--checksum=sum8:le:100-102@200", "--checksum=crc32:le:100-102@1FE"}, "",
       old_out, "", "ERROR, checksum overlaps at address 00000200\n", 1, old_out},
      {"overlapping an earlier range",
       {"-o100", "boot.bin", "out", "--fill=FF@100-1FF", "--checksum=sum8:le:180-1FF@200",
        "--checksum=sum8:le:100-17F@1F0"}, "", old_out,
       "", "ERROR, checksum overlaps at address 000001F0\n", 1, old_out},
      {"its own range",
       {"-o100", "boot.bin", "out", "--fill=FF@100-1FF", "--checksum=sum8:le:100-1FF@180"}, "", old_out,
       "", "ERROR, checksum overlaps at address 00000180\n", 1, old_out},
      {"at end past FFFF",
       {"--address-bytes=2", "-oFFFD", "boot.bin", "out", "--checksum=sum8:le:FFFD-end@end"}, "", old_out,
       "", "ERROR, checksum at end passes address FFFF\n", 1, old_out},
      {"a value past FFFF",
       {"--address-bytes=2", "-oFFF0", "boot.bin", "out", "--checksum=crc16-arc:le:FFF0-FFF2@FFFF"}, "",
       old_out, "", "ERROR, checksum at 0000FFFF passes address FFFF\n", 1, old_out},
      {"a value past FFFFFF",
       {"--address-bytes=3", "boot.bin", "out", "--checksum=crc32:le:0-2@FFFFFE"}, "", old_out,
       "", "ERROR, checksum at 00FFFFFE passes address FFFFFF\n", 1, old_out},
      {"at end past FFFFFFFF",
       {"-oFFFFFFFD", "boot.bin", "out", "--checksum=sum8:le:FFFFFFFD-end@end"}, "", old_out,
       "", "ERROR, checksum at end passes address FFFFFFFF\n", 1, old_out},
      {"an image limit before everything",
       {"-oFFFFFFFF", "boot.bin", "out", "--checksum=sum8:le:0-1@2"}, "", old_out,
       "", "ERROR, object at offset FFFFFFFF passes address FFFFFFFF\n", 1, old_out},
      {"in the order given",
       {"-o100", "boot.bin", "out", "--checksum=sum8:le:100-102@102", "--checksum=sum8:le:100-103@104"},
       "", old_out, "", "ERROR, checksum overlaps at address 00000102\n", 1, old_out},
      {"an invalid value: an error of the command line",
       {"boot.bin", "--checksum=crc64:le:0-1@2"}, "", boot_and_app,
       "", "ERROR, invalid checksum crc64:le:0-1@2: ALGORITHM:le|be:FIRST-LAST@ADDRESS\n" + try_help, 1,
       boot_and_app},
  });
  // clang-format on
}

TEST(Regions, ImagesOfUnknownLength) {
  // Cases given this condition receive standard input through StdinKind::trickle.
  const Conditions pipe = {.stdin_kind = StdinKind::trickle};
  // Five bytes at 0x100-0x104, so a value after them lands at 0x105 and a range 100-10F first
  // lacks data at 0x105, the gap address reported. In the regular-file case standard input holds
  // "xx" before region and starts two bytes in; the value at 0x100 precedes its data, so the run
  // reads the input twice, both times from that offset, and the records show region alone. On
  // standard output, records already written before the gap is found stay there.
  const std::string region = boot + app;
  // clang-format off
  run_cases({
      {"a pipe with end after it streams",
       {"-o100", "-", "--checksum=crc32:le:100-end@end"}, region, {},
       records(region, 0x100) + records(value("crc32", false, region), 0x105) + s9, "", 0, {}, pipe},
      {"a pipe in a fill, and the value after",
       {"-o100", "boot.bin", "--add=/dev/stdin@108", "--fill=FF", "--checksum=sum16:be:100-end@end"}, app,
       boot_and_app,
       records(boot, 0x100) + records(std::string(5, '\xFF'), 0x103) + records(app, 0x108) +
           records(value("sum16", true, boot + std::string(5, '\xFF') + app), 0x10A) + s9, "", 0,
       boot_and_app, pipe},
      {"an empty pipe: the fill goes on through it",
       {"-o100", "boot.bin", "--add=/dev/stdin@104", "--add=app.bin@108", "--fill=FF"}, "", boot_and_app,
       records(boot, 0x100) + records(std::string(5, '\xFF'), 0x103) + records(app, 0x108) + s9, "", 0,
       boot_and_app, pipe},
      {"a pipe before its checksum",
       {"-o104", "-", "out", "--checksum=crc32:le:104-end@100"}, region, old_out,
       "", "ERROR, checksum at 00000100 comes before its data, and standard input can be read only once\n",
       1, old_out, pipe},
      {"a named pipe before its checksum",
       {"-o104", "boot.bin", "out", "--add=/dev/stdin@200", "--fill=FF@104-2FF", "--checksum=crc32:le:104-2FF@100"},
       app, old_out,
       "", "ERROR, checksum at 00000100 comes before its data, and /dev/stdin can be read only once\n", 1,
       old_out, pipe},
      {"standard input from a regular file: read twice from where it stood",
       {"-o104", "--checksum=crc32:le:104-end@100"}, "xx" + region, {},
       records(value("crc32", false, region), 0x100) + records(region, 0x104) + s9, "", 0, {},
       {.stdin_already_read = 2}},
      {"a pipe that leaves a gap: found once its length is known, the old output kept",
       {"-o100", "-", "out", "--checksum=crc32:le:100-10F@110"}, region, old_out,
       "", "ERROR, checksum range 00000100-0000010F has a gap at address 00000105\n", 1, old_out, pipe},
      {"on standard output what was written stays",
       {"-o100", "-", "--checksum=crc32:le:100-10F@110"}, region, {},
       records(region, 0x100), "ERROR, checksum range 00000100-0000010F has a gap at address 00000105\n",
       1, {}, pipe},
      {"a pipe that runs into a value",
       {"-o100", "-", "out", "--fill=FF@100-103", "--checksum=sum8:le:100-103@104"}, region, old_out,
       "", "ERROR, checksum overlaps at address 00000104\n", 1, old_out, pipe},
      {"a pipe past FFFF",
       {"--address-bytes=2", "-oFFFE", "-", "out", "--fill=FF@FFF0-FFFD"}, region, old_out,
       "", "ERROR, object at offset 0000FFFE passes address FFFF\n", 1, old_out, pipe},
  });
  // clang-format on
}

TEST(Regions, MemoryMap) {
  // The Fill layout plus a crc32 over the ten bytes 100-109, which the map lists as four bytes
  // 10A-10D.
  const std::string written =
      records(boot, 0x100) + records(std::string(5, '\xFF'), 0x103) + records(app, 0x108) +
      records(value("crc32", false, boot + std::string(5, '\xFF') + app), 0x10A) + s9;
  // Each line gives first and last address, byte count and source; an image of no bytes shows one
  // address and a count of 0, as the empty.bin case expects.
  const std::string map =
      "00000100-00000102 3 boot.bin\n"
      "00000103-00000107 5 fill FF\n"
      "00000108-00000109 2 app.bin\n"
      "0000010A-0000010D 4 crc32 le of 00000100-00000109\n";
  // The fill is given as lowercase ff while the map prints "fill FF", so the case also checks how
  // the pattern is shown.
  const std::vector<std::string> args = {"-o100", "boot.bin", "--add=app.bin@108", "--fill=ff",
                                         "--checksum=crc32:le:100-end@end"};
  // The base arguments are copied before appending, so args stays the same for every case.
  const auto plus = [&](std::vector<std::string> more) {
    std::vector<std::string> all = args;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // After a good run with --map=map.txt, both out and the map are written together.
  const Files with_map = with(boot_and_app, {{"out", written}, {"map.txt", map}});
  // The case expects EISDIR when opening map.txt, so in this file set it is a folder.
  const Files dir_map = with(old_out, {{"map.txt", "<dir>"}});
  // clang-format off
  run_cases({
      {"on standard error beside records on standard output",
       plus({"--map"}), "", boot_and_app, written, map, 0, boot_and_app},
      {"on standard output beside a named output, after the verbose lines",
       plus({"out", "--map", "-v"}), "", boot_and_app,
       version + banner + "...input file is boot.bin\n...adding input file app.bin at offset 00000108\n"
           "...output file is out\n...placing object at offset 00000100\n" + map,
       "", 0, with(boot_and_app, {{"out", written}})},
      {"a bare --map takes no file name after it",
       plus({"--map", "out"}), "", boot_and_app, map, "", 0, with(boot_and_app, {{"out", written}})},
      {"to a file, committed with the output",
       plus({"out", "--map=map.txt"}), "", boot_and_app, "", "", 0, with_map},
      {"to a file beside records on standard output",
       plus({"--map=map.txt"}), "", boot_and_app, written, "", 0, with(boot_and_app, {{"map.txt", map}})},
      {"a failed run leaves the old map and the old output",
       plus({"out", "--map=map.txt", "--add=missing@0"}), "", with(old_out, {{"map.txt", "old map"}}),
       "", "ERROR, failed to open input file missing" + because(ENOENT), 1,
       with(old_out, {{"map.txt", "old map"}})},
      {"a map that cannot be opened",
       plus({"out", "--map=map.txt"}), "", dir_map,
       "", "ERROR, failed to open output file map.txt" + because(EISDIR), 1, dir_map},
      {"the map under the output's name",
       plus({"out", "--map=out"}), "", old_out,
       "", "ERROR, map and output are the same file out\n", 1, old_out},
      {"the map onto an input",
       plus({"out", "--map=app.bin"}), "", old_out,
       "", "ERROR, input and output are the same file app.bin\n", 1, old_out},
      {"an empty image, standard input, and a two-byte pattern",
       {"-o100", "--add=empty.bin@104", "--fill=00BE@100-105", "--map"}, "\x01",
       with(boot_and_app, {{"empty.bin", ""}}),
       records("\x01", 0x100) + records(repeated(std::string("\x00\xBE", 2), 0x101, 5), 0x101) + s9,
       "00000100-00000100 1 standard input\n"
       "00000101-00000105 5 fill 00BE\n"
       "00000104 0 empty.bin\n",
       0, with(boot_and_app, {{"empty.bin", ""}})},
      {"names escaped as in other messages",
       {"-o100", "a\nb", "--map"}, "", {{"a\nb", "\x01"}},
       records("\x01", 0x100) + s9, "00000100-00000100 1 a\\x0Ab\n", 0, {{"a\nb", "\x01"}}},
      {"a pipe shows its real size",
       {"-o100", "--map"}, boot + app, {},
       records(boot + app, 0x100) + s9, "00000100-00000104 5 standard input\n", 0, {},
       {.stdin_kind = StdinKind::trickle}},
  });
  // clang-format on
}

// The standard streams of this process in files, while run() writes them.
struct CapturedStreams {
  // The member initializers run before the constructor body, so both temporary files exist and the
  // original descriptors 1 and 2 are saved before anything is redirected.
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int saved_out = dup(STDOUT_FILENO);
  int saved_err = dup(STDERR_FILENO);
  CapturedStreams() {
    // Flushing first sends whatever stdio still buffers to the real streams, not into the capture
    // files.
    EXPECT_EQ(std::fflush(stdout), 0);
    EXPECT_EQ(std::fflush(stderr), 0);
    // dup2 points descriptors 1 and 2 at the files, so writes through stdout and stderr land in
    // them.
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
  }
  // Called once, after run(): it puts the saved descriptors back, closes the copies and returns
  // everything written to standard error; captured standard output is closed unread.
  std::string restore_and_read_err() {
    dup2(saved_out, STDOUT_FILENO);
    dup2(saved_err, STDERR_FILENO);
    close(saved_out);
    close(saved_err);
    std::string text;
    // The writes through descriptor 2 share the file's offset, which they left at the end, so
    // reading starts with a rewind.
    std::rewind(err);
    for (int c = std::fgetc(err); c != EOF; c = std::fgetc(err)) {
      text.push_back(static_cast<char>(c));
    }
    EXPECT_EQ(std::fclose(out), 0);
    EXPECT_EQ(std::fclose(err), 0);
    out = nullptr;
    err = nullptr;
    return text;
  }
};

// run() installs its handlers for the signals that end a process, and a
// commit holds those signals to the end of the process; the test process
// gets its own handlers and mask back afterwards, so that the programs it
// starts later are not born with the signals held.
struct SignalHandlersKept {
  // Each of these signals has its handler saved and put back; the mask is saved whole.
  static constexpr int signals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGPIPE, SIGALRM,
                                    SIGUSR1, SIGUSR2, SIGVTALRM, SIGXCPU, SIGXFSZ};
  // One saved action per signal, in the order of `signals`.
  struct sigaction saved[std::size(signals)] = {};
  sigset_t mask{};
  SignalHandlersKept() {
    // A null new set only reads the current mask.
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    for (std::size_t i = 0; i < std::size(signals); ++i) {
      // A null new action only reads the current one.
      sigaction(signals[i], nullptr, &saved[i]);
    }
  }
  // Handlers go back before the mask: any signal a commit left held and pending is delivered when
  // the mask lifts, and by then it reaches the test's own handler, not run()'s.
  ~SignalHandlersKept() {
    for (std::size_t i = 0; i < std::size(signals); ++i) {
      sigaction(signals[i], &saved[i], nullptr);
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
  }
  // Copies are deleted, since each copy would restore the saved state again when destroyed.
  SignalHandlersKept(const SignalHandlersKept&) = delete;
  SignalHandlersKept& operator=(const SignalHandlersKept&) = delete;
};

// A rename that fails only for the map (as when its folder goes during the
// run) leaves the new output in place, since it was committed first.
TEST(Regions, AFailedRenameOfTheMapLeavesTheNewOutput) {
  Folder folder;
  make_files(folder.path, with(old_out, {{"map.txt", "old map"}}));
  // Paths are absolute because run() is called in this process and works from its current
  // directory, not the folder.
  const std::string out = (folder.path / "out").string();
  const std::string boot_path = (folder.path / "boot.bin").string();
  const std::string map_option = "--map=" + (folder.path / "map.txt").string();
  const char* const argv[] = {"mkload", "-o100", boot_path.c_str(), out.c_str(),
                              map_option.c_str()};
  // The records' rename passes; the map's, the next, fails.
  faults::fail_next(faults::Step::rename, EXDEV, 1);
  // Made before run() so it saves the state before run() installs its handlers, and restores it
  // when the test ends.
  const SignalHandlersKept handlers;
  CapturedStreams streams;
  // run() is called in this process rather than as a separate program, the same process in which
  // fail_next set up the rename failure.
  const int status = mkload::run(static_cast<int>(std::size(argv)), argv);
  // Streams are restored right after run(), before the EXPECTs, so any failure messages reach the
  // real standard error instead of the capture file.
  const std::string err = streams.restore_and_read_err();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "ERROR, failed to write output file " + (folder.path / "map.txt").string() +
                     because(EXDEV));
  // out holds the new records while map.txt still holds "old map": the output's rename passed
  // before the map's failed.
  EXPECT_EQ(snapshot(folder.path),
            with(boot_and_app, {{"out", records(boot, 0x100) + s9}, {"map.txt", "old map"}}));
}

// srec_cat computes each value on its own from the records: its own CRC or
// sum over the range, stored at the same address, gives the same file.
TEST(Regions, SrecCatComputesTheSameValues) {
  MKLOAD_NEEDS_PROGRAMS("/usr/bin/srec_cat", "/usr/bin/srec_cmp");
  // The fill runs to 080053FF, so the region 08004000-080053FF is 0x1400 = 5120 bytes of image and
  // fill, and end@end puts each value at 08005400, the address given to every srec_cat generator
  // below.
  const std::string image = random_image(5000, 21);
  Folder folder;
  write_file((folder.path / "app.bin").string(), image);
  const std::string first = "0x08004000";
  const std::string end = "0x08005400";  // LAST + 1: the region holds the image and fill
  // Each case pairs an ALGORITHM:le|be prefix for the --checksum option with the srec_cat
  // arguments that generate the same kind of value.
  const struct {
    std::string checksum;
    std::vector<std::string> srec_cat;  // its generator, as the value's own region
  } cases[] = {
      {"crc32:le", {"-crc32-l-e", "0x08005400"}},
      {"crc32:be", {"-crc32-b-e", "0x08005400"}},
      {"crc16-ccitt:be", {"-crc16-b-e", "0x08005400", "-broken"}},
      {"crc16-xmodem:be", {"-crc16-b-e", "0x08005400", "-xmodem"}},
      {"crc16-kermit:be", {"-crc16-b-e", "0x08005400", "-least-to-most", "-xmodem"}},
      {"crc16-arc:be", {"-crc16-b-e", "0x08005400", "-poly", "ibm", "-least-to-most", "-xmodem"}},
      {"sum8:be", {"-checksum-positive-b-e", "0x08005400", "1", "1"}},
      {"sum16:be", {"-checksum-positive-b-e", "0x08005400", "2", "1"}},
      {"sum32:be", {"-checksum-positive-b-e", "0x08005400", "4", "1"}},
      {"sum8-negated:be", {"-checksum-negative-b-e", "0x08005400", "1", "1"}},
      {"sum16-negated:be", {"-checksum-negative-b-e", "0x08005400", "2", "1"}},
      {"sum32-negated:be", {"-checksum-negative-b-e", "0x08005400", "4", "1"}},
  };
  for (const auto& c : cases) {
    // The trace names the checksum in any failure from this pass of the loop.
    SCOPED_TRACE(c.checksum);
    // The checksum option is completed with the range and address, as in
    // ALGORITHM:le|be:FIRST-LAST@ADDRESS.
    const Outcome converted = run_process(
        mkload_in(folder.path, {"-o08004000", "app.bin", "ours.srec", "--fill=FF@08004000-080053FF",
                                "--checksum=" + c.checksum + ":08004000-end@end",
                                "--bytes-per-record=16", "--address-bytes=4"}));
    // A failed conversion ends the test, as the files the next steps read would not exist.
    ASSERT_EQ(converted.status, 0) << converted.err;
    // -crop keeps only first up to end, dropping our value, so the value in theirs.srec is the one
    // srec_cat generates; srec_cmp then compares it with ours byte for byte.
    std::vector<std::string> args = {"ours.srec", "-crop", first, end};
    args.insert(args.end(), c.srec_cat.begin(), c.srec_cat.end());
    args.insert(args.end(), {"-o", "theirs.srec"});
    const Outcome theirs = run_process(program_in("/usr/bin/srec_cat", folder.path, args));
    ASSERT_EQ(theirs.status, 0) << theirs.err;
    const Outcome compared =
        run_process(program_in("/usr/bin/srec_cmp", folder.path, {"ours.srec", "theirs.srec"}));
    EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
  }
}

// A fill agrees with srec_cat's own of one byte, over and between images.
TEST(Regions, SrecCmpAgreesWithTheFillOfSrecCat) {
  MKLOAD_NEEDS_PROGRAMS("/usr/bin/srec_cat", "/usr/bin/srec_cmp");
  Folder folder;
  write_file((folder.path / "boot.bin").string(), random_image(3000, 22));
  write_file((folder.path / "app.bin").string(), random_image(7001, 23));
  // Without fill, plain.srec is the input srec_cat fills on its own.
  const Outcome plain = run_process(
      mkload_in(folder.path, {"-o08000000", "boot.bin", "plain.srec", "--add=app.bin@08004000"}));
  ASSERT_EQ(plain.status, 0) << plain.err;
  // The range 07FFFF00-0800BFFF covers bytes before boot, the gap between boot and app, and bytes
  // after app.
  const Outcome ours = run_process(
      mkload_in(folder.path, {"-o08000000", "boot.bin", "ours.srec", "--add=app.bin@08004000",
                              "--fill=A5@07FFFF00-0800BFFF"}));
  ASSERT_EQ(ours.status, 0) << ours.err;
  // srec_cat's -fill end is exclusive, so 0800C000 there covers the same bytes as 0800BFFF taken
  // inclusively here; srec_cat fills only where plain.srec has no data, just as the fill yields to
  // images.
  const Outcome theirs = run_process(
      program_in("/usr/bin/srec_cat", folder.path,
                 {"plain.srec", "-fill", "0xA5", "0x07FFFF00", "0x0800C000", "-o", "theirs.srec"}));
  ASSERT_EQ(theirs.status, 0) << theirs.err;
  const Outcome compared =
      run_process(program_in("/usr/bin/srec_cmp", folder.path, {"ours.srec", "theirs.srec"}));
  // Exit status 0 from srec_cmp means the two files hold the same bytes at the same addresses.
  EXPECT_EQ(compared.status, 0) << compared.out << compared.err;
}

}  // namespace
