#pragma once

#include <string>

#include "joiner/cli/jsonwriter.h"
#include "platform/mpeg/clipdescription.h"

namespace tessaroy::joiner {

// One clip of `tessaroy-join --check --json` as a JSON object: its path as given, size,
// duration in seconds, container, streams with their parameters, tags, the one-line
// description of --check and the differences from `first` (nothing when it is the first
// clip or none could be read). A clip that could not be read has its path and an error.
void writeClipJson(JsonWriter& json, const std::string& path, const ClipDescription& clip,
                   const ClipDescription* first);

}  // namespace tessaroy::joiner
