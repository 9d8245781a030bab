// The Windows platform layer, run under Windows or Wine: its helpers against
// tables, and the output's commit and discard as the shared sequence drives
// them there.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "platform.h"
#include "platform_faults.h"
#include "platform_win32_helpers.h"

namespace {

using mkload::OutputRole;
namespace win32 = mkload::win32;

TEST(ErrnoOf, EachWindowsErrorAsTheCRuntimeTellsIt) {
  const struct {
    unsigned long error;
    int expected;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, ENOENT},
      {ERROR_PATH_NOT_FOUND, ENOENT},
      {ERROR_BAD_NETPATH, ENOENT},
      {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
      {ERROR_ACCESS_DENIED, EACCES},
      {ERROR_SHARING_VIOLATION, EACCES},
      {ERROR_LOCK_VIOLATION, EACCES},
      {ERROR_DELETE_PENDING, EACCES},
      {ERROR_PRIVILEGE_NOT_HELD, EPERM},
      {ERROR_WRITE_PROTECT, EROFS},
      {ERROR_INVALID_HANDLE, EBADF},
      {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
      {ERROR_NOT_SAME_DEVICE, EXDEV},
      {ERROR_FILE_EXISTS, EEXIST},
      {ERROR_ALREADY_EXISTS, EEXIST},
      {ERROR_DISK_FULL, ENOSPC},
      {ERROR_HANDLE_DISK_FULL, ENOSPC},
      {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
      {ERROR_DIRECTORY, ENOTDIR},
      {ERROR_BROKEN_PIPE, EPIPE},
      {ERROR_NO_DATA, EPIPE},
      {ERROR_PIPE_NOT_CONNECTED, EPIPE},
      {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
      {ERROR_BUSY, EBUSY},
      {ERROR_PIPE_BUSY, EBUSY},
      {ERROR_OPERATION_ABORTED, EINTR},
      {ERROR_NOT_SUPPORTED, ENOSYS},
      {ERROR_INVALID_PARAMETER, EINVAL},
      {ERROR_INVALID_NAME, EINVAL},
      // An error Wine leaves unsaid, or one the table does not know.
      {NO_ERROR, EIO},
      {ERROR_GEN_FAILURE, EIO},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::errno_of(c.error), c.expected) << c.error;
  }
}

TEST(LongForm, OnlyPathsPastMaxPathGetThePrefix) {
  const std::wstring long_folder(300, L'd');
  const struct {
    std::wstring path;
    std::wstring expected;
  } cases[] = {
      {L"C:\\short\\out.srec", L"C:\\short\\out.srec"},
      {L"C:\\" + long_folder, L"\\\\?\\C:\\" + long_folder},
      {L"\\\\server\\share\\" + long_folder, L"\\\\?\\UNC\\server\\share\\" + long_folder},
      // In that form already, or a device's.
      {L"\\\\?\\C:\\" + long_folder, L"\\\\?\\C:\\" + long_folder},
      {L"\\\\.\\pipe\\" + long_folder, L"\\\\.\\pipe\\" + long_folder},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::long_form(c.path), c.expected);
  }
}

TEST(IsPipeName, EitherSlashEitherPrefixAnyCase) {
  const struct {
    const wchar_t* name;
    bool pipe;
  } cases[] = {
      {L"\\\\.\\pipe\\flash", true},   {L"//./pipe/flash", true}, {L"\\\\?\\PIPE\\flash", true},
      {L"\\\\.\\Pipe/x", true},        {L"\\\\.\\pipe\\", false}, {L"\\\\.\\pipes\\x", false},
      {L"\\\\server\\pipe\\x", false}, {L"C:\\pipe\\x", false},   {L"pipe", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::is_pipe_name(c.name), c.pipe) << win32::utf8_from_utf16(c.name);
  }
}

TEST(Utf8, EveryNameRoundTripsThroughUtf8) {
  const struct {
    std::wstring wide;
    std::string utf8;
  } cases[] = {
      {L"out.srec", "out.srec"},
      {L"caf\u00E9", "caf\xC3\xA9"},
      {L"\u0141ukasz.bin", "\xC5\x81ukasz.bin"},
      {L"\u65E5\u672C.bin", "\xE6\x97\xA5\xE6\x9C\xAC.bin"},
      {L"\uFF0Do8000", "\xEF\xBC\x8Do8000"},               // a fullwidth hyphen
      {std::wstring{0xD83D, 0xDE80}, "\xF0\x9F\x9A\x80"},  // a pair: one character
      {std::wstring{L'a', 0xD800, L'b'},
       "a\xED\xA0\x80"
       "b"},  // a lone surrogate
      {std::wstring{0xDC00}, "\xED\xB0\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::utf8_from_utf16(c.wide), c.utf8);
    EXPECT_EQ(win32::utf16_from_utf8(c.utf8), c.wide);
  }
}

TEST(Utf8, BytesThatAreNoUtf8BecomeTheReplacementCharacter) {
  const struct {
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"\xFF", L"\uFFFD"},
      {"a\xC3", L"a\uFFFD"},                              // cut short
      {"\xC0\xAF", L"\uFFFD\uFFFD"},                      // too long a form
      {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::utf16_from_utf8(c.utf8), c.wide);
  }
}

namespace fs = std::filesystem;

// By the wide name: a narrow stream would pass it through the code page.
std::string read_text(const fs::path& path) {
  std::string text;
  FILE* in = _wfopen(path.c_str(), L"rb");
  if (in == nullptr) {
    return "<absent>";
  }
  char chunk[256];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) {
    text.append(chunk, got);
  }
  EXPECT_EQ(std::fclose(in), 0);
  return text;
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A folder of the test's own, with an old output in it.
struct OutputFolder {
  fs::path path;
  OutputFolder() {
    path = fs::temp_directory_path() / ("mkload-platform-" + std::to_string(GetCurrentProcessId()) +
                                        "-" + std::to_string(counter++));
    fs::create_directories(path);
    write_text(path / "out", "old");
  }
  ~OutputFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(path)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  // `name` in UTF-8, which a narrow path would read in the code page.
  std::string at(const std::string& name) const {
    return win32::utf8_from_utf16((path / win32::utf16_from_utf8(name)).wstring());
  }
  static inline int counter = 0;
};

const std::string records = "S9030000FC\r\n";

mkload::OutputOpening open_out(const std::string& name, OutputRole role = OutputRole::records) {
  return mkload::open_output(role, name.c_str(), {}, {});
}

bool write_to(const mkload::OutputOpening& opening, const std::string& text) {
  return opening.fd >= 0 && mkload::write_all(opening.fd, text.data(), text.size());
}

TEST(Output, CommitGivesTheRecordsTheNameEvenAUnicodeOne) {
  for (const std::string name : {"out", "\xC5\x81ukasz.srec", "\xE6\x97\xA5\xE6\x9C\xAC.srec"}) {
    OutputFolder folder;
    ASSERT_TRUE(write_to(open_out(folder.at(name)), records)) << name;
    EXPECT_EQ(mkload::commit_outputs().failure, mkload::CommitFailure::none);
    EXPECT_EQ(read_text(folder.path / win32::utf16_from_utf8(name)), records);
  }
}

TEST(Output, DiscardAndAFailedRenameLeaveTheOldOutputAndNoTemporaryFile) {
  {
    OutputFolder folder;
    ASSERT_TRUE(write_to(open_out(folder.at("out")), records));
    EXPECT_TRUE(mkload::discard_outputs().empty());
    EXPECT_EQ(read_text(folder.path / "out"), "old");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out"});
  }
  {
    OutputFolder folder;
    write_text(folder.path / "out.map", "old map");
    ASSERT_TRUE(write_to(open_out(folder.at("out")), records));
    ASSERT_TRUE(write_to(open_out(folder.at("out.map"), OutputRole::map), "map"));
    faults::fail_next(faults::Step::rename, EACCES, 1);
    const auto outcome = mkload::commit_outputs();
    EXPECT_EQ(outcome.failure, mkload::CommitFailure::write);
    EXPECT_EQ(outcome.failed, OutputRole::map);
    EXPECT_EQ(read_text(folder.path / "out"), records);
    EXPECT_EQ(read_text(folder.path / "out.map"), "old map");
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"out", "out.map"}));
  }
}

