// The program's seam: every call goes straight to the system (see
// platform_seam.h). Alone in its file, so that a test's seam can take its
// place at the link.
#include "platform_seam.h"

namespace mkload::seam {

int write_some(int fd, const void* data, std::size_t size) {
  return system::write_some(fd, data, size);
}

int close_output(int fd) { return close_file(fd) ? 0 : last_error(); }

int rename_temporary(const system::Place& place, const std::string& temporary,
                     system::Handle file) {
  return system::rename_temporary(place, temporary, file);
}

bool unnamed_temporaries() { return true; }

}  // namespace mkload::seam
