// The table that every end-to-end test fills: a case's arguments, standard
// input and files before; its standard output, standard error, exit status
// and files after, compared exactly. Shared by the test files that run the
// built mkload.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "messages.h"
#include "process.h"
#include "requirements.h"

namespace fs = std::filesystem;

// A file's content, "-> target" for a symbolic link, "<dir>" for a folder,
// "<fifo>" for a FIFO, sparse(size) for a large file that holds no data.
using Files = std::map<std::string, std::string>;

// Large enough for an image past every limit, yet neither written nor read:
// the file is all hole, so it costs no disk and no time.
inline std::string sparse(std::uint64_t size) {
  return "<sparse " + std::to_string(size) + " bytes>";
}

constexpr std::uint64_t sparse_at_least = std::uint64_t{64} << 20;

inline bool is_sparse_notation(const std::string& content) {
  return content.rfind("<sparse ", 0) == 0;
}

inline std::uint64_t sparse_size(const std::string& content) {
  return std::stoull(content.substr(std::string("<sparse ").size()));
}

// Only large files that lack most of their blocks count as sparse, so that a
// file system keeping small files in odd ways shows them with their content.
inline bool is_sparse_file(const fs::path& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) {
    return false;
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  return size >= sparse_at_least && static_cast<std::uint64_t>(status.st_blocks) * 512 < size;
}

const std::string version = "mkload - version ($Id: mkload,v 4.6 1997/02/21 20:42:41 kwr Rel $)\n";
// Follows every mistake in the command line, on standard error.
const std::string try_help = "Try 'mkload --help' for more information.\n";
const std::string help(mkload::messages::help_text());
const std::string program_version = "mkload " MKLOAD_VERSION "\n";
const std::string banner = "mkload - generate Motorola S Records [V1.2]\n\n";
const std::string s9 = "S9030000FC\n";

// The system's description of an error, as a failure message ends with it.
inline std::string because(int error) { return std::string(": ") + std::strerror(error) + "\n"; }

const std::string hello = "Hello";
const std::string hello_at_0 = "S20900000048656C6C6F02\n" + s9;
const std::string hello_at_1000 = "S20900100048656C6C6FF2\n" + s9;
const std::string three_bytes = "\x01\x02\x03";
const std::string three_bytes_at_0 = "S207000000010203F2\n" + s9;

// A fresh folder per case, removed afterwards.
struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "mkload-e2e-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~Folder() {
    // A case may leave a folder that its files cannot be removed from.
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
      // A link first: following it may be refused (fs.protected_symlinks).
      if (!entry.is_symlink() && entry.is_directory()) {
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
      }
    }
    fs::remove_all(path);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
};

inline void make_files(const fs::path& folder, const Files& files) {
  for (const auto& [name, content] : files) {
    const fs::path path = folder / name;
    if (content == "<dir>") {
      fs::create_directories(path);
    } else if (content == "<fifo>") {
      if (mkfifo(path.c_str(), 0666) != 0) {
        throw std::runtime_error("cannot make a FIFO");
      }
    } else if (content.rfind("-> ", 0) == 0) {
      fs::create_symlink(content.substr(3), path);
    } else if (is_sparse_notation(content)) {
      write_file(path.string(), "");
      fs::resize_file(path, sparse_size(content));
      if (!is_sparse_file(path)) {
        throw std::runtime_error("the temporary folder holds no sparse files");
      }
    } else {
      write_file(path.string(), content);
    }
  }
}

inline Files snapshot(const fs::path& folder) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_symlink()) {
      files[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      files[name] = "<dir>";
    } else if (entry.is_fifo()) {
      files[name] = "<fifo>";
    } else if (is_sparse_file(entry.path())) {
      files[name] = sparse(fs::file_size(entry.path()));
    } else {
      files[name] = read_file(entry.path().string());
    }
  }
  return files;
}

// Each row of a table: its name; the arguments, standard input and files
// before; the standard output, standard error, exit status and files after;
// then how it runs, where that differs, and what Files cannot say.
struct Case {
  std::string name;
  std::vector<std::string> args;
  std::string stdin_data;
  Files before;
  std::string out;
  std::string err;
  int status;
  Files after;
  Conditions when = {};
  std::function<void(const fs::path&)> setup = nullptr;
  // What the files cannot say, checked after them.
  std::function<void(const fs::path&)> check = nullptr;
};

inline Launch program_in(const std::string& program, const fs::path& folder,
                         std::vector<std::string> args) {
  Launch launch;
  launch.program = program;
  launch.args = std::move(args);
  launch.directory = folder.string();
  return launch;
}

// The words that start mkload ahead of its path: a cross-build's emulator
// (MKLOAD_LAUNCHER holds them, each followed by a comma), none for a native
// build. MKLOAD_TEST_LAUNCHER, words split at spaces, names others at run
// time, so that CI runs a native build's rows once more under an emulator of
// a lesser processor without building them again.
inline std::vector<std::string> launcher_words() {
  const char* named = std::getenv("MKLOAD_TEST_LAUNCHER");
  if (named == nullptr || *named == '\0') {
    return {MKLOAD_LAUNCHER};
  }
  std::vector<std::string> words;
  std::istringstream text(named);
  for (std::string word; text >> word;) {
    words.push_back(word);
  }
  return words;
}
const std::vector<std::string> launcher = launcher_words();

