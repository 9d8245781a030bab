// Windows starts the program with its arguments in UTF-16: each is taken as
// it is, in UTF-8, and never through the ANSI code page, whose best-fit
// mapping would turn "Łukasz.bin" into another file's name and a fullwidth
// hyphen into an option.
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
  std::vector<const char*> pointers;
  pointers.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) {
    pointers.push_back(argument.c_str());
  }
  pointers.push_back(nullptr);
  return mkload::run(argc, pointers.data());
}
