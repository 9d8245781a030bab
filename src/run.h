// Run control: the whole run from the argument strings to the exit status,
// with every message and every failure at this one edge.
#pragma once

namespace mkload {

// Returns the exit status: 0 for a conversion or the usage text, 1 for any
// failure, whose message has gone to standard error.
int run(int argc, const char* const* argv);

}  // namespace mkload
