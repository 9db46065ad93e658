#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/mpeg/clipdescription.h"

namespace tessaroy::joiner {

// "MPEG-2 video 720×576 25 fps, MPEG-1 Layer II audio 48 kHz stereo", "MP3 128 kb/s
// 44.1 kHz joint stereo, ID3v2 tag", or "not an MPEG stream"; for a file that could not be
// read, why.
std::string streamsText(const ClipDescription& clip, const std::string& path);
// "0:03.04", "1:02:03.00"; "duration unknown" for a negative one.
std::string durationText(std::int64_t nanoseconds);
// An audio stream's channelMode: "stereo", "joint stereo", "dual channel", "mono"; empty
// when it is not known.
std::string channelsText(int mode);
// "512 bytes", "12.3 MB".
std::string sizeText(std::int64_t bytes);

// How `other` differs from `first` in what players need to stay the same through a joined
// file ("frame rate 29.97 fps, the first clip has 25 fps"); nothing when it does not, or
// when either could not be read.
std::vector<std::string> mismatches(const ClipDescription& first, const ClipDescription& other);
// The same on one line, the differences apart by "; "; empty when there are none.
std::string mismatchLine(const ClipDescription& first, const ClipDescription& other);

// The descriptions of clips, made on a thread of their own and kept per path, size and time
// of change, so that a file is read again only when it has changed. It keeps the
// descriptions of the paths last asked for or looked up, at most `capacity` of them: rows
// taken out of the list are forgotten as new ones come, and one that is wanted again is
// read again, which costs no more than 64 KiB of it.
class ClipInfoCache {
  public:
    using Describe = std::function<ClipDescription(const std::string& path)>;
    // Three folders of 10,000 clips took 20 MB; this many take a few.
    static constexpr std::size_t kCapacity = 4096;
    // `ready` runs on the cache's thread after each new description. Without `describe`,
    // describeClip reads the files, and stops reading when the cache is destroyed.
    explicit ClipInfoCache(std::function<void()> ready = {}, Describe describe = {},
                           std::size_t capacity = kCapacity);
    ~ClipInfoCache();
    ClipInfoCache(const ClipInfoCache&) = delete;
    ClipInfoCache& operator=(const ClipInfoCache&) = delete;

    // The last description made of the file at `path`; never touches the file.
    std::optional<ClipDescription> find(const std::string& path) const;
    // Asks for a description of the file as it is now; `urgent` puts it before the rest
    // (the row under the pointer, the first row that the others are compared with).
    void request(const std::string& path, bool urgent = false);
    // How many descriptions are kept.
    std::size_t size() const;

  private:
    struct Entry {
        std::int64_t size = -1;
        std::int64_t changed = -1;  // time of the last change, nanoseconds
        ClipDescription clip;
        std::list<std::string>::iterator use;  // its place in uses_
    };
    void work();
    void describe(const std::string& path);
    void keep(const std::string& path, Entry entry);
    void touch(std::list<std::string>::iterator use) const;

    std::function<void()> ready_;
    Describe describe_;
    std::size_t capacity_;
    // All below are owned by mutex_.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    std::unordered_set<std::string> queued_;
    std::unordered_map<std::string, Entry> entries_;
    // The kept paths, the one used last in front; the last one goes first when full.
    mutable std::list<std::string> uses_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace tessaroy::joiner
