// The built mkload writing Intel HEX: the cases of the S-record tables that
// have an Intel HEX meaning, in their Intel HEX form, and the general tools
// reading the records back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "end_to_end.h"
#include "ihex_reader.h"
#include "process.h"
#include "requirements.h"

namespace {

// The format flag every case in this file passes; "--format=srec" is the default, as one case
// below checks by getting the S-record output with no Intel HEX flag.
const std::string ihex = "--format=ihex";
// The Intel HEX end-of-file record: no data bytes, address 0000, record type 01 and checksum FF.
// Every successful run ends with it, and the pipe cases that stop at an address limit expect it to
// be absent.
const std::string eof = ":00000001FF\n";
// The expected output for `hello` at offset 0: one type-00 record of 5 bytes at address 0000, then
// the end record. No extended address record comes first, because the upper address bits are still
// 0.
const std::string hello_hex = ":0500000048656C6C6F07\n" + eof;
const std::string placing_0 = "...placing object at offset 00000000\n";
// In the verbose cases this line comes right before the placing line, and it is printed once even
// when several images are written.
const std::string writing = "...writing Intel HEX records\n";

// Gives ihex_line the byte vector it takes. Each char is converted to uint8_t modulo 256, so
// "\xAA" becomes 0xAA even where char is signed.
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// The data records of `bytes` from `address` in `per_record` steps, cut at
// the end of every page, with an extended linear address record before each
// page whose upper bits differ from `upper` (0 at the start of a file), as an
// independent writer makes them.
std::string ihex_records(const std::string& bytes, std::uint32_t address, std::size_t per_record,
                         std::uint16_t upper = 0, const std::string& line_end = "\n") {
  // The expected record text, built independently of mkload so the cases can cover many lengths
  // and offsets without writing every record out by hand.
  std::string text;
  // `at` advances only by the `n` of each record, so the loop ends exactly when all bytes are
  // used. An empty `bytes` gives an empty string with no extended address record.
  for (std::size_t at = 0; at < bytes.size();) {
    // The absolute address of the next byte. The cast keeps it 32-bit, which is enough because no
    // case runs past FFFFFFFF.
    const auto here = static_cast<std::uint32_t>(address + at);
    // A type-04 record is written only when the upper 16 bits change. Because `upper` starts at 0,
    // images that stay below 00010000 get none, as the "no extended address record below 00010000"
    // case expects.
    if (here >> 16 != upper) {
      upper = static_cast<std::uint16_t>(here >> 16);
      // The upper 16 bits go out as two data bytes, high byte first. For page 0001 this gives
      // ":020000040001F9".
      text +=
          ihex_line(4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)},
                    line_end);
    }
    // The record length is the smallest of three values: the requested length, the bytes left, and
    // the room left before the page ends. For example, at FFF8 with 16 per record, 0x10000 -
    // 0xFFF8 = 8, so the first record holds 8 bytes and the next starts at 0000 of page 0001.
    const std::size_t n = std::min<std::size_t>(
        {per_record, bytes.size() - at, 0x10000 - std::size_t{here & 0xFFFF}});
    // A type-00 record whose address field holds only the low 16 bits of the address. The page is
    // carried by the last type-04 record.
    text += ihex_line(0, static_cast<std::uint16_t>(here), bytes_of(bytes.substr(at, n)), line_end);
    at += n;
  }
  return text;
}

