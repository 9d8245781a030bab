// The parts of the platform layer that every system shares.
#include "platform.h"

#include <algorithm>
#include <cerrno>

#include "platform_io.h"

namespace mkload {

using platform_io::largest_transfer;

bool same_file(const FileInfo& a, const FileInfo& b) {
  const bool comparable = (a.regular && b.regular) || (a.fifo && b.fifo);
  if (!comparable) {
    return false;
  }
  if (a.may_be_any_file || b.may_be_any_file) {
    return true;
  }
  const bool same_device = a.device_unknown || b.device_unknown || a.device == b.device;
  return a.identified && b.identified && same_device && a.inode == b.inode;
}

bool changed_between(const FileInfo& before, const FileInfo& after) {
  return before.size != after.size || before.modified_seconds != after.modified_seconds ||
         before.modified_fraction != after.modified_fraction;
}

std::optional<std::size_t> read_block(int fd, void* buffer, std::size_t capacity) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t filled = 0;
  while (filled < capacity) {
    const int got =
        platform_io::read_some(fd, bytes + filled, std::min(capacity - filled, largest_transfer));
    if (got > 0) {
      filled += static_cast<std::size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
  return filled;
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // On a text stream the count is of these bytes, not of the line ends added.
    const int put = platform_io::write_some(fd, bytes, std::min(size, largest_transfer));
    if (put > 0) {
      bytes += put;
      size -= static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace mkload
