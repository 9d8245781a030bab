// One read or write call on a descriptor, as each platform spells it. Internal
// to the platform layer: the loops around them are shared.
#pragma once

#include <cstddef>

namespace mkload::platform_io {

// No single call is handed more than this, so that every count fits the int
// that Windows takes and returns.
constexpr std::size_t largest_transfer = std::size_t{1} << 30;

// Each returns the bytes moved, 0 at the end of the input, or -1 with errno set.
int read_some(int fd, void* buffer, std::size_t size);
int write_some(int fd, const void* data, std::size_t size);

}  // namespace mkload::platform_io