TEST(EndToEndIntelHex, RecordsAndMessages) {
  // The FFF8 case shows these bytes running 00, 01, 02 and upward. The 40 bytes at FFF8 end 32
  // bytes into page 0001, which gives the records of 8, 16 and 16 bytes.
  const std::string forty = counting_bytes(40);
  const std::string thirty = counting_bytes(30);
  // Two bytes whose single data record ":02000000AABB99" recurs in the start-address cases.
  const std::string two = "\xAA\xBB";
  // clang-format off
  run_cases({
      {"standard input to standard output",
       {ihex}, hello, {},
       hello_hex, "", 0, {}},
      {"a minus for each",
       {ihex, "-", "-"}, hello, {},
       hello_hex, "", 0, {}},
      {"named input and output",
       {"in", "out", ihex}, "", {{"in", hello}},
       "", "", 0, {{"in", hello}, {"out", hello_hex}}},
      {"an empty input: the end-of-file record alone",
       {ihex, "-oFFFFFFFF", "in"}, "", {{"in", ""}},
       eof, "", 0, {{"in", ""}}},
      {"--format=srec is the default",
       {"--format=srec"}, hello, {},
       hello_at_0, "", 0, {}},
      {"verbose: the format's line right before the offset's",
       {"-v", ihex, "in", "out"}, "", {{"in", hello}},
       version + banner + "...input file is in\n...output file is out\n" + writing + placing_0, "", 0,
       {{"in", hello}, {"out", hello_hex}}},
      {"verbose with the records on standard output: the lines on standard error",
       {"-vo8000", ihex}, hello, {},
       ihex_records(hello, 0x8000, 16) + eof,
       version + banner + writing + "...placing object at offset 00008000\n", 0, {}},
      {"CR LF",
       {ihex, "--line-end=crlf"}, hello, {},
       ":0500000048656C6C6F07\r\n:00000001FF\r\n", "", 0, {}},
      {"a record cut at 0000FFFF, the next page's address, the records going on from 00010000",
       {ihex, "-oFFF8"}, forty, {},
       ":08FFF8000001020304050607E5\n:020000040001F9\n"
       ":1000000008090A0B0C0D0E0F1011121314151617F8\n"
       ":1000100018191A1B1C1D1E1F2021222324252627E8\n" + eof, "", 0, {}},
      {"the same with CR LF from a pipe a few bytes at a time",
       {ihex, "-oFFF8", "--line-end=crlf"}, forty, {},
       ihex_records(forty, 0xFFF8, 16, 0, "\r\n") + ":00000001FF\r\n", "", 0, {},
       {.stdin_kind = StdinKind::trickle}},
      {"no extended address record below 00010000",
       {ihex, "-o1000", "--bytes-per-record=4"}, forty, {},
       ihex_records(forty, 0x1000, 4) + eof, "", 0, {}},
      {"--address-bytes=4 is the default form",
       {ihex, "--address-bytes=4", "-o08000000"}, two, {},
       ":020000040800F2\n:02000000AABB99\n" + eof, "", 0, {}},
      {"the start address before the end-of-file record",
       {ihex, "--start-address=08000043", "-o08000000"}, two, {},
       ":020000040800F2\n:02000000AABB99\n:0400000508000043AC\n" + eof, "", 0, {}},
      {"a start address of 0 is written too",
       {ihex, "--start-address=0"}, two, {},
       ":02000000AABB99\n:0400000500000000F7\n" + eof, "", 0, {}},
      {"255 bytes a record",
       {ihex, "--bytes-per-record=255"}, thirty, {},
       ihex_records(thirty, 0, 255) + eof, "", 0, {}},
      {"one byte a record",
       {ihex, "--bytes-per-record=1", "-oFFFF"}, two, {},
       ":01FFFF00AA57\n:020000040001F9\n:01000000BB44\n" + eof, "", 0, {}},
  });
  // clang-format on
}

