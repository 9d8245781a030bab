#include "platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform_faults.h"
#include "platform_system.h"
#include "process.h"

using mkload::FileInfo;
using mkload::OutputRole;
using mkload::same_file;

namespace {

FileInfo regular_file(std::uint64_t device, std::uint64_t inode) {
  FileInfo info;
  info.device = device;
  info.inode = inode;
  info.identified = true;
  info.regular = true;
  return info;
}

FileInfo fifo(std::uint64_t device, std::uint64_t inode) {
  FileInfo info = regular_file(device, inode);
  info.regular = false;
  info.fifo = true;
  return info;
}

TEST(SameFile, OnlyOneRegularFileOrFifoOnOneDevice) {
  FileInfo device_file = regular_file(1, 5);
  device_file.regular = false;
  FileInfo unknown = regular_file(1, 5);
  unknown.identified = false;
  // Wine gives a handle the shell redirected a file ID but a volume serial
  // number of 0.
  FileInfo volume_unknown = regular_file(0, 5);
  volume_unknown.device_unknown = true;
  FileInfo any_file = regular_file(0, 0);
  any_file.identified = false;
  any_file.may_be_any_file = true;
  const struct {
    const char* what;
    FileInfo a;
    FileInfo b;
    bool same;
  } cases[] = {
      {"one file", regular_file(1, 5), regular_file(1, 5), true},
      {"another inode", regular_file(1, 5), regular_file(1, 6), false},
      // Inode numbers repeat from one file system to the next.
      {"the same inode on another device", regular_file(1, 5), regular_file(2, 5), false},
      {"a device or a pipe", device_file, device_file, false},
      {"a device and a file", device_file, regular_file(1, 5), false},
      {"a file the system could not tell", unknown, regular_file(1, 5), false},
      {"one FIFO", fifo(3, 9), fifo(3, 9), true},
      {"two FIFOs", fifo(3, 9), fifo(3, 10), false},
      {"a FIFO and a file of the same number", fifo(1, 5), regular_file(1, 5), false},
      {"one ID, one volume unknown", volume_unknown, regular_file(1, 5), true},
      {"another ID, one volume unknown", volume_unknown, regular_file(1, 6), false},
      {"a file that may be any and a file", any_file, regular_file(1, 5), true},
      {"a file that may be any and a device", any_file, device_file, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_file(c.a, c.b), c.same) << c.what;
    EXPECT_EQ(same_file(c.b, c.a), c.same) << c.what;
  }
}

TEST(ChangedBetween, SizeModificationOrStatusChangeTime) {
  FileInfo before = regular_file(1, 5);
  before.size = 100;
  before.modified_seconds = 1000;
  before.modified_fraction = 500;
  before.changed_seconds = 2000;
  before.changed_fraction = 700;
  FileInfo same = before;
  same.remaining = 0;  // read to its end: not a change of the file
  FileInfo grown = before;
  grown.size = 101;
  FileInfo touched = before;
  touched.modified_fraction = 501;
  FileInfo rewritten = before;
  rewritten.modified_seconds = 1001;
  // The same size and the old modification time put back, as cp -p does:
  // only the status-change time tells.
  FileInfo time_put_back = before;
  time_put_back.changed_fraction = 701;
  FileInfo relinked = before;
  relinked.changed_seconds = 2001;
  EXPECT_FALSE(mkload::changed_between(before, same));
  EXPECT_TRUE(mkload::changed_between(before, grown));
  EXPECT_TRUE(mkload::changed_between(before, touched));
  EXPECT_TRUE(mkload::changed_between(before, rewritten));
  EXPECT_TRUE(mkload::changed_between(before, time_put_back));
  EXPECT_TRUE(mkload::changed_between(before, relinked));
}

TEST(FileInfo, FilesOfTheKernelsOwnFileSystemsAreStreams) {
  for (const char* name : {"/proc/version", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
    SCOPED_TRACE(name);
    const int fd = open(name, O_RDONLY);
    if (fd < 0) {
      continue;  // not every kernel has each of them
    }
    const auto info = mkload::file_info(fd);
    close(fd);
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->regular);
    EXPECT_EQ(info->remaining, 0U);
  }
}

TEST(WriteAll, AWriteThatTakesNothingIsAFullDisk) {
  const int fd = open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  errno = ENOENT;  // what an older call left
  faults::next_write_takes_nothing();
  EXPECT_FALSE(mkload::write_all(fd, "x", 1));
  EXPECT_EQ(errno, ENOSPC);
  close(fd);
}

TEST(ReachedDescriptor, ANameOfADescriptorInAnySpelling) {
  for (const char* name : {"/dev/stdout", "/dev//stdout", "/dev/./stdout", "//dev/stdout",
                           "/proc/self/fd/1", "/proc/thread-self/fd/1", "/dev/fd/./1"}) {
    EXPECT_EQ(mkload::reached_descriptor(name), std::optional<int>(1)) << name;
  }
  EXPECT_EQ(mkload::reached_descriptor("/dev/stderr"), std::optional<int>(2));
  for (const char* name : {"/dev/null", "/tmp", "/no/such/file", "stdout"}) {
    EXPECT_EQ(mkload::reached_descriptor(name), std::nullopt) << name;
  }
}

namespace fs = std::filesystem;

// A folder of the test's own, with an old output in it.
struct OutputFolder {
  fs::path path;
  OutputFolder() {
    std::string pattern = (fs::temp_directory_path() / "mkload-platform-XXXXXX").string();
    path = mkdtemp(pattern.data());
    write_file((path / "out").string(), "old");
  }
  ~OutputFolder() { fs::remove_all(path); }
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
  std::string read(const std::string& name = "out") const {
    return read_file((path / name).string());
  }
  std::string at(const std::string& name) const { return (path / name).string(); }
};

const std::string records = "S9030000FC\n";
const std::string map = "map\n";

// Each case with a file system that makes files without a name, and with
// one that does not, where the records go to a named temporary file that
// must go as surely.
class Output : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    faults::refuse_unnamed_temporaries(GetParam());
    // A commit keeps the signals waiting to the end of the process.
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
  }
  void TearDown() override {
    faults::refuse_unnamed_temporaries(false);
    (void)mkload::discard_outputs();
  }
};

