// The calls of the platform layer that no real file system here can be made
// to fail on cue. The program links platform_seam.cpp, which passes each
// straight to the system; the unit tests link a seam of their own in its
// place (tests/platform_faults.cpp), so that they can see what such a failure
// leaves.
#pragma once

#include <cstddef>
#include <string>

#include "platform_system.h"

namespace mkload::seam {

int write_some(int fd, const void* data, std::size_t size);
// Closes the records' descriptor at the commit: 0 or an error number.
int close_output(int fd);
int rename_temporary(const system::Place& place, const std::string& temporary, system::Handle file);
// Whether a file without a name may be asked for at all.
bool unnamed_temporaries();

}  // namespace mkload::seam