// The last address of each form, from a file (refused before anything is
// written) and from a pipe (the whole records before it written, and no end
// record).
TEST(EndToEndIntelHex, EachFormEndsAtItsLastAddress) {
  // Two bytes, used where only placement matters: past FFFF in the 16-bit form, and as the one
  // byte at FFFFFFFF.
  const std::string two = "\xAA\xBB";
  const std::string bytes_26 = counting_bytes(26);
  const std::string all_256 = counting_bytes(256);
  const std::string all_257 = counting_bytes(257);
  // 26 bytes from FFE7 would need FFE7 + 25 = 10000 for the last byte, one past the 16-bit form's
  // last address. 25 bytes end exactly at FFFF.
  const std::string passes_ffff = "ERROR, object at offset 0000FFE7 passes address FFFF\n";
  // 256 bytes at FFFFFF00 end exactly at FFFFFFFF, so the 257th byte is the first one refused.
  const std::string passes_top = "ERROR, object at offset FFFFFF00 passes address FFFFFFFF\n";
  const std::string sixteen_bit = "--address-bytes=2";
  // A trickled pipe gives no size in advance, so the run writes whole records before it reaches
  // the byte that crosses the limit.
  const Conditions pipe = {.stdin_kind = StdinKind::trickle};
  // The 25 bytes up to FFFF: a record of 16, and one of 9 that ends there.
  const std::string up_to_ffff = ihex_records(bytes_26.substr(0, 25), 0xFFE7, 16);
  // With `upper` at its default of 0, this starts with the type-04 record for page FFFF, then 16
  // records of 16 bytes each.
  const std::string last_page = ihex_records(all_256, 0xFFFFFF00, 16);
  // clang-format off
  run_cases({
      {"the 16-bit form up to FFFF, with no extended address record",
       {ihex, sixteen_bit, "-oFFE7", "in"}, "", {{"in", bytes_26.substr(0, 25)}},
       up_to_ffff + eof, "", 0, {{"in", bytes_26.substr(0, 25)}}},
      {"the 16-bit form past FFFF: a file is refused, the output untouched",
       {ihex, sixteen_bit, "-oFFE7", "in", "out"}, "", {{"in", bytes_26}, {"out", "keep"}},
       "", passes_ffff, 1, {{"in", bytes_26}, {"out", "keep"}}},
      {"the 16-bit form past FFFF from a pipe: the records up to FFFF, no end record",
       {ihex, sixteen_bit, "-oFFE7"}, bytes_26, {},
       up_to_ffff, passes_ffff, 1, {}, pipe},
      {"the 16-bit form past FFFF from a pipe to a named output: the old output stays",
       {ihex, sixteen_bit, "-oFFE7", "-", "out"}, bytes_26, {{"out", "keep"}},
       "", passes_ffff, 1, {{"out", "keep"}}, pipe},
      {"the 16-bit form placed past FFFF: an empty image passes nothing",
       {ihex, sixteen_bit, "-o20000", "in"}, "", {{"in", ""}},
       eof, "", 0, {{"in", ""}}},
      {"the 16-bit form placed past FFFF from a pipe: no record at all",
       {ihex, sixteen_bit, "-o10000"}, two, {},
       "", "ERROR, object at offset 00010000 passes address FFFF\n", 1, {}, pipe},
      {"256 bytes at FFFFFF00 reach the last address",
       {ihex, "-oFFFFFF00", "in"}, "", {{"in", all_256}},
       last_page + eof, "", 0, {{"in", all_256}}},
      {"one byte at FFFFFFFF",
       {ihex, "-oFFFFFFFF"}, "\xAA", {},
       ":02000004FFFFFC\n:01FFFF00AA57\n" + eof, "", 0, {}},
      {"257 bytes at FFFFFF00 are refused before the output is touched",
       {ihex, "-oFFFFFF00", "in", "out"}, "", {{"in", all_257}, {"out", "keep"}},
       "", passes_top, 1, {{"in", all_257}, {"out", "keep"}}},
      {"257 bytes at FFFFFF00 from a pipe: every record up to FFFFFFFF, no end record",
       {ihex, "-oFFFFFF00"}, all_257, {},
       last_page, passes_top, 1, {}, pipe},
  });
  // clang-format on
}