INSTANTIATE_TEST_SUITE_P(TemporaryFiles, Output, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Named" : "Unnamed";
                         });

// The name that the last temporary file got, as a message about it would
// give it: known once it is named, at its creation or at the commit.
std::string last_temporary;

std::string left_message(std::string_view path) {
  last_temporary = fs::path(std::string(path)).filename().string();
  return "left " + std::string(path);
}

mkload::OutputOpening open_out(const std::string& name, OutputRole role = OutputRole::records) {
  mkload::OutputOptions options;
  options.temporary_left = left_message;
  return mkload::open_output(role, name.c_str(), {}, options);
}

bool write_to(const mkload::OutputOpening& opening, const std::string& text) {
  return opening.fd >= 0 && mkload::write_all(opening.fd, text.data(), text.size());
}

TEST_P(Output, CommitGivesTheRecordsTheName) {
  OutputFolder folder;
  const auto opening = open_out(folder.at("out"));
  ASSERT_TRUE(write_to(opening, records));
  EXPECT_EQ(folder.read(), "old");  // nothing of it shows before the commit
  const auto outcome = mkload::commit_outputs();
  EXPECT_EQ(outcome.failure, mkload::CommitFailure::none);
  EXPECT_EQ(folder.read(), records);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"out"});
}

TEST_P(Output, DiscardLeavesTheOldOutput) {
  OutputFolder folder;
  ASSERT_TRUE(write_to(open_out(folder.at("out")), records));
  EXPECT_TRUE(mkload::discard_outputs().empty());
  EXPECT_EQ(folder.read(), "old");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"out"});
}

