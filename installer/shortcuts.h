#pragma once

#include <functional>
#include <string>

#include "platform/registry.h"
#include "platform/userfolders.h"

namespace tessaroy {

// The folder part of a path: everything up to and including its last "/".
std::string folderPart(const std::string& path);

using MakeLinkFunction = std::function<void(const std::string& target, const std::string& name,
                                            const std::string& description)>;

// makeicon: the desktop's "Tessaroy.lnk" and "Readme.lnk" and the Start menu's "Tessaroy.lnk",
// then the program group's "Uninstall.lnk", "Readme.lnk" and "Tessaroy.lnk" through
// `makeLink` (target, name under the Programs folder, description), in that order. The files
// are written with the rights of the user they belong to. Nothing is reported: a shortcut
// that could not be written is missing.
void makeShortcuts(const std::string& installDir, const UserFolders& folders,
                   const MakeLinkFunction& makeLink);

// MakeLink: a program-group shortcut under HKCU's "Programs" shell folder.
void makeProgramGroupLink(const Registry& registry, const std::string& target,
                          const std::string& name, const std::string& description);

}  // namespace tessaroy