TEST(EndToEndIntelHex, SeveralImages) {
  // Piped in with app.bin at 1A: only the first 16 bytes (00 to 0F) form a whole record before the
  // crossing. Bytes 10 to 19 are not written, as the expected output shows.
  const std::string thirty = counting_bytes(30);
  // clang-format off
  run_cases({
      {"two images in one page: one extended address record",
       {ihex, "-o08000000", "boot.bin", "--add", "app.bin@08000100"}, "", boot_and_app,
       ":020000040800F2\n:03000000010203F7\n:02010000AABB98\n" + eof, "", 0, boot_and_app},
      {"written in the order of their addresses, each page's address where it changes",
       {ihex, "--add=app.bin@08000000", "boot.bin"}, "", boot_and_app,
       ":03000000010203F7\n:020000040800F2\n:02000000AABB99\n" + eof, "", 0, boot_and_app},
      {"adjacent images: the first ends where the second starts, records never join",
       {ihex, "boot.bin", "--add=app.bin@3"}, "", boot_and_app,
       ":03000000010203F7\n:02000300AABB96\n" + eof, "", 0, boot_and_app},
      {"each image's records start afresh at its address",
       {ihex, "--bytes-per-record=2", "boot.bin", "--add=app.bin@10003"}, "", boot_and_app,
       ":020000000102FB\n:0100020003FA\n:020000040001F9\n:02000300AABB96\n" + eof, "", 0, boot_and_app},
      {"overlapping by one byte: refused before anything is written",
       {ihex, "boot.bin", "out", "--add=app.bin@2"}, "", with(boot_and_app, {{"out", "old"}}),
       "", "ERROR, images overlap at address 00000002\n", 1, with(boot_and_app, {{"out", "old"}})},
      {"a pipe that runs into the next image: the records before the crossing",
       {ihex, "--add=app.bin@1A"}, thirty, boot_and_app,
       ihex_records(thirty.substr(0, 16), 0, 16), "ERROR, images overlap at address 0000001A\n", 1,
       boot_and_app, {.stdin_kind = StdinKind::trickle}},
      {"the 16-bit form for every image",
       {ihex, "--address-bytes=2", "boot.bin", "--add=app.bin@FF00"}, "", boot_and_app,
       ":03000000010203F7\n:02FF0000AABB9A\n" + eof, "", 0, boot_and_app},
      {"an added image past the 16-bit form's last address",
       {ihex, "--address-bytes=2", "boot.bin", "--add=app.bin@FFFF"}, "", boot_and_app,
       "", "ERROR, object at offset 0000FFFF passes address FFFF\n", 1, boot_and_app},
      {"verbose: the format's line once",
       {"-v", ihex, "boot.bin", "out", "--add=app.bin@100"}, "", boot_and_app,
       version + banner + "...input file is boot.bin\n...adding input file app.bin at offset 00000100\n"
       "...output file is out\n" + writing + placing_0, "", 0,
       with(boot_and_app, {{"out", ":03000000010203F7\n:02010000AABB98\n" + eof}})},
  });
  // clang-format on
}