// The name of the temporary file of the output `out` in slot `number`.
std::string slot(int number) {
  std::ostringstream name;
  name << ".out.mkload-" << std::setfill('0') << std::setw(6) << number;
  return name.str();
}

// A stray temporary file that nobody holds open goes after a commit; one
// that a live run holds stays, and its slot is passed by. So is one deleted
// while a scanner still holds it open: its name refuses every open until the
// last handle goes, and taking that for a folder that refuses new files would
// write the output in place.
TEST(Output, ACommitRemovesStrayTemporaryFilesNobodyHolds) {
  const struct {
    const char* what;
    std::vector<std::string> strays;
    std::vector<std::string> live;     // open in a live run
    std::vector<std::string> pending;  // deleted, still open in a scanner
    std::vector<std::string> left;     // besides the output and its link
  } cases[] = {
      {"strays in slots 0 and 3 and with a random name, a live run in slot 1",
       {slot(0), slot(3), ".out.mkload-Stray1"},
       {slot(1)},
       {},
       {slot(1)}},
      {"slot 0 on its way out", {}, {}, {slot(0)}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OutputFolder folder;
    // A hard link keeps the old file where the output is replaced, not
    // written in place.
    fs::create_hard_link(folder.path / "out", folder.path / "link");
    for (const std::string& name : c.strays) {
      write_text(folder.path / name, "stray");
    }
    std::vector<HANDLE> held;
    for (const std::string& name : c.live) {
      write_text(folder.path / name, "live");
      held.push_back(CreateFileW((folder.path / name).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
    }
    for (const std::string& name : c.pending) {
      write_text(folder.path / name, "pending");
      held.push_back(CreateFileW((folder.path / name).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                 nullptr));
      EXPECT_NE(DeleteFileW((folder.path / name).c_str()), 0);
    }
    for (const HANDLE file : held) {
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
    }
    ASSERT_TRUE(write_to(open_out(folder.at("out")), records));
    EXPECT_EQ(mkload::commit_outputs().failure, mkload::CommitFailure::none);
    for (const HANDLE file : held) {
      CloseHandle(file);
    }
    EXPECT_EQ(read_text(folder.path / "out"), records);
    EXPECT_EQ(read_text(folder.path / "link"), "old");
    std::vector<std::string> expected = c.left;
    expected.insert(expected.end(), {"link", "out"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.names(), expected);
  }
}

}  // namespace
