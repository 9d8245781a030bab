#include "regions.h"

#include <algorithm>
#include <numeric>

#include "checksum.h"
#include "record_format.h"
#include "record_layout.h"

namespace mkload {

namespace {

using Kind = RegionProblem::Kind;

// Addresses from `first` up to, not including, `end`: 64 bits, so that the
// end of the address space is a number like any other.
struct Span {
  std::uint64_t first = 0;
  std::uint64_t end = 0;
};

std::optional<std::uint64_t> lowest_shared(const Span& a, const Span& b) {
  const std::uint64_t first = std::max(a.first, b.first);
  const std::uint64_t end = std::min(a.end, b.end);
  return first < end ? std::optional<std::uint64_t>(first) : std::nullopt;
}

void keep_lowest(std::optional<std::uint64_t>& lowest, std::optional<std::uint64_t> address) {
  if (address && (!lowest || *address < *lowest)) {
    lowest = address;
  }
}

// The lowest address from `first` to `last` that no span covers.
std::optional<std::uint64_t> lowest_uncovered(std::vector<Span> spans, std::uint64_t first,
                                              std::uint64_t last) {
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.first < b.first; });
  std::uint64_t at = first;
  for (const Span& span : spans) {
    if (span.first == span.end) {
      continue;
    }
    if (span.first > at) {
      break;
    }
    at = std::max(at, span.end);
  }
  return at <= last ? std::optional<std::uint64_t>(at) : std::nullopt;
}

// What is left of [first, last] once the spans are taken out.
std::vector<Span> uncovered(std::vector<Span> spans, std::uint64_t first, std::uint64_t last) {
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.first < b.first; });
  std::vector<Span> left;
  std::uint64_t at = first;
  for (const Span& span : spans) {
    if (span.first == span.end) {
      continue;
    }
    if (span.first > last) {
      break;
    }
    if (span.first > at) {
      left.push_back({at, span.first});
    }
    at = std::max(at, span.end);
  }
  if (at <= last) {
    left.push_back({at, last + 1});
  }
  return left;
}

// The bytes an image is known to hold.
Span known_span(const Image& image) { return {image.address, image.address + image.size}; }

// The images in ascending order of their addresses, equal addresses in the
// order given.
std::vector<std::size_t> address_order(const std::vector<Image>& images) {
  std::vector<std::size_t> order(images.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return images[a].address < images[b].address;
  });
  return order;
}

RegionProblem problem_of(Kind kind, std::size_t index, std::uint64_t address) {
  RegionProblem problem;
  problem.kind = kind;
  problem.index = index;
  problem.address = static_cast<std::uint32_t>(address);
  return problem;
}

class Planner {
 public:
  explicit Planner(const Layout& layout)
      : layout_(layout),
        width_last_(last_address(layout.shape.address_width)),
        order_(address_order(layout.images)) {}

  Planning plan() {
    Planning planning;
    planning.problem = check_images();
    if (!planning.problem) {
      planning.problem = check_fills();
    }
    if (planning.problem) {
      return planning;
    }
    find_end();
    place_checksums();
    find_room();
    for (std::size_t k = 0; k < layout_.checksums.size() && !planning.problem; ++k) {
      planning.problem = check_checksum(k);
    }
    if (planning.problem) {
      return planning;
    }
    mark_checksums_ahead();
    place_regions();
    planning.problem = check_count();
    planning.plan = std::move(plan_);
    return planning;
  }

 private:
  const Layout& layout_;
  std::uint64_t width_last_;
  std::vector<std::size_t> order_;
  Plan plan_;
  // The highest address an image or a fill range's LAST is known to reach.
  std::optional<std::uint64_t> end_known_;
  // Whether an image of unknown length may still move it.
  bool end_decided_ = true;
  std::vector<Span> rooms_;  // per image: what an image of unknown length may cover
  std::vector<RegionProblem> room_problems_;  // and what meets it there

  // What it may cover: a pipe up to the next thing in its way.
  Span room_span(std::size_t i) const { return rooms_[i]; }

