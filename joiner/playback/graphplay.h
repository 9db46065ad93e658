#pragma once

#include <cstdint>
#include <string>

#include "platform/core/messagebox.h"
#include "platform/media/mediagraph.h"

namespace tessaroy::joiner {

// Playback of one media file at a time. Every failure is shown in a numbered error box;
// nothing is returned to the caller.

// Where graphs come from and where the error boxes go; set once at start-up.
void SetPlaybackServices(MediaGraphFactory& factory, MessageBox& box);

void PlayFile(const std::string& name, VideoOwner& panel);
void StopAndRewind();
void SeekToPercent(std::int32_t percent);
std::int32_t GetPositionPercent();
void SetVolume(std::int32_t volume);
std::int32_t GetVolume();
void ReleaseGraph();
void ShowPlaybackError(const std::string& text);

// The graph that plays now, or null.
MediaGraph* CurrentGraph();

// The arithmetic of the percentages, in extended precision with truncation toward zero.
MediaTime PercentToTime(MediaTime duration, std::int32_t percent);
std::int32_t TimeToPercent(MediaTime position, MediaTime duration);

}  // namespace tessaroy::joiner
