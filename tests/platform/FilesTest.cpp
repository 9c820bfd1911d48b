#include "platform/Files.h"

#include "tests/support/SmallDisk.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace {

using testsupport::listDirectory;
using testsupport::readFile;

// On a disk too small for the data: an append leaves the file as it was (no cut record), a
// new file is not left behind at all (neither empty nor cut), and the space is free again.
TEST(FilesTest, WritesThatDoNotFitLeaveNoCutOrEmptyFile) {
  testsupport::TTempDir dir;
  testsupport::TSmallDisk disk(dir.file("disk"), std::size_t{64} * 1024);
  if (!disk.mounted()) {
    GTEST_SKIP() << disk.error();
  }
  const std::string log = disk.folder() + "/a.kvlog";
  ASSERT_TRUE(platform::appendToFileExclusive(log, "first record\r\n"));
  const std::string big(std::size_t{256} * 1024, 'x');
  const platform::TFileResult appended = platform::appendToFileExclusive(log, big);
  EXPECT_FALSE(appended);
  EXPECT_EQ(appended.error, ENOSPC);
  EXPECT_EQ(readFile(log), "first record\r\n");

  const platform::TFileResult created = platform::createNewFile(disk.folder() + "/b.kvsms", big);
  EXPECT_FALSE(created);
  EXPECT_EQ(listDirectory(disk.folder()), (std::vector<std::string>{"a.kvlog"}));

  const platform::TFileResult replaced = platform::replaceFile(log, big);
  EXPECT_FALSE(replaced);
  EXPECT_EQ(readFile(log), "first record\r\n");
  EXPECT_EQ(listDirectory(disk.folder()), (std::vector<std::string>{"a.kvlog"}));

  ASSERT_TRUE(platform::createNewFile(disk.folder() + "/c.kvsms", "small"));
  EXPECT_EQ(readFile(disk.folder() + "/c.kvsms"), "small");
  EXPECT_EQ(platform::createNewFile(disk.folder() + "/c.kvsms", "again").error, EEXIST);
  EXPECT_EQ(readFile(disk.folder() + "/c.kvsms"), "small");
  EXPECT_EQ(listDirectory(disk.folder()), (std::vector<std::string>{"a.kvlog", "c.kvsms"}));
}

// A path names the same file until the file is deleted or replaced by another.
TEST(FilesTest, AFileIdentityTellsWhetherAPathStillNamesTheSameFile) {
  testsupport::TTempDir dir;
  const std::string path = dir.file("parlino.fdb");
  testsupport::writeFile(path, "database");
  platform::TFileIdentity first, again;
  ASSERT_TRUE(platform::fileIdentity(path, first));
  ASSERT_TRUE(platform::fileIdentity(path, again));
  EXPECT_EQ(first, again);
  testsupport::writeFile(dir.file("other"), "another");
  ASSERT_TRUE(platform::renameFile(dir.file("other"), dir.file("other2")));
  ASSERT_EQ(std::rename(dir.file("other2").c_str(), path.c_str()), 0);
  ASSERT_TRUE(platform::fileIdentity(path, again));
  EXPECT_NE(first, again) << "replaced";
  ASSERT_TRUE(platform::removeFile(path));
  const platform::TFileResult gone = platform::fileIdentity(path, again);
  EXPECT_FALSE(gone);
  EXPECT_EQ(gone.error, ENOENT);
}

// A folder's names, a file's size and the writing to the disk, each with the errno of a path
// that names nothing.
TEST(FilesTest, ListsAFolderTellsAFilesSizeAndWritesToTheDisk) {
  testsupport::TTempDir dir;
  testsupport::writeFile(dir.file("a.fbk"), "12345");
  testsupport::writeFile(dir.file(".hidden"), "");
  ASSERT_TRUE(platform::forceDirectories(dir.file("sub")));
  std::vector<std::string> names{"left over"};
  ASSERT_TRUE(platform::listFolder(dir.path(), names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a.fbk", "sub"}));
  unsigned long long size = 0;
  ASSERT_TRUE(platform::fileSize(dir.file("a.fbk"), size));
  EXPECT_EQ(size, 5u);
  EXPECT_TRUE(platform::syncToDisk(dir.file("a.fbk")));
  EXPECT_TRUE(platform::syncToDisk(dir.path()));

  const std::string nothing = dir.file("nothing");
  EXPECT_EQ(platform::listFolder(nothing, names).error, ENOENT);
  EXPECT_EQ(platform::listFolder(dir.file("a.fbk"), names).error, ENOTDIR);
  EXPECT_EQ(platform::fileSize(nothing, size).error, ENOENT);
  EXPECT_EQ(platform::syncToDisk(nothing).error, ENOENT);
}

// Only the read permission of others counts: the owner's and the group's do not, nor the
// other permissions of others.
TEST(FilesTest, TellsWhetherOthersThanTheOwnerAndTheGroupMayReadAFile) {
  testsupport::TTempDir dir;
  const std::string path = dir.file("parlino.reg");
  testsupport::writeFile(path, "");
  const struct {
    mode_t Mode;
    bool Readable;
  } cases[] = {{0644, true}, {0604, true}, {0640, false}, {0600, false}, {0003, false}};
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod(path.c_str(), c.Mode), 0);
    bool readable = !c.Readable;
    ASSERT_TRUE(platform::isReadableByOthers(path, readable));
    EXPECT_EQ(readable, c.Readable) << std::oct << c.Mode;
  }
  bool readable = false;
  EXPECT_EQ(platform::isReadableByOthers(dir.file("nothing"), readable).error, ENOENT);
}

} // namespace
