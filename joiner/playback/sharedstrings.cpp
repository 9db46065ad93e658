#include "joiner/playback/sharedstrings.h"

namespace tessaroy {

std::string PlayTarget;
std::string JoinedTarget;
bool SeekDragging = false;

}  // namespace tessaroy