  std::optional<RegionProblem> check_images() const {
    const auto& images = layout_.images;
    for (std::size_t i = 0; i < images.size(); ++i) {
      const Image& image = images[i];
      if (object_passes_limit(layout_.shape.address_width, image.address, image.size)) {
        return problem_of(Kind::image_passes_limit, i, image.address);
      }
    }
    // Sorted by start, an image can only run into the one after it.
    for (std::size_t at = 0; at + 1 < order_.size(); ++at) {
      const Image& image = images[order_[at]];
      const Image& next = images[order_[at + 1]];
      if (image.address + image.size > next.address) {
        return problem_of(Kind::images_overlap, order_[at + 1], next.address);
      }
    }
    return std::nullopt;
  }

  std::optional<RegionProblem> check_fills() const {
    for (std::size_t f = 0; f < layout_.fills.size(); ++f) {
      const auto& range = layout_.fills[f].range;
      if (range && range->last > width_last_) {
        return problem_of(Kind::fill_passes_limit, f, range->first);
      }
    }
    return std::nullopt;
  }

  void find_end() {
    for (const Image& image : layout_.images) {
      end_decided_ = end_decided_ && image.size_known;
      if (image.size != 0) {
        keep_highest(image.address + image.size - 1);
      }
    }
    for (const FillSetting& fill : layout_.fills) {
      if (fill.range) {
        keep_highest(fill.range->last);
      }
    }
  }

  void keep_highest(std::uint64_t address) {
    if (!end_known_ || address > *end_known_) {
      end_known_ = address;
    }
  }

  void place_checksums() {
    for (const ChecksumSetting& setting : layout_.checksums) {
      PlacedChecksum placed;
      placed.first = setting.first;
      if (setting.last) {
        placed.last = *setting.last;
      } else if (end_decided_) {
        placed.last = end_known_;
      }
      if (setting.address) {
        placed.address = *setting.address;
      } else if (placed.last) {
        placed.address = *placed.last + 1;
      }
      plan_.checksums.push_back(placed);
    }
  }

  Span value_span(std::size_t k) const {
    const std::uint64_t address = *plan_.checksums[k].address;
    return {address, address + value_bytes(layout_.checksums[k].algorithm)};
  }

  // The part of a checksum's range known so far: all of it, or up to the
  // highest address known while "end" may still move.
  std::optional<Span> known_range(std::size_t k) const {
    const PlacedChecksum& placed = plan_.checksums[k];
    const std::optional<std::uint64_t> last = placed.last ? placed.last : end_known_;
    if (!last || *last < placed.first) {
      return std::nullopt;
    }
    return Span{placed.first, *last + 1};
  }

  // Where each image of unknown length must stop: the next image, the
  // nearest checksum value, or the width's last address, whichever comes
  // first; at equal addresses the image is met first.
  void find_room() {
    const auto& images = layout_.images;
    rooms_.resize(images.size());
    room_problems_.resize(images.size());
    for (std::size_t at = 0; at < order_.size(); ++at) {
      const std::size_t i = order_[at];
      const Image& image = images[i];
      if (image.size_known) {
        rooms_[i] = known_span(image);
        continue;
      }
      // Placed past the width's last address, it has no room at all.
      std::uint64_t room_end = std::max<std::uint64_t>(width_last_ + 1, image.address);
      RegionProblem problem = problem_of(Kind::image_passes_limit, i, image.address);
      if (at + 1 < order_.size() && images[order_[at + 1]].address < room_end) {
        room_end = images[order_[at + 1]].address;
        problem = problem_of(Kind::images_overlap, order_[at + 1], room_end);
      }
      for (std::size_t k = 0; k < plan_.checksums.size(); ++k) {
        if (!plan_.checksums[k].address) {
          continue;
        }
        const Span value = value_span(k);
        const std::uint64_t meets = std::max<std::uint64_t>(value.first, image.address);
        if (value.end > image.address && meets < room_end) {
          room_end = meets;
          problem = problem_of(Kind::checksum_overlap, k, meets);
        }
      }
      rooms_[i] = {image.address, room_end};
      room_problems_[i] = problem;
    }
  }

  bool any_unknown_at_or_below(std::uint64_t address) const {
    return std::any_of(layout_.images.begin(), layout_.images.end(), [&](const Image& image) {
      return !image.size_known && image.address <= address;
    });
  }

