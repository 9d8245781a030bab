// The unit tests' seam in the platform layer (see src/platform_seam.h): the
// calls that no real file system here fails on cue, failed on demand.
#pragma once

namespace faults {

enum class Step {
  close,   // the records' close at the commit
  rename,  // the temporary file taking the output's name
};

// The `step` after the next `passing` ones fails with `error`, as if the
// system had said so.
void fail_next(Step step, int error, int passing = 0);

// Every folder is taken for one whose file system makes no file without a
// name, so that the tests reach the named temporary file such folders get.
void refuse_unnamed_temporaries(bool refuse);

// The next write takes no byte and says nothing, as a write to a full file
// system can.
void next_write_takes_nothing();

}  // namespace faults
