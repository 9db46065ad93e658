/*
 * Answers media graph calls with scripted results and keeps a line of text for each, in order, so
 * that a test can compare the whole sequence. The factory owns the script, the log and the count
 * of live graphs; a graph holds only references to them, and its destructor still writes through
 * them. The factory must therefore outlive each graph it made. Lines from several graphs mix in
 * the one log without saying which graph wrote them.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/media/mediagraph.h"

namespace tessaroy {

// What the fake graphs answer. Tests change it between calls; every graph made by the
// factory reads the same script and writes into the same call log.
struct FakeGraphScript {
    bool create = true;
    bool render = true;
    // When false, the window calls fail, from setOwner to setWindowPosition, while rendering and
    // running still follow their own flags.
    bool hasVideo = true;
    bool hasAudio = true;
    bool windowPosition = true;
    bool run = true;
    bool stop = true;
    bool pause = true;
    bool duration = true;
    bool position = true;
    MediaTime durationValue = 100;
    MediaTime positionValue = 0;
};

// A media graph that plays nothing and records every call, for tests where real media would
// only slow them down or cannot produce the failure wanted.
class FakeMediaGraph final : public MediaGraph {
  public:
    FakeMediaGraph(const FakeGraphScript& script, std::vector<std::string>& log, int& alive)
        : script_(script), log_(log), alive_(alive) {
        ++alive_;
    }
    ~FakeMediaGraph() override {
        --alive_;
        log_.push_back("release");
    }
    FakeMediaGraph(const FakeMediaGraph&) = delete;
    FakeMediaGraph& operator=(const FakeMediaGraph&) = delete;

    bool renderFile(const std::string& path) override {
        return note("render " + path, script_.render);
    }
    bool setOwner(VideoOwner&) override { return note("owner", script_.hasVideo); }
    bool setAutoShow(bool) override { return note("autoshow", script_.hasVideo); }
    bool setWindowStyle(std::uint32_t style) override {
        return note("style " + std::to_string(style), script_.hasVideo);
    }
    bool setWindowPosition(int left, int top, int width, int height) override {
        return note("place " + std::to_string(left) + "," + std::to_string(top) + "," +
                        std::to_string(width) + "," + std::to_string(height),
                    script_.hasVideo && script_.windowPosition);
    }
    bool run() override { return note("run", script_.run); }
    bool stop() override { return note("stop", script_.stop); }
    bool pause() override { return note("pause", script_.pause); }
    bool duration(MediaTime& out) override {
        // The value is handed out even when the script makes the call fail, so the result alone
        // tells a caller whether to use it.
        out = script_.durationValue;
        return note("duration", script_.duration);
    }
    bool currentPosition(MediaTime& out) override {
        out = script_.positionValue;
        return note("position", script_.position);
    }
    bool setPositions(MediaTime current) override {
        return note("seek " + std::to_string(current), true);
    }
    bool putVolume(std::int32_t volume) override {
        // Without audio the call is logged but the stored volume stays as it was, so a later
        // getVolume hands out the old value and returns false.
        if (!script_.hasAudio) return note("volume " + std::to_string(volume), false);
        volume_ = volume;
        return note("volume " + std::to_string(volume), true);
    }
    bool getVolume(std::int32_t& out) override {
        out = volume_;
        return note("get volume", script_.hasAudio);
    }

  private:
    bool note(std::string call, bool result) {
        log_.push_back(std::move(call));
        return result;
    }

    const FakeGraphScript& script_;
    std::vector<std::string>& log_;
    int& alive_;
    std::int32_t volume_ = 0;
};

class FakeMediaGraphFactory final : public MediaGraphFactory {
  public:
    std::unique_ptr<MediaGraph> create() override {
        log.push_back("create");
        // A refused creation still leaves its "create" line, but no graph is counted and no
        // "release" follows.
        if (!script.create) return nullptr;
        return std::make_unique<FakeMediaGraph>(script, log, alive);
    }

    FakeGraphScript script;
    std::vector<std::string> log;
    int alive = 0;  // graphs made and not yet released
};

}  // namespace tessaroy
