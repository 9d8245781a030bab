/*
 * Answers for the skip macros whether every requirement is compiled in as mandatory, whether the
 * environment allows a kernel-setting skip, and whether a program exits with status 0.
 */
#include "requirements.h"

#include <cstdlib>
#include <sstream>

#include "process.h"

namespace requirements {

bool all_required() {
#if MKLOAD_REQUIRE_ALL
  return true;
#else
  return false;
#endif
}

bool skip_allowed(std::string_view kernel_setting) {
  const char* allowed = std::getenv("MKLOAD_ALLOWED_SKIPS");
  if (allowed == nullptr) {
    return false;
  }
  std::istringstream names(allowed);
  // Names split on whitespace, and only a whole name matches.
  for (std::string name; names >> name;) {
    if (name == kernel_setting) {
      return true;
    }
  }
  return false;
}

bool runs(const std::string& program, const std::vector<std::string>& args) {
  Launch launch;
  launch.program = program;
  launch.args = args;
  return run_process(launch).status == 0;
}

}  // namespace requirements
