#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/mpeg/clipindex.h"

namespace tessaroy {

// Media times count 100-nanosecond units, as the filter graph's default time format does.
using MediaTime = std::int64_t;

// A decoded picture: 32-bit pixels, blue first, the fourth byte unused.
struct VideoFrame {
    int width = 0;
    int height = 0;
    int stride = 0;
    const std::uint8_t* pixels = nullptr;
    std::shared_ptr<const void> keepAlive;  // owns the memory that `pixels` points into
    std::uint64_t generation = 0;
    MediaTime time = -1;  // where the picture plays on the file's time line; -1 unknown
};

// The child window in which a graph shows its video, made inside its owner.
class VideoWindow {
  public:
    virtual ~VideoWindow() = default;
    virtual void setVisible(bool visible) = 0;
    virtual void setStyle(std::uint32_t style) = 0;
    virtual bool setPosition(int left, int top, int width, int height) = 0;
    // Called on the graph's streaming threads; the frame is painted later on the window's
    // thread, unless by then a newer generation has been set.
    virtual void presentFrame(VideoFrame frame) = 0;
    virtual void setGeneration(std::uint64_t generation) = 0;
};

// A window that can own a graph's video window (the video panel).
class VideoOwner {
  public:
    virtual ~VideoOwner() = default;
    virtual std::unique_ptr<VideoWindow> createVideoWindow() = 0;
    virtual int clientWidth() const = 0;
    virtual int clientHeight() const = 0;
};

// The operations of a playback graph. Each returns false where the filter graph would return
// a failure code; partial rendering of a file counts as success. Calls come from one thread,
// the window's, and none of them waits for the file: the graph is built, indexed, sought and
// taken down on a thread of its own.
class MediaGraph {
  public:
    virtual ~MediaGraph() = default;

    // Builds source, demultiplexer, decoders and renderers for the file and returns once the
    // graph holds its first frame. Called on a thread that runs Qt's event loop, it goes on with
    // the thread's events meanwhile, so a command run then may release the graph.
    virtual bool renderFile(const std::string& path) = 0;

    // Fails when the graph holds no video renderer.
    virtual bool setOwner(VideoOwner& owner) = 0;
    virtual bool setAutoShow(bool autoShow) = 0;
    virtual bool setWindowStyle(std::uint32_t style) = 0;
    virtual bool setWindowPosition(int left, int top, int width, int height) = 0;

    virtual bool run() = 0;
    virtual bool stop() = 0;
    virtual bool pause() = 0;

    virtual bool duration(MediaTime& out) = 0;
    virtual bool currentPosition(MediaTime& out) = 0;
    // Moves the current position to an absolute time; the stop position is never changed.
    virtual bool setPositions(MediaTime current) = 0;

    // Hundredths of a decibel of attenuation: 0 is full volume, -10000 and below silence.
    // Fails when the graph holds no audio renderer.
    virtual bool putVolume(std::int32_t volume) = 0;
    virtual bool getVolume(std::int32_t& out) = 0;
};

class MediaGraphFactory {
  public:
    virtual ~MediaGraphFactory() = default;
    // Null when no graph can be made.
    virtual std::unique_ptr<MediaGraph> create() = 0;
};

// Opens the bytes of a file that a graph reads for its index.
using IndexSourceOpener = std::function<std::shared_ptr<const ByteSource>(const std::string& path)>;

// Graphs on GStreamer. The media runtime must be up while any of them exists. A graph released
// is taken down after its release has returned; the runtime's end waits for that.
class GstMediaGraphFactory final : public MediaGraphFactory {
  public:
    // Without an opener, the index is read from the file itself.
    explicit GstMediaGraphFactory(IndexSourceOpener indexSource = {});
    std::unique_ptr<MediaGraph> create() override;

  private:
    IndexSourceOpener indexSource_;
};

// Starts GStreamer for the program and shuts it down at the end; every graph has to be
// released before this goes.
class MediaRuntime {
  public:
    MediaRuntime();
    ~MediaRuntime();
    MediaRuntime(const MediaRuntime&) = delete;
    MediaRuntime& operator=(const MediaRuntime&) = delete;
};

// Starts GStreamer once and leaves it up until the process ends (tests and tools).
void ensureMediaRuntime();

// The linear gain for a volume: 10^(v/2000), silence at -10000 and below.
double volumeToGain(std::int32_t volume);

}  // namespace tessaroy
