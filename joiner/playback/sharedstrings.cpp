/*
 * Defines the playback state that the windows share; both targets start empty.
 */
#include "joiner/playback/sharedstrings.h"

namespace tessaroy::joiner {

std::string PlayTarget;
std::string JoinedTarget;
bool SeekDragging = false;

}  // namespace tessaroy::joiner
