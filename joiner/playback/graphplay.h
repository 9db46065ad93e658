#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/messagebox.h"
#include "platform/media/mediagraph.h"

namespace tessaroy::joiner {

// Playback of one media file at a time (module graphplay). Every failure is shown in a
// numbered error box; nothing is returned to the caller. The program makes one engine when
// it wires its windows and hands it to the video window, its only caller.
//
// All on the window's thread. The error box and Play's wait for the first picture let the
// window's events run, so any routine may run while another one waits; the waiting routine
// then goes on with whatever graph is current, and does nothing further if there is none.
class PlaybackEngine {
  public:
    // Graphs come from `factory`; failures are shown in `box`. Both outlive the engine.
    PlaybackEngine(MediaGraphFactory& factory, MessageBox& box);
    PlaybackEngine(const PlaybackEngine&) = delete;
    PlaybackEngine& operator=(const PlaybackEngine&) = delete;

    void PlayFile(const std::string& name, VideoOwner& panel);
    void StopAndRewind();
    void SeekToPercent(std::int32_t percent);
    std::int32_t GetPositionPercent();
    void SetVolume(std::int32_t volume);
    std::int32_t GetVolume();
    void ReleaseGraph();
    void ShowPlaybackError(const std::string& text);

    // The graph that plays now, or null.
    MediaGraph* CurrentGraph() const { return graph_.get(); }

  private:
    void renderOrReport(const std::string& name);
    bool placeVideo(VideoOwner& panel);

    MediaGraphFactory& graphFactory_;
    MessageBox& errorBox_;
    // CurrentGraph, the engine's single reference; a graph still current when the engine goes
    // is released with it.
    std::unique_ptr<MediaGraph> graph_;
};

// The arithmetic of the percentages, in extended precision with truncation toward zero.
MediaTime PercentToTime(MediaTime duration, std::int32_t percent);
std::int32_t TimeToPercent(MediaTime position, MediaTime duration);

}  // namespace tessaroy::joiner
