// What a test needs from the machine beyond what a fresh one of the kind
// the project supports has: a program (srec_cat, groff's html device, a
// shell) or a kernel setting. Missing, the test is skipped with the reason,
// so that a newcomer's first run is green; built with
// -DMKLOAD_REQUIRE_ALL=ON, as CI builds, a missing program fails the test
// instead, and only the kernel settings that CI names in
// MKLOAD_ALLOWED_SKIPS may still be skipped.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace requirements {

// Whether every requirement must be met (-DMKLOAD_REQUIRE_ALL=ON).
bool all_required();

// Whether CI lets a test skip for want of `kernel_setting` even so: the
// names in the environment variable MKLOAD_ALLOWED_SKIPS, separated by
// blanks.
bool skip_allowed(std::string_view kernel_setting);

// Whether `program` runs here and ends with status 0 given `args`. A fresh
// machine may lack it, or hold an empty stand-in that cannot be run.
bool runs(const std::string& program, const std::vector<std::string>& args = {"--version"});

}  // namespace requirements

// Ends the test: skipped with `why`, or failed where every requirement must
// be met. Only in a test's own body, where returning ends the test.
#define MKLOAD_SKIP_FOR_WANT_OF(why)                                                    \
  do {                                                                                  \
    if (::requirements::all_required()) {                                               \
      GTEST_FAIL() << (why) << " (every test must run: built with MKLOAD_REQUIRE_ALL)"; \
    }                                                                                   \
    GTEST_SKIP() << (why);                                                              \
  } while (false)

// The same for a row that needs a kernel setting this machine may not let a
// test make.
#define MKLOAD_SKIP_FOR_KERNEL(setting, why)                                        \
  do {                                                                              \
    if (::requirements::all_required() && !::requirements::skip_allowed(setting)) { \
      GTEST_FAIL() << (why) << " (" << (setting)                                    \
                   << " is not in MKLOAD_ALLOWED_SKIPS, and every test must run)";  \
    }                                                                               \
    GTEST_SKIP() << (why);                                                          \
  } while (false)

// Skips or fails unless every one of `programs` runs (each as `program
// --version`); names the first that does not.
#define MKLOAD_NEEDS_PROGRAMS(...)                                                    \
  do {                                                                                \
    for (const std::string& needed_program : std::vector<std::string>{__VA_ARGS__}) { \
      if (!::requirements::runs(needed_program)) {                                    \
        MKLOAD_SKIP_FOR_WANT_OF(needed_program + " is not installed");                \
      }                                                                               \
    }                                                                                 \
  } while (false)
