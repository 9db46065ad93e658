#pragma once

#include <optional>
#include <string>

class QWidget;

namespace tessaroy {

// The modal folder-browse dialog: opens at the desktop with nothing preselected, shows only
// folders and offers no new-folder button. The chosen folder's full path, without a trailing
// "/" except for the root; nothing when cancelled.
std::optional<std::string> browseForFolder(QWidget* owner, const std::string& desktop,
                                           const std::string& instruction);

}  // namespace tessaroy