  // What covers addresses as far as a checksum's range asks: every image
  // (one of unknown length as far as it may reach), the fills, and the
  // values of the checksums before `k` (all of them for the gap fill).
  std::vector<Span> covering(std::size_t k) const {
    std::vector<Span> spans;
    for (std::size_t i = 0; i < layout_.images.size(); ++i) {
      spans.push_back(room_span(i));
    }
    for (std::size_t j = 0; j < k; ++j) {
      if (plan_.checksums[j].address) {
        spans.push_back(value_span(j));
      }
    }
    for (const FillSetting& fill : layout_.fills) {
      if (fill.range) {
        spans.push_back({fill.range->first, std::uint64_t{fill.range->last} + 1});
      } else if (const auto gaps = gap_fill_span()) {
        spans.push_back(*gaps);
      }
    }
    return spans;
  }

  // What a fill without a range spans: from the lowest to the highest
  // address any image or checksum value covers.
  std::optional<Span> gap_fill_span() const {
    std::optional<Span> span;
    const auto take = [&](const Span& s) {
      if (s.first == s.end) {
        return;
      }
      if (!span) {
        span = s;
      }
      span->first = std::min(span->first, s.first);
      span->end = std::max(span->end, s.end);
    };
    for (std::size_t i = 0; i < layout_.images.size(); ++i) {
      take(room_span(i));
    }
    for (std::size_t k = 0; k < plan_.checksums.size(); ++k) {
      if (plan_.checksums[k].address) {
        take(value_span(k));
      }
    }
    return span;
  }

  // Gaps, then overlaps, then limits, then a value before a length not yet
  // known, each check once the one before it has passed.
  std::optional<RegionProblem> check_checksum(std::size_t k) const {
    auto problem = check_gaps(k);
    if (!problem && plan_.checksums[k].address) {
      const Span value = value_span(k);
      problem = check_overlaps(k, value);
      if (!problem) {
        problem = check_limits(k, value);
      }
      if (!problem) {
        problem = check_before_unknown_lengths(k, value);
      }
    }
    return problem;
  }

  // Where an image of unknown length lies at or below the first gap found,
  // its length decides, and the writer checks again once it knows it.
  std::optional<RegionProblem> check_gaps(std::size_t k) const {
    const ChecksumSetting& setting = layout_.checksums[k];
    const PlacedChecksum& placed = plan_.checksums[k];
    const std::optional<Span> range = known_range(k);
    if (!range && (setting.last || end_decided_)) {
      return problem_of(Kind::checksum_no_data, k, placed.first);
    }
    if (!placed.last || !range) {
      return std::nullopt;
    }
    const auto gap = lowest_uncovered(covering(k), range->first, range->end - 1);
    if (!gap || any_unknown_at_or_below(*gap)) {
      return std::nullopt;
    }
    RegionProblem problem = problem_of(Kind::checksum_gap, k, *gap);
    problem.range = {setting.first, static_cast<std::uint32_t>(*placed.last)};
    return problem;
  }

  // Images, other values, its own range and the ranges of the checksums
  // before it.
  std::optional<RegionProblem> check_overlaps(std::size_t k, const Span& value) const {
    std::optional<std::uint64_t> lowest;
    for (const Image& image : layout_.images) {
      keep_lowest(lowest, lowest_shared(value, known_span(image)));
    }
    for (std::size_t j = 0; j < plan_.checksums.size(); ++j) {
      if (j != k && plan_.checksums[j].address) {
        keep_lowest(lowest, lowest_shared(value, value_span(j)));
      }
    }
    for (std::size_t j = 0; j <= k; ++j) {
      if (const auto other = known_range(j)) {
        keep_lowest(lowest, lowest_shared(value, *other));
      }
    }
    if (lowest) {
      return problem_of(Kind::checksum_overlap, k, *lowest);
    }
    return std::nullopt;
  }

  std::optional<RegionProblem> check_limits(std::size_t k, const Span& value) const {
    if (!layout_.checksums[k].address && value.first > width_last_) {
      return problem_of(Kind::checksum_end_passes_limit, k, 0);
    }
    if (value.end - 1 > width_last_) {
      return problem_of(Kind::checksum_passes_limit, k, value.first);
    }
    return std::nullopt;
  }

