// Record formatting throughput per path and shape of file, in input bytes per
// second: one read block of the converter formatted again and again. The
// classic shape as S2 records (below 16 MiB) and as S3 records (flash at
// 0x08000000), and the other shapes the paths are compiled for, each width
// and both line ends among them; S1 records on the 64 KiB they can address;
// Intel HEX at the lengths its users take.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "record_format.h"
#include "record_format_paths.h"
#include "record_writer.h"

namespace {

using mkload::AddressWidth;
using mkload::FormatPath;
using mkload::LineEnd;
using mkload::RecordFormat;
using mkload::RecordShape;
using mkload::RecordState;

constexpr std::uint32_t s2_address = 0x1000;
constexpr std::uint32_t s3_address = 0x8000000;

struct ShapeCase {
  const char* name;
  std::size_t bytes_per_record;
  AddressWidth width;
  LineEnd line_end;
  std::uint32_t address;
  RecordFormat format = RecordFormat::srec;
};

const ShapeCase shape_cases[] = {
    {"classic_s2", mkload::classic_bytes_per_record, AddressWidth::classic, LineEnd::lf,
     s2_address},
    {"classic_s3", mkload::classic_bytes_per_record, AddressWidth::classic, LineEnd::lf,
     s3_address},
    {"25_crlf_s1", mkload::classic_bytes_per_record, AddressWidth::s1, LineEnd::crlf, 0},
    {"16_crlf_s3", 16, AddressWidth::s3, LineEnd::crlf, s3_address},
    {"32_s1", 32, AddressWidth::s1, LineEnd::lf, 0},
    {"32_crlf_s2", 32, AddressWidth::s2, LineEnd::crlf, s2_address},
    {"64_s3", 64, AddressWidth::s3, LineEnd::lf, s3_address},
    {"250_crlf_s3", mkload::max_bytes_per_record, AddressWidth::s3, LineEnd::crlf, s3_address},
    // A length no path is compiled for, and short records.
    {"20_s2", 20, AddressWidth::s2, LineEnd::lf, s2_address},
    {"8_s2", 8, AddressWidth::s2, LineEnd::lf, s2_address},
    {"1_s2", 1, AddressWidth::s2, LineEnd::lf, s2_address},
    // Intel HEX in its 32-bit form, the block crossing a page's end.
    {"ihex_16", 16, AddressWidth::classic, LineEnd::lf, s3_address, RecordFormat::ihex},
    {"ihex_16_crlf", 16, AddressWidth::classic, LineEnd::crlf, s3_address, RecordFormat::ihex},
    {"ihex_32", 32, AddressWidth::classic, LineEnd::lf, s3_address, RecordFormat::ihex},
    {"ihex_255", mkload::max_ihex_bytes_per_record, AddressWidth::classic, LineEnd::lf, s3_address,
     RecordFormat::ihex},
};

RecordShape shape_of(const ShapeCase& c) {
  RecordShape shape;
  shape.format = c.format;
  shape.bytes_per_record = c.bytes_per_record;
  shape.address_width = c.width;
  shape.line_end = c.line_end;
  return shape;
}

// One read block of the converter, or as much as the width can address.
std::size_t block_length(const ShapeCase& c) {
  const RecordShape shape = shape_of(c);
  const std::uint64_t room = std::uint64_t{mkload::last_address(c.width)} + 1 - c.address;
  return static_cast<std::size_t>(std::min<std::uint64_t>(mkload::block_bytes(shape), room));
}

std::vector<std::uint8_t> random_bytes(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  std::mt19937 random(1);
  for (auto& b : bytes) {
    b = static_cast<std::uint8_t>(random());
  }
  return bytes;
}

void format_block(benchmark::State& state, FormatPath path, const ShapeCase& c) {
  const RecordShape shape = shape_of(c);
  const std::size_t length = block_length(c);
  const std::vector<std::uint8_t> bytes = random_bytes(length);
  std::vector<char> text(mkload::records_text_length(shape, RecordState{}, c.address, length));
  for (auto _ : state) {
    RecordState records;
    benchmark::DoNotOptimize(
        mkload::format_records(path, shape, records, bytes.data(), length, c.address, text.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}

// The plain formatter, a field at a time, that every path must match (the
// data records alone).
void format_field_by_field(benchmark::State& state, const ShapeCase& c) {
  const RecordShape shape = shape_of(c);
  const std::size_t length = block_length(c);
  const std::vector<std::uint8_t> bytes = random_bytes(length);
  std::vector<char> text(mkload::records_text_length(shape, RecordState{}, c.address, length));
  for (auto _ : state) {
    char* out = text.data();
    for (std::size_t at = 0; at < length;) {
      const std::uint32_t address = c.address + static_cast<std::uint32_t>(at);
      std::size_t n = std::min(shape.bytes_per_record, length - at);
      if (shape.format == RecordFormat::ihex) {
        n = static_cast<std::size_t>(
            std::min<std::uint64_t>(n, mkload::page_end(address) - address));
      }
      out += mkload::format_data_record(shape, bytes.data() + at, n, address, out);
      at += n;
    }
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}

const struct {
  const char* name;
  FormatPath path;
} paths[] = {{"portable", FormatPath::portable},
             {"sse2", FormatPath::sse2},
             {"avx2", FormatPath::avx2},
             {"neon", FormatPath::neon}};

}  // namespace

int main(int argc, char** argv) {
  // The paths this processor has: NEON's rows on aarch64, SSE2's and AVX2's
  // on x86-64.
  for (const auto& p : paths) {
    if (!mkload::format_path_available(p.path)) {
      continue;
    }
    for (const ShapeCase& c : shape_cases) {
      benchmark::RegisterBenchmark(
          (std::string("format_block/") + p.name + "/" + c.name).c_str(),
          [path = p.path, &c](benchmark::State& state) { format_block(state, path, c); });
    }
  }
  for (const ShapeCase& c : shape_cases) {
    benchmark::RegisterBenchmark(
        (std::string("format_field_by_field/") + c.name).c_str(),
        [&c](benchmark::State& state) { format_field_by_field(state, c); });
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
