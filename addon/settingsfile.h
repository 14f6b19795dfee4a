#pragma once
// Where the light add-on's settings file is and how it is read: only a
// regular file of the right user, never blocking, at most its first bytes.

#include <sys/types.h>

#include <string>

// No user: no file is read for it.
constexpr uid_t kNoOwner = static_cast<uid_t>(-1);

// The settings file: $HOME followed by
// "/.kodi/userdata/addon_data/script.xbmc.lumacast/settings.xml", or
// "/storage/lumacast-aml.xml" when HOME is not set.
std::string SettingsFilePath();

// The user whose settings file is read: the owner of HOME (stat, links
// followed), kNoOwner when HOME cannot be examined, and this process's
// effective user when HOME is not set (the /storage file of a box, where
// everything belongs to root).
uid_t SettingsFileOwner();

// Reads at most the first 32000 bytes of the file at path into content, in
// one block, and returns whether it did. Only a regular file that belongs to
// owner (the file found after links are followed) is opened at all, without
// blocking, and read. A file that cannot be found or opened, or is empty,
// gives false without a message. Anything else at the path (a FIFO, a device,
// a directory, a file of another user), a file whose size cannot be found or
// whose block read fails writes "Failed reading lumacast addon settings.xml"
// (no line feed) to stderr and gives false. The file is always closed.
bool ReadSettingsFile(const std::string& path, uid_t owner, std::string& content);