TEST_P(Output, AFailedCloseOrRenameFailsTheCommitAndKeepsTheOldOutput) {
  const struct {
    faults::Step step;
    int error;
  } cases[] = {
      {faults::Step::close, EIO}, {faults::Step::close, ENOSPC}, {faults::Step::rename, EXDEV}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    OutputFolder folder;
    ASSERT_TRUE(write_to(open_out(folder.at("out")), records));
    faults::fail_next(c.step, c.error);
    const auto outcome = mkload::commit_outputs();
    EXPECT_EQ(outcome.failure, mkload::CommitFailure::write);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.failed, OutputRole::records);
    EXPECT_TRUE(outcome.left.empty());
    EXPECT_EQ(folder.read(), "old");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out"});
  }
}

// The map is committed right after the records, and the records' failure
// keeps the old map too; the map's failure leaves the new records in place.
TEST_P(Output, TheRecordsAndTheMapAreCommittedTogether) {
  const struct {
    const char* what;
    int failing_rename;  // 0: none; 1: the records'; 2: the map's
    std::string records_left;
    std::string map_left;
  } cases[] = {
      {"both succeed", 0, records, map},
      {"the records fail", 1, "old", "old map"},
      {"the map fails", 2, records, "old map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OutputFolder folder;
    write_file(folder.at("out.map"), "old map");
    ASSERT_TRUE(write_to(open_out(folder.at("out")), records));
    ASSERT_TRUE(write_to(open_out(folder.at("out.map"), OutputRole::map), map));
    if (c.failing_rename != 0) {
      faults::fail_next(faults::Step::rename, EIO, c.failing_rename - 1);
    }
    const auto outcome = mkload::commit_outputs();
    EXPECT_EQ(outcome.failure,
              c.failing_rename == 0 ? mkload::CommitFailure::none : mkload::CommitFailure::write);
    if (c.failing_rename != 0) {
      EXPECT_EQ(outcome.failed, c.failing_rename == 1 ? OutputRole::records : OutputRole::map);
    }
    EXPECT_EQ(folder.read(), c.records_left);
    EXPECT_EQ(folder.read("out.map"), c.map_left);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"out", "out.map"}));
  }
}

TEST_P(Output, RefusesAnOutputThatIsAnInput) {
  OutputFolder folder;
  const auto input = mkload::file_info(folder.at("out").c_str());
  ASSERT_TRUE(input);
  const auto opening =
      mkload::open_output(OutputRole::records, folder.at("out").c_str(), {FileInfo{}, *input}, {});
  EXPECT_LT(opening.fd, 0);
  EXPECT_EQ(opening.same_as_input, std::optional<std::size_t>(1));
  EXPECT_EQ(folder.read(), "old");
}

// Two temporary files for one output name at once (the records and the map
// both named so): a name with no random part would make the second fail.
TEST_P(Output, EveryTemporaryFileHasANameOfItsOwn) {
  OutputFolder folder;
  ASSERT_TRUE(write_to(open_out(folder.at("out")), records));
  ASSERT_TRUE(write_to(open_out(folder.at("out"), OutputRole::map), map));
  const auto outcome = mkload::commit_outputs();
  EXPECT_EQ(outcome.failure, mkload::CommitFailure::none) << std::strerror(outcome.error);
  EXPECT_EQ(folder.read(), map);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"out"});
}

