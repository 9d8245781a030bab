// Windows starts the program with its arguments in UTF-16: each is taken as
// it is, in UTF-8, and never through the ANSI code page, whose best-fit
// mapping would turn "Łukasz.bin" into another file's name and a fullwidth
// hyphen into an option.
#include <algorithm>
#include <string>
#include <vector>

#include "platform_win32_helpers.h"
#include "run.h"

int wmain(int argc, wchar_t* argv[]) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    arguments.push_back(mkload::win32::utf8_from_utf16(argv[i]));
  }
  std::vector<const char*> pointers(arguments.size() + 1, nullptr);
  std::transform(arguments.begin(), arguments.end(), pointers.begin(),
                 [](const std::string& argument) { return argument.c_str(); });
  return mkload::run(argc, pointers.data());
}
