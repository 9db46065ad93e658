#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system/registry.h"
#include "platform/system/userfolders.h"

namespace tessaroy::installer {

// The joiner's icon in the icon theme; its picture is carried by the installer.
inline constexpr std::string_view kIconName = "example.brenvik.Tessaroy";

// The X11 class of the joiner's windows (its application name), by which task bars and docks
// match them to the shortcut that started them, as the packaged desktop entry does.
inline constexpr std::string_view kJoinerWindowClass = "Tessaroy";

// The clips' file types, as the packaged desktop entry lists them.
inline constexpr std::string_view kClipMimeTypes =
    "video/mpeg;video/x-mpeg;video/mpeg-system;video/x-mpeg-system;video/x-mpeg2;audio/mpeg;"
    "audio/x-mp2;audio/x-mp3;audio/mp3;video/x-cdxa;";

// The folder part of a path: everything up to and including its last "/".
std::string folderPart(const std::string& path);

// Where desktops look for the user's own icons: the joiner's icon in the hicolor theme under
// $XDG_DATA_HOME/icons.
std::string iconFile(const UserFolders& folders);

using MakeLinkFunction = std::function<void(const std::string& target, const std::string& name,
                                            const std::string& description)>;

// makeicon: the desktop's "Tessaroy.lnk" and "Readme.lnk" and the Start menu's "Tessaroy.lnk",
// then the program group's "Uninstall.lnk", "Readme.lnk" and "Tessaroy.lnk" through
// `makeLink` (target, name under the Programs folder, description), in that order, each
// written as its Desktop Entry file; the desktop's two are trusted launchers. The joiner's
// entries take files (%F), and the Start menu's offers itself for the clips' types. `icon`, when
// given, is the joiner's icon picture (SVG), put where the entries find it. The files are
// written with the rights of the user they belong to, and not at all when root cannot take
// those rights. Nothing is reported: a shortcut that could not be written is missing.
void makeShortcuts(const std::string& installDir, const UserFolders& folders,
                   const MakeLinkFunction& makeLink, std::optional<std::string_view> icon);

// The install folder that the user's shortcuts start where that is another installation than
// the one in `installDir` (the user's own, before one for all users, or the other way round):
// its shortcuts have the same names, so makeShortcuts replaces them. Empty when there are none.
std::string folderOfReplacedShortcuts(const std::string& installDir, const UserFolders& folders);

// MakeLink: a program-group shortcut under HKCU's "Programs" shell folder. Its entry is named
// after the group and itself ("Tessaroy Readme"); the group's entry of the program of the
// same name keeps that name and stays out of menus.
void makeProgramGroupLink(const Registry& registry, const std::string& target,
                          const std::string& name, const std::string& description);

}  // namespace tessaroy::installer
