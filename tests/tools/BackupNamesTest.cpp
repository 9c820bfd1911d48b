// The names of parlino-backup's files, and which of them --keep deletes.
#include "tools/backup/BackupNames.h"

#include <gtest/gtest.h>

namespace {

// The stamp keeps whole seconds only, so 999 milliseconds vanish, and it pads the year to four
// digits. Sequence 1 adds nothing to the name, while 2 and above add "-N". Parsing must give back
// the same stamp and sequence.
TEST(BackupNamesTest, NamesCarryTheUtcTimeOfTheStartAndReadBack) {
  struct TCase {
    TDateTimeParts Utc;
    int Sequence;
    const char* Name;
  };
  const TCase cases[] = {
      {{2026, 12, 13, 22, 5, 12, 999}, 1, "parlino-2026-12-13T220512Z.fbk"},
      {{2026, 12, 13, 22, 5, 12, 0}, 2, "parlino-2026-12-13T220512Z-2.fbk"},
      {{2027, 1, 2, 3, 4, 5, 0}, 10, "parlino-2027-01-02T030405Z-10.fbk"},
      {{999, 1, 1, 0, 0, 0, 0}, 1, "parlino-0999-01-01T000000Z.fbk"},
  };
  for (const TCase& c : cases) {
    const std::string stamp = backupStamp(c.Utc);
    EXPECT_EQ(backupFileName(stamp, c.Sequence), c.Name);
    const std::optional<TBackupName> read = parseBackupName(c.Name);
    ASSERT_TRUE(read) << c.Name;
    EXPECT_EQ(read->Stamp, stamp) << c.Name;
    EXPECT_EQ(read->Sequence, c.Sequence) << c.Name;
  }
  // Temporary names carry the given number and end in ".part", which parseBackupName refuses, so
  // an unfinished file never counts as a backup.
  EXPECT_EQ(temporaryBackupName("2026-12-13T220512Z", 4711),
            "parlino-2026-12-13T220512Z.4711.part");
}

// The reading is strict: "-1", "-0", leading zeros and a sequence too large are refused, so each
// backup has exactly one spelling, and letter case counts everywhere.
TEST(BackupNamesTest, OnlyTheToolsOwnCompleteNamesAreBackups) {
  const std::pair<const char*, bool> cases[] = {
      {"parlino-2026-12-13T220512Z.fbk", true},
      {"parlino-2026-12-13T220512Z-2.fbk", true},
      {"parlino-2026-12-13T220512Z-123.fbk", true},
      {"parlino-2026-12-13T220512Z.4711.part", false}, // still being written
      {"parlino-2026-12-13T220512Z.fbk.part", false},
      {"parlino-2026-12-13T220512Z-1.fbk", false}, // the first of a second has no sequence
      {"parlino-2026-12-13T220512Z-0.fbk", false},
      {"parlino-2026-12-13T220512Z-02.fbk", false},
      {"parlino-2026-12-13T220512Z--2.fbk", false},
      {"parlino-2026-12-13T220512Z-.fbk", false},
      {"parlino-2026-12-13T220512Z-2-3.fbk", false},
      {"parlino-2026-12-13T220512Z-99999999999.fbk", false},
      {"parlino-2026-12-13T220512.fbk", false},
      {"parlino-2026-12-13T2205Z.fbk", false},
      {"parlino-2026-12-13t220512Z.fbk", false},
      {"parlino-2026-12-1xT220512Z.fbk", false},
      {"parlino-2026-12-13T220512Z.FBK", false},
      {"Parlino-2026-12-13T220512Z.fbk", false},
      {"xparlino-2026-12-13T220512Z.fbk", false},
      {"parlino-manual.fbk", false},
      {"parlino.fdb", false},
      {"", false},
  };
  for (const auto& [name, isBackup] : cases) {
    EXPECT_EQ(parseBackupName(name).has_value(), isBackup) << name;
  }
}

// Of the nine names five are backups; the rest are never candidates. --keep N deletes all but the
// newest N, oldest first, so --keep 1 lists four, --keep 4 one, and --keep 5, the number of
// backups, none.
TEST(BackupNamesTest, KeepDeletesTheOldestOfTheToolsBackupsOnly) {
  const std::vector<std::string> folder = {
      "parlino-2026-12-13T220000Z.fbk",
      "notes.txt",
      "parlino-2026-12-11T220000Z.fbk",
      "parlino-2026-12-13T220000Z-10.fbk", // after -9: the sequence counts, not the text
      "parlino-2026-12-13T220000Z-9.fbk",
      "parlino-2026-12-14T220000Z.4711.part",
      "parlino-manual.fbk",
      "parlino-2026-12-12T220000Z.fbk",
      "parlino-2026-12-09T220000Z.fbk.part",
  };
  struct TCase {
    int Keep;
    std::vector<std::string> Deleted;
  };
  const TCase cases[] = {
      {1,
       {"parlino-2026-12-11T220000Z.fbk", "parlino-2026-12-12T220000Z.fbk",
        "parlino-2026-12-13T220000Z.fbk", "parlino-2026-12-13T220000Z-9.fbk"}},
      {2,
       {"parlino-2026-12-11T220000Z.fbk", "parlino-2026-12-12T220000Z.fbk",
        "parlino-2026-12-13T220000Z.fbk"}},
      {4, {"parlino-2026-12-11T220000Z.fbk"}},
      {5, {}},
      {100, {}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(backupsToDelete(folder, c.Keep), c.Deleted) << "--keep " << c.Keep;
  }
  // Reversed input must give the same list, so the result is ordered by the function and not taken
  // from the folder's order.
  std::vector<std::string> reversed(folder.rbegin(), folder.rend());
  EXPECT_EQ(backupsToDelete(reversed, 2), cases[1].Deleted) << "the folder's order plays no part";
  // Without any backup there is nothing to delete, even at --keep 1.
  EXPECT_TRUE(backupsToDelete({"notes.txt", "parlino-manual.fbk"}, 1).empty());
}

} // namespace
