#pragma once

#include <QString>

namespace mivra {

// The modes of what the application keeps for the user: its folders and the files in them are for the user alone
// (the index and the log hold the text of the user's files, which may be private to them).
inline constexpr unsigned kOwnerOnlyFolderMode = 0700;
inline constexpr unsigned kOwnerOnlyFileMode = 0600;

// Takes the group's and the others' access away from `path` (a file or a folder; a link is left as it is, and so is
// what another user owns). A missing path is no error. Returns false when the mode could not be changed.
bool restrictToOwner(const QString& path);

// Creates an empty file at `path` for the user alone when there is none, so that whoever creates it later with a
// wider default mode (SQLite's 0644) opens this one instead. Returns false when it could not be made.
bool createOwnerOnlyFile(const QString& path);

// restrictToOwner for `folder` and everything under it, without following links.
void restrictTreeToOwner(const QString& folder);

}  // namespace mivra
