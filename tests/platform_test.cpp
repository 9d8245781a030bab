#include "platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "process.h"

using mkload::FileInfo;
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

TEST(ChangedBetween, SizeOrModificationTime) {
  FileInfo before = regular_file(1, 5);
  before.size = 100;
  before.modified_seconds = 1000;
  before.modified_fraction = 500;
  FileInfo same = before;
  same.remaining = 0;  // read to its end: not a change of the file
  FileInfo grown = before;
  grown.size = 101;
  FileInfo touched = before;
  touched.modified_fraction = 501;
  FileInfo rewritten = before;
  rewritten.modified_seconds = 1001;
  EXPECT_FALSE(mkload::changed_between(before, same));
  EXPECT_TRUE(mkload::changed_between(before, grown));
  EXPECT_TRUE(mkload::changed_between(before, touched));
  EXPECT_TRUE(mkload::changed_between(before, rewritten));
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
    return found;
  }
  std::string out() const { return read_file((path / "out").string()); }
};

const std::string records = "S9030000FC\n";

// Each case with a file system that makes files without a name, and with
// one that does not, where the records go to a named temporary file that
// must go as surely.
class Output : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { mkload::testing::refuse_unnamed_temporary_files(GetParam()); }
  void TearDown() override { mkload::testing::refuse_unnamed_temporary_files(false); }
};

INSTANTIATE_TEST_SUITE_P(TemporaryFiles, Output, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Named" : "Unnamed";
                         });

mkload::OutputOpening open_out(const OutputFolder& folder) {
  return mkload::open_output((folder.path / "out").c_str(), {}, "removal failed");
}

TEST_P(Output, CommitGivesTheRecordsTheName) {
  OutputFolder folder;
  const auto opening = open_out(folder);
  ASSERT_GE(opening.fd, 0);
  ASSERT_TRUE(mkload::write_all(opening.fd, records.data(), records.size()));
  EXPECT_EQ(folder.out(), "old");  // nothing of it shows before the commit
  EXPECT_EQ(mkload::commit_output(), 0);
  EXPECT_EQ(folder.out(), records);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"out"});
}

TEST_P(Output, DiscardLeavesTheOldOutput) {
  OutputFolder folder;
  const auto opening = open_out(folder);
  ASSERT_GE(opening.fd, 0);
  ASSERT_TRUE(mkload::write_all(opening.fd, records.data(), records.size()));
  EXPECT_EQ(mkload::discard_output(), 0);
  EXPECT_EQ(folder.out(), "old");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"out"});
}

TEST_P(Output, AFailedCloseOrRenameFailsTheCommitAndKeepsTheOldOutput) {
  using mkload::testing::CommitStep;
  const struct {
    CommitStep step;
    int error;
  } cases[] = {{CommitStep::close, EIO}, {CommitStep::close, ENOSPC}, {CommitStep::rename, EXDEV}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    OutputFolder folder;
    const auto opening = open_out(folder);
    ASSERT_GE(opening.fd, 0);
    ASSERT_TRUE(mkload::write_all(opening.fd, records.data(), records.size()));
    mkload::testing::fail_next_commit(c.step, c.error);
    EXPECT_EQ(mkload::commit_output(), c.error);
    EXPECT_EQ(folder.out(), "old");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out"});
  }
}

TEST_P(Output, RefusesAnOutputThatIsAnInput) {
  OutputFolder folder;
  const auto input = mkload::file_info((folder.path / "out").c_str());
  ASSERT_TRUE(input);
  const auto opening =
      mkload::open_output((folder.path / "out").c_str(), {FileInfo{}, *input}, "removal failed");
  EXPECT_LT(opening.fd, 0);
  EXPECT_EQ(opening.same_as_input, std::optional<std::size_t>(1));
  EXPECT_EQ(folder.out(), "old");
}

// A signal that ends the process leaves the old output before the commit,
// and the new one after it: once committed, nothing of the clean-up stays
// armed.
TEST_P(Output, ASignalLeavesTheOutputOfTheLastCommit) {
  const struct {
    bool committed;
    std::string left;
  } cases[] = {{false, "old"}, {true, records}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.committed ? "after the commit" : "before the commit");
    OutputFolder folder;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      mkload::handle_termination_signals();
      const auto opening = open_out(folder);
      const bool written = opening.fd >= 0 &&
                           mkload::write_all(opening.fd, records.data(), records.size()) &&
                           (!c.committed || mkload::commit_output() == 0);
      if (written) {
        raise(SIGTERM);
      }
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(folder.out(), c.left);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out"});
  }
}

}  // namespace