  // A value before its range is computed before the records are written:
  // nothing in the range may depend on a length not yet known.
  std::optional<RegionProblem> check_before_unknown_lengths(std::size_t k,
                                                            const Span& value) const {
    const PlacedChecksum& placed = plan_.checksums[k];
    if (value.first >= placed.first) {
      return std::nullopt;
    }
    const bool after_unknown_value = std::any_of(
        plan_.checksums.begin(), plan_.checksums.begin() + static_cast<std::ptrdiff_t>(k),
        [](const PlacedChecksum& before) { return !before.address; });
    for (const std::size_t i : order_) {
      const Image& image = layout_.images[i];
      const bool in_range = after_unknown_value || !placed.last || image.address <= *placed.last;
      if (!image.size_known && in_range) {
        RegionProblem problem = problem_of(Kind::checksum_before_its_data, k, value.first);
        problem.image = i;
        return problem;
      }
    }
    return std::nullopt;
  }

  // A checksum stored before its range, and every one before it whose
  // value lies in such a range, are computed ahead.
  void mark_checksums_ahead() {
    auto& checksums = plan_.checksums;
    for (std::size_t k = checksums.size(); k-- > 0;) {
      PlacedChecksum& placed = checksums[k];
      if (placed.address && *placed.address < placed.first) {
        placed.ahead = true;
      }
      if (!placed.ahead || !placed.last) {
        continue;
      }
      const Span range{placed.first, *placed.last + 1};
      for (std::size_t j = 0; j < k; ++j) {
        if (checksums[j].address && lowest_shared(value_span(j), range)) {
          checksums[j].ahead = true;
        }
      }
    }
  }

  void place_regions() {
    auto& regions = plan_.regions;
    std::vector<Span> taken;
    for (const std::size_t i : order_) {
      const Image& image = layout_.images[i];
      Region region;
      region.kind = Region::Kind::image;
      region.source = i;
      region.first = image.address;
      region.size = image.size;
      region.size_known = image.size_known;
      if (!image.size_known) {
        region.room_end = rooms_[i].end;
        region.at_room_end = room_problems_[i];
      }
      regions.push_back(region);
      taken.push_back(room_span(i));
    }
    for (std::size_t k = 0; k < plan_.checksums.size(); ++k) {
      if (!plan_.checksums[k].address) {
        continue;
      }
      const Span value = value_span(k);
      Region region;
      region.kind = Region::Kind::checksum;
      region.source = k;
      region.first = static_cast<std::uint32_t>(value.first);
      region.size = value.end - value.first;
      regions.push_back(region);
      taken.push_back(value);
    }
    const std::optional<Span> gaps = gap_fill_span();
    for (std::size_t f = 0; f < layout_.fills.size(); ++f) {
      const auto& range = layout_.fills[f].range;
      if (!range && !gaps) {
        continue;
      }
      const Span domain = range ? Span{range->first, std::uint64_t{range->last} + 1} : *gaps;
      for (const Span& piece : uncovered(taken, domain.first, domain.end - 1)) {
        Region region;
        region.kind = Region::Kind::fill;
        region.source = f;
        region.first = static_cast<std::uint32_t>(piece.first);
        region.size = piece.end - piece.first;
        regions.push_back(region);
      }
    }
    // An empty image comes before whatever starts where it lies.
    const auto empty = [](const Region& r) { return r.size_known && r.size == 0; };
    std::stable_sort(regions.begin(), regions.end(), [&](const Region& a, const Region& b) {
      if (a.first != b.first) {
        return a.first < b.first;
      }
      return empty(a) && !empty(b);
    });
    plan_.complete = end_decided_;
  }

  std::optional<RegionProblem> check_count() const {
    if (!layout_.shape.count_record || !plan_.complete) {
      return std::nullopt;
    }
    const std::uint64_t records =
        std::accumulate(plan_.regions.begin(), plan_.regions.end(), std::uint64_t{0},
                        [&](std::uint64_t sum, const Region& region) {
                          return sum + data_records(layout_.shape, region.size);
                        });
    if (records > max_counted_records) {
      return problem_of(Kind::too_many_records, 0, 0);
    }
    return std::nullopt;
  }
};

}  // namespace

std::uint64_t data_records(const RecordShape& shape, std::uint64_t length) {
  return (length + shape.bytes_per_record - 1) / shape.bytes_per_record;
}

Planning plan_regions(const Layout& layout) { return Planner(layout).plan(); }

}  // namespace mkload
