#include "platform.h"

#include <gtest/gtest.h>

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

TEST(SameFile, OnlyOneRegularFileOnOneDevice) {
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

}  // namespace