inline Launch mkload_in(const fs::path& folder, std::vector<std::string> args,
                        const std::string& binary = MKLOAD_BINARY) {
  if (launcher.empty()) {
    return program_in(binary, folder, std::move(args));
  }
  std::vector<std::string> words(launcher.begin() + 1, launcher.end());
  words.emplace_back(binary);
  words.insert(words.end(), args.begin(), args.end());
  return program_in(launcher.front(), folder, std::move(words));
}

// qemu-user reports on standard error when a signal that dumps core ends the
// program it runs ("qemu: uncaught target signal 3 (Quit) - core dumped",
// even with no core file written): a line of the emulator's, not mkload's.
// The exit status still tells which signal it was.
inline std::string printed_by_mkload(const std::string& err) {
  static const std::regex emulator_report(
      "qemu: uncaught target signal [0-9]+ \\([^)\n]*\\) - core dumped\n$");
  return launcher.empty() ? err : std::regex_replace(err, emulator_report, "");
}

// A copy of mkload that anybody may run, in a folder of its own: the user
// nobody cannot reach the build folder of a checkout that others may not
// enter, such as one in a 0700 home folder or in a `mktemp -d` folder.
struct ProgramForAnybody {
  Folder folder;
  std::string path;
  ProgramForAnybody() : path((folder.path / "mkload").string()) {
    const fs::perms anybody_runs = fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec;
    fs::permissions(folder.path, anybody_runs);
    fs::copy_file(MKLOAD_BINARY, path);
    fs::permissions(path, anybody_runs);
  }
};

inline void run_case(const Case& c) {
  SCOPED_TRACE(c.name);
  Folder folder;
  make_files(folder.path, c.before);
  if (c.setup) {
    c.setup(folder.path);
  }
  std::optional<ProgramForAnybody> for_nobody;
  if (c.when.as_nobody && geteuid() == 0) {
    for_nobody.emplace();
    std::vector<std::string> programs = {for_nobody->path};
    if (!launcher.empty()) {
      programs.push_back(launcher.front());
    }
    const std::string why = why_nobody_cannot_run(programs, folder.path.string());
    if (!why.empty()) {
      MKLOAD_SKIP_FOR_KERNEL("nobody",
                             "\"" + c.name + "\" runs mkload as the user nobody, but " + why);
    }
  }
  Launch launch = for_nobody ? mkload_in(folder.path, c.args, for_nobody->path)
                             : mkload_in(folder.path, c.args);
  launch.stdin_data = c.stdin_data;
  launch.when = c.when;
  const Outcome outcome = run_process(launch);
  EXPECT_EQ(outcome.out, c.out);
  EXPECT_EQ(printed_by_mkload(outcome.err), c.err);
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(snapshot(folder.path), c.after);
  if (c.check) {
    c.check(folder.path);
  }
}

inline void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    run_case(c);
  }
}

// The bytes 00, 01, 02 and so on, from 00 again after FF.
inline std::string counting_bytes(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<char>(i);
  }
  return bytes;
}

inline std::string random_image(std::size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::string image(length, '\0');
  for (char& c : image) {
    c = static_cast<char>(random());
  }
  return image;
}

inline std::vector<std::uint8_t> as_bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// Runs as the user nobody (see Conditions::as_nobody) need the case's
// folder to be theirs.
inline void give_to_nobody(const fs::path& folder) {
  if (geteuid() != 0) {
    return;
  }
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ASSERT_EQ(chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    ASSERT_EQ(lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
}

// A general S-record reader run in `folder`: its program and arguments,
// which write back.bin.
struct Reader {
  std::string program;
  std::vector<std::string> args;
};

// Each reader gives back `expected` from the records in `folder`.
inline void expect_read_back(const fs::path& folder, const std::vector<Reader>& readers,
                             const std::string& expected) {
  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.program);
    fs::remove(folder / "back.bin");
    const Outcome read_back = run_process(program_in(reader.program, folder, reader.args));
    ASSERT_EQ(read_back.status, 0) << read_back.err;
    EXPECT_TRUE(read_file((folder / "back.bin").string()) == expected);
  }
}

// objcopy and srec_cat, reading `records` placed from `offset` on.
inline std::vector<Reader> both_readers(const std::string& records, const std::string& offset) {
  return {{"/usr/bin/objcopy", {"-I", "srec", "-O", "binary", records, "back.bin"}},
          {"/usr/bin/srec_cat",
           {records, "-motorola", "-offset", "-0x" + offset, "-o", "back.bin", "-binary"}}};
}

// The bootloader and application of the examples: 01 02 03 and AA BB.
const Files boot_and_app = {{"boot.bin", "\x01\x02\x03"}, {"app.bin", "\xAA\xBB"}};

inline Files with(Files files, const Files& more) {
  for (const auto& [name, content] : more) {
    files[name] = content;
  }
  return files;
}
