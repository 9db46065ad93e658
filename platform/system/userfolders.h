#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaroy {

// The user that files in a user's own folders must belong to.
struct FileOwner {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The folders of the user who started the program. Paths carry no trailing "/".
struct UserFolders {
    std::string home;
    std::string configHome;  // $XDG_CONFIG_HOME
    std::string dataHome;    // $XDG_DATA_HOME
    std::string desktop;     // the XDG desktop folder
    std::string startMenu;   // $XDG_DATA_HOME/applications
    std::string programs;    // the same folder: the menu has no separate program groups level
    // Set when the program runs as root on behalf of another user (sudo, pkexec): files
    // written for that user are theirs.
    std::optional<FileOwner> owner;
};

struct PasswdEntry {
    std::string home;
    gid_t gid = 0;
};

// What the folder look-up reads from the process, so tests can stand in for it.
struct UserLookup {
    std::function<std::optional<std::string>(const std::string&)> env;
    std::function<std::optional<PasswdEntry>(uid_t)> passwd;
    uid_t euid = 0;
};

// The real environment, password database and effective user.
UserLookup systemUserLookup();

// Under sudo or pkexec (SUDO_UID / PKEXEC_UID while running as root) the folders are the
// invoking user's, taken from their home and their own user-dirs.dirs, since the
// environment then belongs to the elevated process. Root on its own has the defaults of its
// home in the password database, whatever HOME and XDG_* say, since after su or doas they
// may still be a user's. Otherwise HOME and XDG_* answer.
UserFolders resolveUserFolders(const UserLookup& lookup);

UserFolders currentUserFolders();

// Creates `path` with its missing parents, each new level given to `owner` when set.
// True when the folder exists afterwards.
bool makeFolders(const std::string& path, const std::optional<FileOwner>& owner);

// While alive, the process acts with `owner`'s rights (effective ids and groups), so that
// writes into that user's folders can neither follow the user's links into places the user
// may not write nor leave files the user cannot change. Does nothing without an owner or
// when the process is not root.
class ActAsUser {
  public:
    explicit ActAsUser(const std::optional<FileOwner>& owner);
    ~ActAsUser();
    ActAsUser(const ActAsUser&) = delete;
    ActAsUser& operator=(const ActAsUser&) = delete;

    // False when root could not take on the user's rights: nothing may then be done in the
    // user's folders, since root would do it with its own.
    bool ok() const { return ok_; }

  private:
    void restoreRoot() const;

    bool ok_ = false;
    bool switched_ = false;
    gid_t egid_ = 0;
    std::vector<gid_t> groups_;
};

}  // namespace tessaroy