// No moment in which another user could open the records: private from its
// creation, with the old output's mode before the first record.
TEST_P(Output, TheTemporaryFileIsPrivateUntilItHasTheOldMode) {
  OutputFolder folder;
  const mode_t old_umask = umask(0);
  mkload::system::Place place;
  mkload::system::Existing existing;
  ASSERT_EQ(mkload::system::locate(folder.at("new").c_str(), place, existing), 0);
  bool named = false;
  int fd = -1;
  mkload::system::Handle file = mkload::system::no_handle;
  ASSERT_EQ(
      mkload::system::create_temporary(place, ".new.mkload-AAAAAA", !GetParam(), named, fd, file),
      0);
  struct stat created {};
  ASSERT_EQ(fstat(fd, &created), 0);
  EXPECT_EQ(created.st_mode & 07777, 0600U);
  close(fd);
  mkload::system::close_place(place);
  umask(old_umask);

  fs::permissions(folder.at("out"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const auto opening = open_out(folder.at("out"));
  ASSERT_GE(opening.fd, 0);
  struct stat before_any_record {};
  ASSERT_EQ(fstat(opening.fd, &before_any_record), 0);
  EXPECT_EQ(before_any_record.st_mode & 07777, 0640U);
}

// The name of the temporary file of the output `out` in slot `number`.
std::string slot(int number) {
  std::ostringstream name;
  name << ".out.mkload-" << std::setfill('0') << std::setw(6) << number;
  return name.str();
}

// A file that another run holds while it is at work: its own temporary file,
// locked against clean-ups, or a stray file that its clean-up is removing.
class HeldFile {
 public:
  enum class By : std::uint8_t { writer, clean_up };
  HeldFile(const std::string& path, By by) {
    write_file(path, "held");
    fd_ = open(path.c_str(), by == By::writer ? O_WRONLY : O_RDONLY);
    if (by == By::writer) {
      struct flock lock {};
      lock.l_type = F_WRLCK;
      held_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &lock) == 0;
    } else {
      held_ = fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
  }
  ~HeldFile() { close(fd_); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// Stray temporary files of this output that no live run holds go after a
// commit; a live run's, another output's and other names stay.
TEST_P(Output, ACommitRemovesTheStrayTemporaryFilesOfItsOutput) {
  OutputFolder folder;
  for (const std::string& name :
       {slot(0), slot(4), std::string(".out.mkload-Stray1"), std::string(".out.mkload-short"),
        std::string(".out.mkload-toolong"), std::string(".other.mkload-000002"),
        std::string(".out.tmp-000002")}) {
    write_file(folder.at(name), "stray");
  }
  const HeldFile live(folder.at(slot(1)), HeldFile::By::writer);
  ASSERT_TRUE(live.held());
  std::vector<std::string> expected = {".other.mkload-000002", slot(1),
                                       ".out.mkload-short",    ".out.mkload-toolong",
                                       ".out.tmp-000002",      "out"};
  if (geteuid() == 0) {
    // Another user's stray file is theirs to clean up.
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    write_file(folder.at(slot(3)), "stray");
    ASSERT_EQ(chown(folder.at(slot(3)).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    expected.push_back(slot(3));
  }
  std::sort(expected.begin(), expected.end());
  ASSERT_TRUE(write_to(open_out(folder.at("out")), records));
  EXPECT_EQ(mkload::commit_outputs().failure, mkload::CommitFailure::none);
  EXPECT_EQ(folder.read(), records);
  EXPECT_EQ(folder.names(), expected);
}

// A temporary file takes the first free one of 16 slots, and a run looks for
// stray files in those slots alone, unless it may find more: where it found
// every slot taken (it took a random name), or a slot held a stray file, it
// lists the folder. A stray file with a random name stays until then.
TEST_P(Output, StrayFilesAreLookedForInTheSlotsAndBeyondWhereThereMayBeMore) {
  constexpr int slots = 16;
  std::vector<std::string> every_slot;
  every_slot.reserve(slots);
  for (int number = 0; number < slots; ++number) {
    every_slot.push_back(slot(number));
  }
  const std::string random_stray = ".out.mkload-Stray1";
  const std::string beyond_slots;  // a random name, none of the slots
  const struct {
    const char* what;
    std::vector<std::string> strays;
    std::vector<std::string> live;      // held by a run that writes them
    std::vector<std::string> cleaning;  // held by a run that removes them
    std::string taken;                  // by this run's temporary file
    std::vector<std::string> left;      // besides the output
  } cases[] = {
      {"nothing beside the output", {}, {}, {}, slot(0), {}},
      {"a live run in slot 0: the next slot, and the live file stays",
       {},
       {slot(0)},
       {},
       slot(1),
       {slot(0)}},
      {"strays in slots 0 and 3, slot 1 free", {slot(0), slot(3)}, {}, {}, slot(1), {}},
      {"every slot held by a live run: the run still commits, and leaves nothing of its own",
       {},
       every_slot,
       {},
       beyond_slots,
       every_slot},
      {"every slot live and a stray with a random name: found by the listing",
       {random_stray},
       every_slot,
       {},
       beyond_slots,
       every_slot},
      {"a stray in a slot and one with a random name: both",
       {slot(5), random_stray},
       {},
       {},
       slot(0),
       {}},
      {"a stray with a random name alone: nothing says there may be more",
       {random_stray},
       {},
       {},
       slot(0),
       {random_stray}},
      {"a stray that another run's clean-up holds is left to it",
       {},
       {},
       {slot(2)},
       slot(0),
       {slot(2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OutputFolder folder;
    for (const std::string& name : c.strays) {
      write_file(folder.at(name), "stray");
    }
    std::vector<std::unique_ptr<HeldFile>> held;
    for (const std::string& name : c.live) {
      held.push_back(std::make_unique<HeldFile>(folder.at(name), HeldFile::By::writer));
    }
    for (const std::string& name : c.cleaning) {
      held.push_back(std::make_unique<HeldFile>(folder.at(name), HeldFile::By::clean_up));
    }
    for (const auto& file : held) {
      ASSERT_TRUE(file->held());
    }
    last_temporary.clear();
    const auto opening = open_out(folder.at("out"));
    ASSERT_TRUE(write_to(opening, records));
    const auto outcome = mkload::commit_outputs();
    EXPECT_EQ(outcome.failure, mkload::CommitFailure::none) << std::strerror(outcome.error);
    if (c.taken == beyond_slots) {
      EXPECT_EQ(last_temporary.rfind(".out.mkload-", 0), 0U) << last_temporary;
      EXPECT_EQ(last_temporary.size(), slot(0).size()) << last_temporary;
      EXPECT_EQ(std::count(every_slot.begin(), every_slot.end(), last_temporary), 0)
          << last_temporary;
    } else {
      EXPECT_EQ(last_temporary, c.taken);
    }
    EXPECT_EQ(folder.read(), records);
    std::vector<std::string> expected = c.left;
    expected.emplace_back("out");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.names(), expected);
  }
}

// More runs at once on one output than there are slots, each holding its
// temporary file: where the files are named from the start, the first 16
// take the slots in turn, the rest random names. Two are killed; the others
// commit together, each succeeds, and no file but the output stays, the
// killed runs' included.
TEST_P(Output, MoreRunsAtOnceThanSlots) {
  constexpr int runs = 24;
  const int killed[] = {3, 20};
  OutputFolder folder;
  int ready[2];
  int release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  std::vector<pid_t> children;
  for (int run = 0; run < runs; ++run) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(release[1]);
      const std::string mine = "records of run " + std::to_string(run) + "\n";
      bool done = write_to(open_out(folder.at("out")), mine);
      const char said = done ? 'y' : 'n';
      done = write(ready[1], &said, 1) == 1 && done;
      char go = 0;
      (void)read(release[0], &go, 1);  // the end of the pipe: all go at once
      done = done && mkload::commit_outputs().failure == mkload::CommitFailure::none;
      _exit(done ? 0 : 1);
    }
    children.push_back(child);
    // One after the other, so that each finds the names of those before it taken.
    char said = 0;
    ASSERT_EQ(read(ready[0], &said, 1), 1);
    ASSERT_EQ(said, 'y') << run;
  }
  close(release[0]);
  std::vector<std::string> temporaries = folder.names();
  temporaries.erase(std::remove(temporaries.begin(), temporaries.end(), "out"), temporaries.end());
  if (GetParam()) {
    // Named from the start: every slot, then random names.
    EXPECT_EQ(temporaries.size(), static_cast<std::size_t>(runs));
    for (int number = 0; number < 16; ++number) {
      const auto found = std::find(temporaries.begin(), temporaries.end(), slot(number));
      ASSERT_NE(found, temporaries.end()) << slot(number);
      temporaries.erase(found);
    }
    for (const std::string& random : temporaries) {
      EXPECT_EQ(random.rfind(".out.mkload-", 0), 0U) << random;
      EXPECT_EQ(random.size(), slot(0).size()) << random;
    }
  } else {
    EXPECT_TRUE(temporaries.empty());  // named only at the commit
  }
  // Gone, and their locks with them, before the others commit.
  for (const int run : killed) {
    const pid_t child = children[static_cast<std::size_t>(run)];
    int status = 0;
    kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << run;
  }
  close(release[1]);
  std::vector<std::string> committed;
  for (int run = 0; run < runs; ++run) {
    if (std::find(std::begin(killed), std::end(killed), run) != std::end(killed)) {
      continue;
    }
    int status = 0;
    ASSERT_EQ(waitpid(children[static_cast<std::size_t>(run)], &status, 0),
              children[static_cast<std::size_t>(run)]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run;
    committed.push_back("records of run " + std::to_string(run) + "\n");
  }
  close(ready[0]);
  close(ready[1]);
  EXPECT_NE(std::find(committed.begin(), committed.end(), folder.read()), committed.end())
      << folder.read();
  EXPECT_EQ(folder.names(), std::vector<std::string>{"out"});
}

// Names of 240 to 255 bytes: NAME is shortened in the temporary file's name,
// which must still fit, and the clean-up matches the shortened NAME, in the
// slots and in the listing alike.
TEST_P(Output, LongOutputNamesGetShortenedTemporaryNames) {
  for (const std::size_t length : {240U, 241U, 250U, 255U}) {
    SCOPED_TRACE(length);
    OutputFolder folder;
    const std::string name(length, 'n');
    const std::string shortened = "." + std::string(240, 'n') + ".mkload-";
    write_file(folder.at(shortened + "000000"), "stray");
    write_file(folder.at(shortened + "Stray1"), "stray");
    ASSERT_TRUE(write_to(open_out(folder.at(name)), records));
    EXPECT_EQ(mkload::commit_outputs().failure, mkload::CommitFailure::none);
    EXPECT_EQ(folder.read(name), records);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{name, "out"}));
  }
}

// A signal that ends the process leaves the old output before the commit,
// and the new one after it: once the commit has begun to rename, a signal
// waits for the end of the run, which then ends as it would have.
TEST_P(Output, ASignalLeavesTheOutputOfTheLastCommit) {
  const struct {
    bool committed;
    std::string left;
    int status;  // 128 + the signal for a run it ended
  } cases[] = {{false, "old", 128 + SIGTERM}, {true, records, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.committed ? "after the commit" : "before the commit");
    OutputFolder folder;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      mkload::handle_termination_signals();
      const bool written =
          write_to(open_out(folder.at("out")), records) &&
          (!c.committed || mkload::commit_outputs().failure == mkload::CommitFailure::none);
      if (written && raise(SIGTERM) == 0) {
        _exit(0);
      }
      _exit(1);
    }
    int wait_status = 0;
    ASSERT_EQ(waitpid(child, &wait_status, 0), child);
    const int status =
        WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status) : WEXITSTATUS(wait_status);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(folder.read(), c.left);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out"});
  }
}

}  // namespace
