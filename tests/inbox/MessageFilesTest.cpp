/*
 * Tests for the helpers that file SMS as message files. messageFileBaseName builds a base name
 * from a time and a number. writeMessageFile writes content under that base plus ".kvsms", using
 * the next free numeric suffix, and can report each path it names through a callback.
 * TFiledSMSJournal maps messageFileIdentity values to file paths, persists them in a file and
 * holds at most IC_MAXFILEDSMS entries. Each test works in its own TTempDir.
 */
#include "inbox/MessageFiles.h"

#include "platform/Files.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

// The format is "YYYYMMDD HH-MM-SS_number". A value with no time part gives "20110305_+4917",
// while 00:00:01 keeps the time. Dots, slashes, backslashes and colons each become '_':
// "../etc/x\\y:z" turns into "___etc_x_y_z", which follows the separator '_'.
TEST(MessageFilesTest, NamesCarryLocalTimeAndNumber) {
  EXPECT_EQ(messageFileBaseName(TDateTime::encode(2011, 3, 5, 17, 4, 9), "4917112345"),
            "20110305 17-04-09_4917112345");
  EXPECT_EQ(messageFileBaseName(TDateTime::encodeDate(2011, 3, 5), "+4917"), "20110305_+4917");
  EXPECT_EQ(messageFileBaseName(TDateTime::encode(2011, 3, 5, 0, 0, 1), "../etc/x\\y:z"),
            "20110305 00-00-01____etc_x_y_z");
}

TEST(MessageFilesTest, TwoMessagesOfOneSecondKeepBothFiles) {
  TTempDir dir;
  const std::string folder = dir.file("received");
  std::string path, error;
  for (const char* content : {"first", "second", "third"}) {
    // path is overwritten on each call, so after the loop it holds the third file.
    ASSERT_TRUE(writeMessageFile(folder, "20110305 17-04-09_4917", content, path, error)) << error;
  }
  // The first file takes the bare name, the second "_2" and the third "_3"; earlier files are
  // never overwritten.
  EXPECT_EQ(listDirectory(folder), (std::vector<std::string>{"20110305 17-04-09_4917.kvsms",
                                                             "20110305 17-04-09_4917_2.kvsms",
                                                             "20110305 17-04-09_4917_3.kvsms"}));
  EXPECT_EQ(readFile(folder + "/20110305 17-04-09_4917.kvsms"), "first");
  EXPECT_EQ(path, folder + "/20110305 17-04-09_4917_3.kvsms");
}

TEST(MessageFilesTest, AnUnwritableFolderIsReported) {
  TTempDir dir;
  // A plain file stands where the parent folder would have to be, so creating "blocked/sent"
  // cannot succeed.
  writeFile(dir.file("blocked"), "a file where the folder should be");
  std::string path, error;
  EXPECT_FALSE(writeMessageFile(dir.file("blocked/sent"), "x", "data", path, error));
  EXPECT_FALSE(error.empty());
}

// Many files of one number in one second: each is named once, with the next free suffix,
// also after files of an earlier run took the first names.
TEST(MessageFilesTest, EachFileOfOneSecondIsNamedOnceWithTheNextFreeName) {
  TTempDir dir;
  const std::string folder = dir.file("sent");
  ASSERT_TRUE(platform::forceDirectories(folder));
  // Files from an earlier run already hold the bare name and "_2", so file i is expected at suffix
  // i + 3.
  writeFile(folder + "/20260506 07-08-09_4917.kvsms", "earlier run");
  writeFile(folder + "/20260506 07-08-09_4917_2.kvsms", "earlier run");
  std::vector<std::string> named;
  std::string path, error;
  for (int i = 0; i < 50; ++i) {
    const std::size_t before = named.size();
    ASSERT_TRUE(writeMessageFile(folder, "20260506 07-08-09_4917", std::to_string(i), path, error,
                                 [&](const std::string& aPath) { named.push_back(aPath); }))
        << error;
    // The callback must fire exactly once per write, so the writer picks the free name without
    // first naming the taken ones.
    EXPECT_EQ(named.size(), before + 1) << "one name tried for file " << i;
    EXPECT_EQ(path, folder + "/20260506 07-08-09_4917_" + std::to_string(i + 3) + ".kvsms");
    EXPECT_EQ(readFile(path), std::to_string(i));
  }
  EXPECT_EQ(readFile(folder + "/20260506 07-08-09_4917.kvsms"), "earlier run");
  // 52 is the 2 earlier files plus the 50 new ones.
  EXPECT_EQ(listDirectory(folder).size(), 52u);
}

// The journal of filed SMS survives the program; the oldest entries go beyond its limit.
TEST(MessageFilesTest, TheJournalOfFiledSMSIsReadBackAfterARestart) {
  TTempDir dir;
  const std::string file = dir.file("Parlino.filedsms");
  {
    TFiledSMSJournal journal;
    journal.setFileName(file);
    // Noting PDU-A again replaces its path, and forget removes PDU-B, so one entry remains.
    journal.note(messageFileIdentity("PDU-A"), "/x/a.kvsms");
    journal.note(messageFileIdentity("PDU-B"), "/x/b.kvsms");
    journal.note(messageFileIdentity("PDU-A"), "/x/a_2.kvsms");
    journal.forget(messageFileIdentity("PDU-B"));
  }
  TFiledSMSJournal journal;
  journal.setFileName(file);
  EXPECT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal.pathOf(messageFileIdentity("PDU-A")), "/x/a_2.kvsms");
  EXPECT_EQ(journal.pathOf(messageFileIdentity("PDU-B")), "");
  EXPECT_NE(messageFileIdentity("PDU-A"), messageFileIdentity("PDU-B"));

  // Noting five times the limit keeps the size at IC_MAXFILEDSMS and drops the oldest entry first.
  for (std::size_t i = 0; i < TFiledSMSJournal::IC_MAXFILEDSMS * 5; ++i) {
    journal.note(messageFileIdentity("P" + std::to_string(i)), "/x/" + std::to_string(i));
  }
  EXPECT_EQ(journal.size(), TFiledSMSJournal::IC_MAXFILEDSMS);
  EXPECT_EQ(journal.pathOf(messageFileIdentity("PDU-A")), "") << "the oldest went";
  TFiledSMSJournal reread;
  reread.setFileName(file);
  EXPECT_EQ(reread.size(), TFiledSMSJournal::IC_MAXFILEDSMS);
  // Allowing 100 bytes per kept entry shows that the file holds roughly the kept entries, not
  // every note that was made.
  EXPECT_LT(readFile(file).size(), 100u * TFiledSMSJournal::IC_MAXFILEDSMS) << "written anew";
}

} // namespace