// Large images through every block of the writer, checked by the tests' own
// reader: a record cut at every page's end, whatever the record length and
// wherever a block ends.
TEST(EndToEndIntelHex, LargeImagesCutAtEveryPage) {
  // 300000 bytes span more than four 64 KiB pages (4 × 65536 = 262144), so every case crosses
  // several page ends.
  const std::string image = random_image(300000, 21);
  Folder folder;
  write_file((folder.path / "in.bin").string(), image);
  // Each offset puts a page end away from record boundaries. With 16 bytes at 0FFF9, the first
  // record holds 7 bytes. 0xFFFB0000 - 3 = FFFAFFFD, and 300000 bytes from there end at FFFF43DD,
  // still below the 32-bit top.
  const struct {
    std::size_t bytes_per_record;
    mkload::LineEnd line_end;
    std::uint32_t offset;
  } cases[] = {
      {16, mkload::LineEnd::lf, 0x0FFF9},
      {25, mkload::LineEnd::lf, 0x08000007},
      {255, mkload::LineEnd::crlf, 0xFFFB0000 - 3},
      {7, mkload::LineEnd::lf, 0x1234},
  };
  for (const auto& c : cases) {
    mkload::RecordShape shape;
    shape.format = mkload::RecordFormat::ihex;
    shape.bytes_per_record = c.bytes_per_record;
    shape.line_end = c.line_end;
    // "-o", at most eight hex digits and the NUL make 11 bytes, well within 16.
    char offset[16];
    // "-o" and eight digits always fit.
    (void)std::snprintf(offset, sizeof offset, "-o%X", static_cast<unsigned>(c.offset));
    const std::vector<std::string> args = {
        ihex, offset, "--bytes-per-record=" + std::to_string(c.bytes_per_record),
        c.line_end == mkload::LineEnd::crlf ? "--line-end=crlf" : "--line-end=lf"};
    // From a file the size is known beforehand; from a pipe it is not. Both must give the same
    // records.
    for (const bool from_pipe : {false, true}) {
      SCOPED_TRACE(std::string(offset) + (from_pipe ? " from a pipe" : " from a file"));
      Launch launch = mkload_in(folder.path, args);
      if (from_pipe) {
        launch.stdin_data = image;
        launch.when.stdin_kind = StdinKind::trickle;
        // Pieces of 4093 bytes, a length that is not a power of two, so the ends of the pieces
        // fall at shifting places relative to pages and records.
        launch.when.trickle_piece = 4093;
      } else {
        launch.args.emplace_back("in.bin");
      }
      const Outcome outcome = run_process(launch);
      // A failed run stops the test here, and its standard error is shown; that text explains the
      // failure better than checking the empty output would.
      ASSERT_EQ(outcome.status, 0) << outcome.err;
      // The reader rebuilds the expected records from the image, the offset and the shape, so its
      // own cut rules are checked against mkload's.
      EXPECT_TRUE(is_ihex_conversion_of(outcome.out, {{bytes_of(image), c.offset}}, shape));
    }
  }
}

// objcopy and srec_cat read the records back to the image, in either form,
// at every record length they meet in practice and at the page ends.
TEST(EndToEndIntelHex, OtherToolsReadTheOutputBack) {
  MKLOAD_NEEDS_PROGRAMS("/usr/bin/srec_cat", "/usr/bin/srec_info");
  const std::string image = random_image(150000, 22);
  Folder folder;
  write_file((folder.path / "in.bin").string(), image);
  // The 5000-byte input is used for the shapes that would otherwise be long or out of range. At
  // A000 it ends at B387, below the 16-bit limit. With one byte per record at FFFF0000, it makes
  // 5000 records.
  write_file((folder.path / "small.bin").string(), image.substr(0, 5000));
  const struct {
    std::vector<std::string> args;
    std::string input;
    std::string offset;
  } shapes[] = {
      {{}, "in.bin", "FFF8"},
      {{"--bytes-per-record=32", "--line-end=crlf", "--start-address=08000043"},
       "in.bin",
       "08000000"},
      {{"--bytes-per-record=255", "--start-address=0"}, "in.bin", "1FF01"},
      {{"--bytes-per-record=1", "--address-bytes=4"}, "small.bin", "FFFF0000"},
      {{"--address-bytes=2", "--bytes-per-record=20"}, "small.bin", "A000"},
  };
  for (const auto& shape : shapes) {
    std::vector<std::string> args = shape.args;
    // The shape's own options come first, then the fixed format, offset, input and output. The
    // options are order-free, as the cases elsewhere with options after the names show.
    args.insert(args.end(), {ihex, "-o" + shape.offset, shape.input, "out.hex"});
    SCOPED_TRACE("-o" + shape.offset);
    const Outcome converted = run_process(mkload_in(folder.path, args));
    ASSERT_EQ(converted.status, 0) << converted.err;
    const std::string expected = shape.input == "in.bin" ? image : image.substr(0, 5000);
    // objcopy's binary output starts at the lowest address written. srec_cat's negative offset
    // shifts the image back to 0. In both ways, back.bin must equal the input bytes.
    expect_read_back(
        folder.path,
        {{"/usr/bin/objcopy", {"-I", "ihex", "-O", "binary", "out.hex", "back.bin"}},
         {"/usr/bin/srec_cat",
          {"out.hex", "-intel", "-offset", "-0x" + shape.offset, "-o", "back.bin", "-binary"}}},
        expected);
    for (const std::string& arg : shape.args) {
      if (arg.rfind("--start-address=", 0) == 0) {
        // The hex digits after '=', compared as text with srec_info's report.
        const std::string start = arg.substr(arg.find('=') + 1);
        const Outcome info =
            run_process(program_in("/usr/bin/srec_info", folder.path, {"out.hex", "-intel"}));
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(
            info.out.find("Execution Start Address: " + std::string(8 - start.size(), '0') + start),
            std::string::npos)
            << info.out;
      }
    }
  }
}

