/*
 * Plays one media file at a time by holding a single graph and taking it through creation,
 * rendering, placement in the panel and running. PlayFile replaces the held graph; stopping,
 * seeking and volume act on whichever graph is held then, and do nothing or return 0 without one.
 * An error box can let other commands run, so a step that follows one looks the held graph up
 * again. Positions go in and out as percentages of the duration.
 */
#include "joiner/playback/graphplay.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace tessaroy::joiner {

namespace {

constexpr std::size_t kMaxName = 260;  // MAX_PATH, counted in bytes with its terminator
constexpr std::uint32_t kChildClipSiblings = 0x44000000;  // WS_CHILD | WS_CLIPSIBLINGS

bool isExistingFile(const std::string& name) {
    struct stat st {};
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace

PlaybackEngine::PlaybackEngine(MediaGraphFactory& factory, MessageBox& box)
    : graphFactory_(factory), errorBox_(box) {}

// After an error box the graph may have been replaced or released by commands that ran
// while the box was open; the steps that follow work on whatever is current then.
void PlaybackEngine::renderOrReport(const std::string& name) {
    if (!graph_->renderFile(name)) ShowPlaybackError("1003:Could not render selected file");
}

// False when the video could not be placed: the graph then stays current but never runs.
bool PlaybackEngine::placeVideo(VideoOwner& panel) {
    MediaGraph* g = CurrentGraph();
    if (!g) return false;
    const bool owned = g->setOwner(panel);
    g->setAutoShow(true);
    // Without an owner the child style and panel coordinates are skipped, yet the result is true,
    // so playback still goes ahead.
    if (!owned) return true;
    g->setWindowStyle(kChildClipSiblings);
    if (g->setWindowPosition(0, 0, panel.clientWidth(), panel.clientHeight())) return true;
    ShowPlaybackError("1004:Failed to set window position");
    return false;
}

void PlaybackEngine::PlayFile(const std::string& name, VideoOwner& panel) {
    // The terminator counts, so 259 bytes is the longest name accepted. This check comes before
    // the release, so a name that is too long leaves the current graph playing.
    if (name.size() >= kMaxName) {
        ShowPlaybackError("1001:Filename too long");
        return;
    }
    ReleaseGraph();
    // A missing file or a directory ends here without a message, with the previous graph already
    // released.
    if (!isExistingFile(name)) return;
    graph_ = graphFactory_.create();
    if (!graph_) {
        ShowPlaybackError("1002:Could not create a graph");
        return;
    }
    renderOrReport(name);
    if (!placeVideo(panel)) return;
    if (MediaGraph* g = CurrentGraph(); g && !g->run()) {
        ShowPlaybackError("1005:Could not run playback graph");
    }
}

void PlaybackEngine::StopAndRewind() {
    if (!graph_) return;
    if (!graph_->stop()) ShowPlaybackError("1006:Could not stop graph");
    // The stop error box may have let another command release the graph.
    if (!graph_) return;
    graph_->setPositions(0);
    if (!graph_->pause()) ShowPlaybackError("1007:Could not pause graph");
}

void PlaybackEngine::SeekToPercent(std::int32_t percent) {
    MediaTime duration = 0;
    if (!graph_ || !graph_->duration(duration)) return;
    graph_->setPositions(PercentToTime(duration, percent));
}

std::int32_t PlaybackEngine::GetPositionPercent() {
    MediaTime duration = 0;
    // A zero duration must stop here, because TimeToPercent divides by it.
    if (!graph_ || !graph_->duration(duration) || duration == 0) return 0;
    MediaTime position = 0;
    if (!graph_->currentPosition(position)) return 0;
    return TimeToPercent(position, duration);
}

void PlaybackEngine::SetVolume(std::int32_t volume) {
    if (graph_) graph_->putVolume(volume);
}

std::int32_t PlaybackEngine::GetVolume() {
    std::int32_t volume = 0;
    if (!graph_ || !graph_->getVolume(volume)) return 0;
    return volume;
}

void PlaybackEngine::ReleaseGraph() {
    graph_.reset();
}

void PlaybackEngine::ShowPlaybackError(const std::string& text) {
    errorBox_.show(text, "Error", MessageIcon::Warning);
}

// The percentage is not limited to 0 to 100: 150 of a duration of 1000 gives 1500. Fractions are
// dropped, so 50 of 999 is 499.5 and gives 499.
MediaTime PercentToTime(MediaTime duration, std::int32_t percent) {
    const long double share = static_cast<long double>(percent) / 100.0L;
    const long double target = share * static_cast<long double>(duration);
    constexpr auto lo = static_cast<long double>(std::numeric_limits<MediaTime>::min());
    constexpr auto hi = static_cast<long double>(std::numeric_limits<MediaTime>::max());
    // Beyond the 64-bit range the conversion would be undefined; the ends stand in for it.
    return static_cast<MediaTime>(std::clamp(target, lo, hi));
}

// Needs a nonzero duration. Position 2 of 3 is 66.67 percent and gives 66; results outside 32 bits
// are clamped before the cast.
std::int32_t TimeToPercent(MediaTime position, MediaTime duration) {
    const long double share =
        static_cast<long double>(position) / static_cast<long double>(duration);
    const long double percent = share * 100.0L;
    constexpr auto lo = static_cast<long double>(std::numeric_limits<std::int32_t>::min());
    constexpr auto hi = static_cast<long double>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(std::clamp(percent, lo, hi));
}

}  // namespace tessaroy::joiner
