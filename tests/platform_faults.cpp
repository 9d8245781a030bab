// The seam that only the unit tests link: each call goes to the system as in
// the program, unless a test asked it to fail.
#include "platform_faults.h"

#include <cerrno>
#include <utility>

#include "platform_seam.h"

namespace {

struct Fault {
  int error = 0;
  int passing = 0;

  // The error for this call, once the calls to pass have passed.
  int take() {
    if (error == 0 || passing-- > 0) {
      return 0;
    }
    return std::exchange(error, 0);
  }
};

Fault close_fault;
Fault rename_fault;
bool unnamed_refused = false;
bool write_takes_nothing = false;

}  // namespace

namespace faults {

void fail_next(Step step, int error, int passing) {
  (step == Step::close ? close_fault : rename_fault) = {error, passing};
}

void refuse_unnamed_temporaries(bool refuse) { unnamed_refused = refuse; }

void next_write_takes_nothing() { write_takes_nothing = true; }

}  // namespace faults

namespace mkload::seam {

int write_some(int fd, const void* data, std::size_t size) {
  if (std::exchange(write_takes_nothing, false)) {
    return 0;
  }
  return system::write_some(fd, data, size);
}

// The close itself fails, so that what the commit does after a real one is
// what the tests see.
int close_output(int fd) {
  const int closed = close_file(fd) ? 0 : last_error();
  const int injected = close_fault.take();
  return injected != 0 ? injected : closed;
}

int rename_temporary(const system::Place& place, const std::string& temporary,
                     system::Handle file) {
  if (const int injected = rename_fault.take(); injected != 0) {
    return injected;
  }
  return system::rename_temporary(place, temporary, file);
}

bool unnamed_temporaries() { return !unnamed_refused; }

}  // namespace mkload::seam
