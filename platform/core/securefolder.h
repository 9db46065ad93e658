#pragma once

#include <string>

#include "platform/core/posixfile.h"

namespace tessaroy {

// How the folders on the way to a path are opened.
struct FolderWalk {
    // Missing levels are made, with mode 0755.
    bool create = false;
    // Every level must be one that no other user can change: owned by this user or root, and
    // writable by nobody else unless it is sticky; the last level writable by nobody else at
    // all. Writable counts the access ACL's named users and groups as far as its mask lets
    // them write. A link is followed only where it lies in such a folder and belongs to this user
    // or root. For a program that runs as root and must not be made to write elsewhere.
    bool guarded = false;
};

// The outcome of opening a folder: an O_PATH descriptor to work relative to with the *at
// calls, or the errno of the failed step. With a guarded walk, EPERM with `changeable`
// naming the first level that another user can change.
struct OpenedFolder {
    PosixFile folder;
    int error = 0;
    std::string changeable;
};

// Opens the absolute folder `path` one level at a time from "/", so that no level is looked
// up twice and a level that is swapped meanwhile is caught where it is opened. Empty and "."
// levels are skipped; links are resolved level by level. Guarded or not, a link that another
// user planted in a sticky folder that anyone may write is not followed (EPERM, with
// `changeable` naming it), as the kernel's protected_symlinks has it.
OpenedFolder openFolder(const std::string& path, const FolderWalk& walk);

// Opens the file `path` (relative to the current folder unless it begins with "/") with
// `flags`, resolving it level by level as openFolder does, and following a link at any level,
// the last included (unless `flags` holds O_NOFOLLOW), only where it belongs to this user or
// root. Another user's link is EPERM.
// For root, which must not read or write where a user's link points: a link's owner is checked
// on the link itself, opened once, so that it cannot be swapped between the look and the use.
int openFollowingOwnLinks(const std::string& path, int flags, mode_t mode, PosixFile& file);

// Opens as open(2) does, except that root follows only root's links (openFollowingOwnLinks).
int openAsOwnLinksAllow(const std::string& path, int flags, PosixFile& file, mode_t mode = 0666);

// The first level of `path`, made or not yet, that another user could change; empty when
// there is none. Levels that do not exist yet are fine: they would be made by this user.
std::string levelOthersCanChange(const std::string& path);

// True when `a` and `b` name the same existing folder or file (device and inode), however
// they are spelt.
bool sameFileSystemObject(const std::string& a, const std::string& b);

}  // namespace tessaroy
