#include "platform/DiskSpace.h"

#include "tests/support/SmallDisk.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// A tmpfs of a known size: its total is that size, a file written takes from its free bytes,
// and a folder not made yet (or a file in it) is told by the disk it will be made on.
TEST(DiskSpaceTest, TheFiguresOfADiskOfKnownSize) {
  testsupport::TTempDir dir;
  testsupport::TSmallDisk disk(dir.file("disk"), std::size_t{1024} * 1024);
  if (!disk.mounted()) {
    GTEST_SKIP() << disk.error();
  }
  const auto space = platform::createStatvfsDiskSpace();
  const platform::TDiskSpaceResult empty = space->spaceOf(disk.folder());
  ASSERT_TRUE(empty) << empty.message();
  EXPECT_EQ(empty.Space.TotalBytes, 1024u * 1024u);
  EXPECT_EQ(empty.Space.FreeBytes, 1024u * 1024u);

  testsupport::writeFile(disk.folder() + "/log.kvlog", std::string(std::size_t{256} * 1024, 'x'));
  const platform::TDiskSpaceResult used = space->spaceOf(disk.folder() + "/");
  ASSERT_TRUE(used);
  EXPECT_EQ(used.Space.FreeBytes, 768u * 1024u);

  const platform::TDiskSpaceResult later = space->spaceOf(disk.folder() + "/received/x.kvsms");
  ASSERT_TRUE(later) << "a folder made at the first file counts on its disk";
  EXPECT_EQ(later.Space.Device, used.Space.Device);
  EXPECT_EQ(later.Space.TotalBytes, used.Space.TotalBytes);

  const platform::TDiskSpaceResult outside = space->spaceOf(dir.path());
  ASSERT_TRUE(outside);
  EXPECT_NE(outside.Space.Device, used.Space.Device) << "another file system";
}

TEST(DiskSpaceTest, PathsOnOneDiskShareTheirDeviceAndAFailureCarriesErrno) {
  testsupport::TTempDir dir;
  const auto space = platform::createStatvfsDiskSpace();
  testsupport::writeFile(dir.file("file"), "x");
  const platform::TDiskSpaceResult folder = space->spaceOf(dir.path());
  const platform::TDiskSpaceResult missing = space->spaceOf(dir.file("missing/deeper/"));
  ASSERT_TRUE(folder);
  ASSERT_TRUE(missing);
  EXPECT_EQ(folder.Space.Device, missing.Space.Device);
  EXPECT_GT(folder.Space.TotalBytes, 0u);
  EXPECT_LE(folder.Space.FreeBytes, folder.Space.TotalBytes);

  // A file used as a folder is no folder still to be made: nothing is guessed.
  const platform::TDiskSpaceResult below = space->spaceOf(dir.file("file/x"));
  EXPECT_FALSE(below);
  EXPECT_EQ(below.error, ENOTDIR);
}

} // namespace
