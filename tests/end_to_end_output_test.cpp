// The output as the built mkload finds, creates and replaces it: names
// resolved as the kernel would resolve them, descriptors written through,
// private temporary files, what each ending of a run leaves, outputs
// written in place, and the inputs that are no ordinary files.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "end_to_end.h"
#include "process.h"
#include "requirements.h"
#include "srec_reader.h"

namespace fs = std::filesystem;

namespace {

// A setting under /proc/sys/fs, or -1 where it cannot be read.
int kernel_setting(const std::string& name) {
  std::ifstream in("/proc/sys/fs/" + name);
  int value = -1;
  in >> value;
  return in ? value : -1;
}

uid_t uid_of(const char* user) {
  const passwd* entry = getpwnam(user);
  return entry == nullptr ? 0 : entry->pw_uid;
}

gid_t gid_of(const char* user) {
  const passwd* entry = getpwnam(user);
  return entry == nullptr ? 0 : entry->pw_gid;
}

// Runs `script` in bash in `folder`; "$@" there starts mkload.
Outcome run_shell(const fs::path& folder, const std::string& script) {
  std::vector<std::string> args = {"-c", script, "bash"};
  args.insert(args.end(), launcher.begin(), launcher.end());
  args.emplace_back(MKLOAD_BINARY);
  return run_process(program_in("/bin/bash", folder, args));
}

// Runs mkload in `folder` in a mount namespace of its own, after `prepare`
// (shell commands) there, so that no mount outlives the run.
Launch mkload_after_mounting(const fs::path& folder, const std::string& prepare,
                             const std::vector<std::string>& args) {
  std::vector<std::string> words = {
      "--mount", "--propagation", "private", "/bin/sh", "-c", prepare + " && exec \"$@\"", "sh"};
  words.insert(words.end(), launcher.begin(), launcher.end());
  words.emplace_back(MKLOAD_BINARY);
  words.insert(words.end(), args.begin(), args.end());
  return program_in("/usr/bin/unshare", folder, words);
}

// Whether this process may make mount namespaces and mount in them.
std::string why_no_mounts() {
  if (geteuid() != 0) {
    return "mounting needs root";
  }
  const Outcome tried = run_process(program_in(
      "/usr/bin/unshare", "/",
      {"--mount", "--propagation", "private", "/bin/sh", "-c", "mount -t tmpfs none /mnt"}));
  return tried.status == 0 ? "" : "no mount namespace here: " + tried.err;
}

// A folder that others may enter and the user nobody owns, as run_case gives
// a run as nobody.
void shared_by_all(const fs::path& folder) { fs::permissions(folder, fs::perms::all); }

#define MKLOAD_NEEDS_ROOT(what)                                    \
  do {                                                             \
    if (geteuid() != 0) {                                          \
      MKLOAD_SKIP_FOR_KERNEL("nobody", std::string(what) +         \
                                           " needs the tests run " \
                                           "as root");             \
    }                                                              \
  } while (false)

// A link in a sticky folder that others may write, made by a third user:
// fs.protected_symlinks has the kernel refuse to follow it for anyone but its
// owner or the folder's, root included. The run must refuse it as the kernel
// does, not follow it by hand.
TEST(Output, ALinkTheKernelWouldNotFollowIsRefused) {
  MKLOAD_NEEDS_ROOT("making another user's link");
  if (kernel_setting("protected_symlinks") != 1) {
    MKLOAD_SKIP_FOR_KERNEL("protected_symlinks",
                           "fs.protected_symlinks is not 1 here (CI sets it for these rows)");
  }
  const auto shared_folder_with_link = [](const fs::path& folder) {
    shared_by_all(folder);
    fs::permissions(folder / "shared", fs::perms::all | fs::perms::sticky_bit);
    ASSERT_EQ(lchown((folder / "shared/out.srec").c_str(), uid_of("daemon"), gid_of("daemon")), 0);
  };
  const auto nobodys_own_file = [&](const fs::path& folder) {
    shared_folder_with_link(folder);
    ASSERT_EQ(chown((folder / "mine").c_str(), uid_of("nobody"), gid_of("nobody")), 0);
    fs::permissions(folder / "mine", fs::perms::owner_read | fs::perms::owner_write);
  };
  const std::string denied = "ERROR, failed to open output file shared/out.srec" + because(EACCES);
  const Files as_root = {{"in", hello},
                         {"shared", "<dir>"},
                         {"root-file", "precious"},
                         {"shared/out.srec", "-> ../root-file"}};
  const Files as_nobody = {
      {"in", hello}, {"shared", "<dir>"}, {"mine", "mine"}, {"shared/out.srec", "-> ../mine"}};
  // clang-format off
  run_cases({
      {"as root, toward root's file", {"in", "shared/out.srec"}, "", as_root,
       "", denied, 1, as_root, {}, shared_folder_with_link},
      {"as another user, toward that user's own file", {"in", "shared/out.srec"}, "", as_nobody,
       "", denied, 1, as_nobody, {.as_nobody = true}, nobodys_own_file},
  });
  // clang-format on
}

// fs.protected_regular: in such a folder the kernel lets no user open
// another user's file to write, unless it is the folder owner's.
TEST(Output, AFileTheKernelWouldNotLetThisUserWriteIsRefused) {
  MKLOAD_NEEDS_ROOT("making another user's file");
  if (kernel_setting("protected_regular") < 1) {
    MKLOAD_SKIP_FOR_KERNEL("protected_regular",
                           "fs.protected_regular is 0 here (CI sets it for these rows)");
  }
  const Files files = {{"in", hello}, {"shared", "<dir>"}, {"shared/out", "daemon's"}};
  run_cases({{"root, toward another user's file in a sticky folder",
              {"in", "shared/out"},
              "",
              files,
              "",
              "ERROR, failed to open output file shared/out" + because(EACCES),
              1,
              files,
              {},
              [](const fs::path& folder) {
                fs::permissions(folder / "shared", fs::perms::all | fs::perms::sticky_bit);
                ASSERT_EQ(
                    chown((folder / "shared/out").c_str(), uid_of("daemon"), gid_of("daemon")), 0);
                fs::permissions(folder / "shared/out", fs::perms::all);
              }}});
}

// Names of a descriptor of the run, in any spelling: written through it as
// the caller opened it, appended to a log, never emptied or replaced.
TEST(Output, EverySpellingOfStandardOutputAppendsToALog) {
  std::vector<Case> cases;
  for (const std::string name :
       {"/dev//stdout", "/dev/./stdout", "//dev/stdout", "/proc/thread-self/fd/1", "/dev/fd/./1",
        "/proc/self/fd/../fd/1"}) {
    cases.push_back({name,
                     {"in", name},
                     "",
                     {{"in", hello}, {"log", "old\n"}},
                     "",
                     "",
                     0,
                     {{"in", hello}, {"log", "old\n" + hello_at_0}},
                     {.stdout_kind = StdoutKind::folder_file,
                      .stdout_file = "log",
                      .stdout_flags = O_WRONLY | O_APPEND}});
  }
  cases.push_back({"verbose: the messages on standard error, as for -",
                   {"-v", "in", "/dev//stdout"},
                   "",
                   {{"in", hello}},
                   hello_at_0,
                   version + banner + "...input file is in\n...placing object at offset 00000000\n",
                   0,
                   {{"in", hello}}});
  run_cases(cases);
}

TEST(Output, PipesAndOtherDescriptorsNamedByPath) {
  const struct {
    const char* what;
    std::string script;
    std::string file;  // what the file x holds afterwards
  } cases[] = {
      {"a process substitution", "\"$@\" in >(cat > x); status=$?; wait $!; exit $status",
       hello_at_0},
      {"standard error into a pipe", "\"$@\" in /dev/stderr 2>&1 | cat > x", hello_at_0},
      {"standard error appended to a log", "echo old > x; \"$@\" in /dev/stderr 2>> x",
       "old\n" + hello_at_0},
      // Its link reads "NAME (deleted)": no file of that name is made.
      {"a descriptor of a file since deleted",
       "exec 3> gone; rm gone; \"$@\" in /dev/fd/3; status=$?; ls -A > x; echo \"status $status\" "
       ">> x",
       "in\nx\nstatus 0\n"},
      {"another process's descriptor is none of the run's",
       // Once the other process has its own standard output: before, it
       // would still share the run's.
       "sleep 5 > y & until [ \"$(readlink /proc/$!/fd/1)\" = \"$PWD/y\" ]; do sleep 0.01; "
       "done; \"$@\" in /proc/$!/fd/1 2> x; echo \"status $?\" >> x; kill $!",
       "ERROR, failed to open output file /proc/PID/fd/1: No such device or address\nstatus 1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    write_file((folder.path / "in").string(), hello);
    const Outcome outcome = run_shell(folder.path, c.script);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::string text = read_file((folder.path / "x").string());
    const std::regex pid("/proc/[0-9]+/");
    text = std::regex_replace(text, pid, "/proc/PID/");
    EXPECT_EQ(text, c.file);
  }
}

// The records stay private to the user until the new file has the old
// one's mode, owner and group; where the owner cannot be given, the group
// still is, by a member of it.
TEST(Output, TheGroupIsKeptInASharedFolder) {
  MKLOAD_NEEDS_ROOT("a file of root's group");
  const gid_t users = 100;  // Debian's "users"
  run_cases({{"a member of the group replaces root's file",
              {"in", "out"},
              "",
              {{"in", hello}, {"out", "old"}},
              "",
              "",
              0,
              {{"in", hello}, {"out", hello_at_0}},
              {.as_nobody = true, .nobody_groups = {users}},
              [&](const fs::path& folder) {
                give_to_nobody(folder);
                ASSERT_EQ(chown((folder / "out").c_str(), 0, users), 0);
                ASSERT_EQ(chmod((folder / "out").c_str(), 0664), 0);
              },
              [&](const fs::path& folder) {
                struct stat status {};
                ASSERT_EQ(stat((folder / "out").c_str(), &status), 0);
                EXPECT_EQ(status.st_uid, uid_of("nobody"));
                EXPECT_EQ(status.st_gid, users);
                EXPECT_EQ(status.st_mode & 07777, 0664U);
              }}});
}

// Each ending of a run at the commit, made to happen there by strace's
// fault injection: the status tells which file the name holds.
TEST(Output, WhatASignalAtTheCommitLeaves) {
  MKLOAD_NEEDS_PROGRAMS("/usr/bin/strace");
  if (!launcher.empty()) {
    MKLOAD_SKIP_FOR_KERNEL("emulator", "strace would trace the emulator, not mkload");
  }
  const auto run_with_signal_at = [](const fs::path& folder, const std::string& calls,
                                     const std::string& signal_name) {
    return run_process(
        program_in("/usr/bin/strace", folder,
                   {"-qq", "-o", "/dev/null", "-e", "trace=" + calls, "-e",
                    "inject=" + calls + ":signal=" + signal_name, MKLOAD_BINARY, "in", "out"}));
  };
  const struct {
    const char* what;
    std::string calls;
    std::string signal_name;
    int status;
    std::string left;
  } cases[] = {
      {"SIGTERM before the rename: the old output", "linkat,close", "TERM", 128 + SIGTERM, "old"},
      {"SIGTERM at the rename: the new output, and status 0", "renameat,renameat2", "TERM", 0,
       hello_at_0},
      {"SIGINT at the rename", "renameat,renameat2", "INT", 0, hello_at_0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    write_file((folder.path / "in").string(), hello);
    write_file((folder.path / "out").string(), "old");
    const Outcome outcome = run_with_signal_at(folder.path, c.calls, c.signal_name);
    if (outcome.status == 1 && outcome.err.find("ptrace") != std::string::npos) {
      MKLOAD_SKIP_FOR_KERNEL("ptrace", "strace may not trace here: " + outcome.err);
    }
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(snapshot(folder.path), (Files{{"in", hello}, {"out", c.left}}));
  }
  // SIGKILL between naming the temporary file and renaming it leaves it, in
  // the first slot; the next run of the same user takes the second, and
  // removes it.
  Folder folder;
  write_file((folder.path / "in").string(), hello);
  write_file((folder.path / "out").string(), "old");
  const Outcome killed = run_with_signal_at(folder.path, "renameat,renameat2", "KILL");
  EXPECT_EQ(killed.status, 128 + SIGKILL);
  EXPECT_EQ(snapshot(folder.path),
            (Files{{".out.mkload-000000", hello_at_0}, {"in", hello}, {"out", "old"}}));
  const Outcome next = run_process(mkload_in(folder.path, {"in", "out"}));
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(snapshot(folder.path), (Files{{"in", hello}, {"out", hello_at_0}}));
}

// A folder the user may not create files in: two runs in place at once
// never mix, the second waiting for the first.
TEST(Output, TwoRunsInPlaceAtOnceLeaveOneWholeFile) {
  Folder folder;
  const std::string first = random_image(2000000, 31);
  const std::string second = random_image(3000000, 32);
  write_file((folder.path / "first.bin").string(), first);
  write_file((folder.path / "second.bin").string(), second);
  fs::create_directory(folder.path / "ro");
  write_file((folder.path / "ro/out").string(), "old");
  give_to_nobody(folder.path);
  fs::permissions(folder.path / "ro", fs::perms::owner_read | fs::perms::owner_exec |
                                          fs::perms::others_read | fs::perms::others_exec);
  std::optional<ProgramForAnybody> for_nobody;
  std::string binary = MKLOAD_BINARY;
  if (geteuid() == 0) {
    for_nobody.emplace();
    binary = for_nobody->path;
    const std::string why = why_nobody_cannot_run({binary}, folder.path.string());
    if (!why.empty()) {
      MKLOAD_SKIP_FOR_KERNEL("nobody", why);
    }
  }
  for (int round = 0; round < 3; ++round) {
    Outcome outcomes[2];
    const auto run = [&](const std::string& input) {
      Launch launch = mkload_in(folder.path, {input, "ro/out"}, binary);
      launch.when.as_nobody = true;
      return run_process(launch);
    };
    std::thread other([&] { outcomes[1] = run("second.bin"); });
    outcomes[0] = run("first.bin");
    other.join();
    EXPECT_EQ(outcomes[0].status, 0) << outcomes[0].err;
    EXPECT_EQ(outcomes[1].status, 0) << outcomes[1].err;
    const std::string text = read_file((folder.path / "ro/out").string());
    EXPECT_TRUE(is_conversion_of(text, as_bytes(first), 0) ||
                is_conversion_of(text, as_bytes(second), 0));
  }
}

// A file bind-mounted over the name (as containers do) cannot be renamed
// over: it is written in place. And where /proc cannot reach the run's
// descriptors, a file made without a name gets its name another way.
TEST(Output, MountPointsAndNoProc) {
  if (const std::string why = why_no_mounts(); !why.empty()) {
    MKLOAD_SKIP_FOR_KERNEL("mount_namespace", why);
  }
  const struct {
    const char* what;
    std::string prepare;
    Files after;
  } cases[] = {
      {"a bind-mounted output file is written in place",
       "mount --bind bound out",
       {{"in", hello}, {"bound", hello_at_0}, {"out", "old"}}},
      // An empty folder over the run's own /proc/PID/fd: its descriptors
      // cannot be reached by path, the rest of /proc (which sanitizers
      // read) still can.
      {"the commit where /proc cannot reach the run's descriptors",
       "mount -t tmpfs none /proc/$$/fd",
       {{"in", hello}, {"bound", "bound"}, {"out", hello_at_0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder;
    make_files(folder.path, {{"in", hello}, {"bound", "bound"}, {"out", "old"}});
    const Outcome outcome =
        run_process(mkload_after_mounting(folder.path, c.prepare, {"in", "out"}));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(snapshot(folder.path), c.after);
  }
}

TEST(Output, InputsThatAreNoOrdinaryFiles) {
  // Read as the kernel writes it, whatever size it claims.
  const std::string version_text = read_file("/proc/version");
  Folder folder;
  const Outcome outcome = run_process(mkload_in(folder.path, {"/proc/version"}));
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(is_conversion_of(outcome.out, as_bytes(version_text), 0));
}

// The same size and the old modification time put back (cp -p, rsync, tar)
// during the run: the status-change time tells.
TEST(Output, ARewriteWithTheOldTimePutBackIsAChange) {
  const std::string same_size(hello.size(), 'x');
  run_cases({{"same size, old time",
              {"in", "out", "--add=/dev/stdin@100000"},
              random_image(200000, 6),
              {{"in", hello}, {"out", "old"}},
              "",
              "ERROR, input file in changed during the run\n",
              1,
              {{"in", same_size}, {"out", "old"}},
              {.stdin_kind = StdinKind::trickle,
               .trickle_piece = 4096,
               .midway = [same_size](pid_t, const std::string& folder) {
                 const std::string path = folder + "/in";
                 struct stat before {};
                 stat(path.c_str(), &before);
                 write_file(path, same_size);
                 const timespec times[2] = {before.st_atim, before.st_mtim};
                 utimensat(AT_FDCWD, path.c_str(), times, 0);
               }}}});
}

// Where the output goes, and why it cannot be opened: each reason as the
// system gives it.
TEST(Output, WhereTheOutputGoesAndWhyItCannotBeOpened) {
  const std::string too_long(256, 'n');
  // clang-format off
  run_cases({
      {"./NAME lands in the current folder",
       {"in", "./out"}, "", {{"in", hello}},
       "", "", 0, {{"in", hello}, {"out", hello_at_0}}},
      {"a/NAME lands in a",
       {"in", "a/out"}, "", {{"in", hello}, {"a", "<dir>"}},
       "", "", 0, {{"in", hello}, {"a", "<dir>"}, {"a/out", hello_at_0}}},
      {"a last name over 255 bytes",
       {"in", too_long}, "", {{"in", hello}},
       "", "ERROR, failed to open output file " + too_long + because(ENAMETOOLONG), 1, {{"in", hello}}},
      {"a loop of links",
       {"in", "a"}, "", {{"in", hello}, {"a", "-> b"}, {"b", "-> a"}},
       "", "ERROR, failed to open output file a" + because(ELOOP), 1, {{"in", hello}, {"a", "-> b"}, {"b", "-> a"}}},
      {"standard input redirected from a folder",
       {"-", "out"}, "", {{"sub", "<dir>"}},
       "", "ERROR, failed to read standard input" + because(EISDIR), 1, {{"sub", "<dir>"}},
       {.stdin_file = "sub"}},
      {"a folder that may not be searched",
       {"in", "locked/out"}, "", {{"in", hello}, {"locked", "<dir>"}},
       "", "ERROR, failed to open output file locked/out" + because(EACCES), 1, {{"in", hello}, {"locked", "<dir>"}},
       {.as_nobody = true},
       [](const fs::path& folder) {
         give_to_nobody(folder);
         fs::permissions(folder / "locked", fs::perms::owner_read | fs::perms::owner_write);
       }},
  });
  // clang-format on
}

// A FIFO whose reader is there already and takes its time: every byte
// arrives, the writes waiting for the reader rather than failing.
TEST(Output, ASlowReaderOfAFifoGetsTheWholeOutput) {
  Folder folder;
  const std::string image = random_image(300000, 41);
  write_file((folder.path / "in").string(), image);
  ASSERT_EQ(mkfifo((folder.path / "fifo").c_str(), 0666), 0);
  std::string received;
  std::thread reader([&] {
    const int fd = open((folder.path / "fifo").c_str(), O_RDONLY);
    char chunk[4096];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) {
      received.append(chunk, static_cast<std::size_t>(got));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    close(fd);
  });
  // The reader is waiting at its open before mkload comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const Outcome outcome = run_process(mkload_in(folder.path, {"in", "fifo"}));
  reader.join();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(is_conversion_of(received, as_bytes(image), 0));
}

// Written in place in a sticky folder: another user's file that this user
// may write, and the output replaced under its name while a run writes it.
TEST(Output, InPlaceInASharedFolder) {
  MKLOAD_NEEDS_ROOT("another user's file");
  const auto sticky = [](const fs::path& folder) {
    give_to_nobody(folder);
    ASSERT_EQ(chown((folder / "tmp").c_str(), 0, 0), 0);
    fs::permissions(folder / "tmp", fs::perms::all | fs::perms::sticky_bit);
    ASSERT_EQ(chown((folder / "tmp/out").c_str(), 0, 0), 0);
    fs::permissions(folder / "tmp/out", fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::others_read | fs::perms::others_write);
    fs::create_hard_link(folder / "tmp/out", folder / "tmp/link");
  };
  const Files before = {{"in", hello}, {"tmp", "<dir>"}, {"tmp/out", "old"}};
  const Files no_input = {{"tmp", "<dir>"}, {"tmp/out", "old"}};
  // clang-format off
  run_cases({
      {"root's writable file, written in place by another user",
       {"in", "tmp/out"}, "", before,
       "", "", 0, {{"in", hello}, {"tmp", "<dir>"}, {"tmp/out", hello_at_0}, {"tmp/link", hello_at_0}},
       {.as_nobody = true}, sticky},
      {"replaced under its name, then interrupted: the new file stays whole",
       {"-", "tmp/out"}, random_image(200000, 6), no_input,
       "", "", 128 + SIGTERM, {{"tmp", "<dir>"}, {"tmp/out", "newer"}, {"tmp/link", ""}},
       {.stdin_kind = StdinKind::trickle, .trickle_piece = 4096, .as_nobody = true,
        .midway = [](pid_t child, const std::string& folder) {
          write_file(folder + "/tmp/newer", "newer");
          fs::rename(folder + "/tmp/newer", folder + "/tmp/out");
          kill(child, SIGTERM);
        }},
       sticky},
  });
  // clang-format on
}

// The edges of the streams and of several images, where a fault once passed
// every other test.
TEST(Output, StreamsAndImagesAtTheirEdges) {
  const std::string bytes_26 = counting_bytes(26);
  // clang-format off
  run_cases({
      {"standard input and output both closed: the message names the failed write",
       {"in"}, "", {{"in", hello}},
       "", "ERROR, failed to write standard output" + because(EBADF), 1, {{"in", hello}},
       {.stdin_kind = StdinKind::closed, .stdout_kind = StdoutKind::closed}},
      {"standard input positioned past its end: the end record alone",
       {}, hello, {},
       s9, "", 0, {},
       {.stdin_already_read = 100}},
      {"a piped image crossing the last address, an empty image just past it: the limit",
       {"--address-bytes=2", "-oFFE7", "-", "out", "--add=empty@10000"}, bytes_26,
       {{"empty", ""}},
       "", "ERROR, object at offset 0000FFE7 passes address FFFF\n", 1, {{"empty", ""}},
       {.stdin_kind = StdinKind::trickle}},
      {"overlapping images print no record before the error",
       {"boot.bin", "--add=app.bin@2"}, "", boot_and_app,
       "", "ERROR, images overlap at address 00000002\n", 1, boot_and_app},
  });
  // clang-format on
}

}  // namespace

namespace {

// An append-only folder (chattr +a) takes new names but lets none go: the
// commit's rename fails, and so does the removal of the temporary file, which
// the run names after its own message.
TEST(Output, ATemporaryFileThatCannotBeRemovedIsNamed) {
  MKLOAD_NEEDS_ROOT("chattr +a");
  Folder folder;
  fs::create_directory(folder.path / "ap");
  write_file((folder.path / "ap/out").string(), "old");
  write_file((folder.path / "in").string(), hello);
  const Outcome made_append_only =
      run_process(program_in("/usr/bin/chattr", folder.path, {"+a", "ap"}));
  if (made_append_only.status != 0) {
    MKLOAD_SKIP_FOR_KERNEL("append_only", "no append-only folders in " + folder.path.string() +
                                              ": " + made_append_only.err);
  }
  const Outcome outcome = run_process(mkload_in(folder.path, {"in", "ap/out"}));
  const Outcome undone = run_process(program_in("/usr/bin/chattr", folder.path, {"-a", "ap"}));
  ASSERT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "ERROR, failed to write output file ap/out: Operation not permitted\n"
            "ERROR, failed to remove temporary file ap/.out.mkload-000000: Operation not "
            "permitted\n");
  EXPECT_EQ(read_file((folder.path / "ap/out").string()), "old");
}

}  // namespace
