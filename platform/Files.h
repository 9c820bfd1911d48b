#pragma once

#include "platform/SystemResult.h"

#include <string>
#include <string_view>
#include <vector>

// The file system as the logic above sees it. Nothing here throws; failures carry errno.
namespace platform {

// Backslashes of Windows-style option values become "/".
std::string nativePath(std::string_view aPath);

bool fileExists(const std::string& aPath);
bool directoryExists(const std::string& aPath);
// Creates the directory and its missing parents.
TFileResult forceDirectories(const std::string& aPath);
// The directory part of a path ("" when there is none).
std::string extractFileDir(const std::string& aPath);

// Appends aData in one write while holding an exclusive lock on the file, so that a second
// writer (another process appending the same file) fails instead of interleaving. Data that
// could be written only in part (a full disk) is cut off again: the file keeps whole records.
TFileResult appendToFileExclusive(const std::string& aPath, std::string_view aData);
// Writes a whole file, replacing one that exists.
TFileResult writeWholeFile(const std::string& aPath, std::string_view aData);
// Replaces a whole file at once: aData goes to "<aPath>.new", which is then renamed over
// aPath, so that a reader or a crash finds either the old or the new content.
TFileResult replaceFile(const std::string& aPath, std::string_view aData);
// Creates a new file with aData; fails with EEXIST when the name is taken (atomically). The
// data go to a temporary file in the same folder first, which gets the name only once it is
// complete: a failure (a full disk) leaves no file behind, neither empty nor cut.
TFileResult createNewFile(const std::string& aPath, std::string_view aData);
TFileResult readWholeFile(const std::string& aPath, std::string& aData);
// Renames; fails with EEXIST when the new name exists already.
TFileResult renameFile(const std::string& aOldName, const std::string& aNewName);
// Removes a file; one that does not exist counts as removed.
TFileResult removeFile(const std::string& aPath);
// Which file a path names: its device and inode. Two identities are equal when the path
// names the same file (a file deleted and made anew, or replaced by a rename, is another).
struct TFileIdentity {
  unsigned long long Device = 0;
  unsigned long long Inode = 0;
  bool operator==(const TFileIdentity&) const = default;
};
// The identity of the file aPath names now; fails with ENOENT when it names none.
TFileResult fileIdentity(const std::string& aPath, TFileIdentity& aIdentity);

// The size in bytes of the file aPath names.
TFileResult fileSize(const std::string& aPath, unsigned long long& aSize);
// Whether users other than the file's owner and the members of its group may read the file
// aPath names (its mode's read permission for others, as "chmod o-r" takes away).
TFileResult isReadableByOthers(const std::string& aPath, bool& aReadable);
// The names of the entries of the folder aPath, without "." and "..", in no particular order.
TFileResult listFolder(const std::string& aPath, std::vector<std::string>& aNames);
// Writes what the system holds of the file or folder aPath to the disk (fsync): a file's
// data before it is given its final name, a folder's entries after a rename in it, so that a
// power cut finds the file whole under its name or not at all.
TFileResult syncToDisk(const std::string& aPath);

// Adds the execute permission for everyone who may read the file.
TFileResult makeExecutable(const std::string& aPath);
// Creates a new directory named aPrefix followed by six random characters, readable only by
// its owner (mkdtemp), and returns its path in aPath.
TFileResult createUniqueDirectory(const std::string& aPrefix, std::string& aPath);

} // namespace platform
