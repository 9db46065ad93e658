#pragma once

#include <string>

namespace tessaroy::joiner {

// Program-wide on purpose, as in the program Tessaroy was ported from: the main window's Play
// commands set the targets, and the video window reads them and keeps its drag here.

// The file that the video window's play command plays.
extern std::string PlayTarget;
// The output name that the main window's "Play" command last handed over.
extern std::string JoinedTarget;
// True while the user drags the video window's position slider with the left button.
extern bool SeekDragging;

}  // namespace tessaroy::joiner