// Where objcopy writes extended linear address records too (every address
// below 10000 or at or above 100000; below 1 MiB it writes segment records),
// it writes the same 16-byte records, start address included, with CR LF.
TEST(EndToEndIntelHex, TheSameAsObjcopyWhereItWritesTheSameRecordTypes) {
  // 70000 bytes is more than 65536, so the image at 100000 crosses into a second page.
  const std::string image = random_image(70000, 23);
  Folder folder;
  write_file((folder.path / "in.bin").string(), image);
  // 0x8000 bytes at 0 or at 8000 stay below 10000, where objcopy writes no address records of
  // either kind.
  write_file((folder.path / "small.bin").string(), image.substr(0, 0x8000));
  write_file((folder.path / "last.bin").string(), image.substr(0, 256));
  const struct {
    std::string input;
    std::string offset;
    std::string start;  // empty: none
  } cases[] = {
      {"small.bin", "0", ""},
      {"small.bin", "8000", ""},
      {"in.bin", "100000", "100043"},
      {"in.bin", "08000007", "08000000"},
      {"in.bin", "FFFE0000", "FFFFFFFF"},
      {"last.bin", "FFFFFF00", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " at " + c.offset);
    std::vector<std::string> objcopy_args = {
        "-I", "binary", "-O", "ihex", "--change-section-address", ".data=0x" + c.offset};
    std::vector<std::string> mkload_args = {ihex, "-o" + c.offset, c.input};
    if (!c.start.empty()) {
      objcopy_args.insert(objcopy_args.end(), {"--set-start", "0x" + c.start});
      mkload_args.push_back("--start-address=" + c.start);
    }
    objcopy_args.insert(objcopy_args.end(), {c.input, "objcopy.hex"});
    const Outcome copied = run_process(program_in("/usr/bin/objcopy", folder.path, objcopy_args));
    ASSERT_EQ(copied.status, 0) << copied.err;
    const std::string expected = read_file((folder.path / "objcopy.hex").string());

    // objcopy's output here uses CR LF line ends, so the CR LF run is compared with it byte for
    // byte.
    const Outcome with_crlf = run_process(mkload_in(folder.path, [&] {
      std::vector<std::string> args = mkload_args;
      args.emplace_back("--line-end=crlf");
      return args;
    }()));
    ASSERT_EQ(with_crlf.status, 0) << with_crlf.err;
    // A mismatch prints only the first 200 characters of each side, enough to show the first
    // records without flooding the log.
    EXPECT_TRUE(with_crlf.out == expected) << with_crlf.out.substr(0, 200) << "\n"
                                           << expected.substr(0, 200);

    const Outcome with_lf = run_process(mkload_in(folder.path, mkload_args));
    ASSERT_EQ(with_lf.status, 0) << with_lf.err;
    std::string expected_lf;
    // The LF form of objcopy's output is the same text with every CR dropped, since records never
    // hold a CR of their own.
    for (const char ch : expected) {
      if (ch != '\r') {
        expected_lf.push_back(ch);
      }
    }
    EXPECT_TRUE(with_lf.out == expected_lf);
  }
}

}  // namespace
