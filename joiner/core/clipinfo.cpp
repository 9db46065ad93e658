#include "joiner/core/clipinfo.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "platform/core/fileerror.h"

namespace tessaroy::joiner {

namespace {

using Kind = StreamInfo::Kind;

// A number of thousandths with its trailing zeros dropped: 25000 is "25", 29970 "29.97".
std::string thousandths(int value) {
    std::string text = std::to_string(value / 1000);
    if (const int rest = value % 1000) {
        char digits[8];
        std::snprintf(digits, sizeof digits, ".%03d", rest);
        std::string fraction = digits;
        while (fraction.back() == '0') fraction.pop_back();
        text += fraction;
    }
    return text;
}

std::string frameRateText(int rate) {
    return thousandths(rate) + " fps";
}

std::string sampleRateText(int rate) {
    return thousandths(rate) + " kHz";
}

std::string pictureSizeText(const StreamInfo& video) {
    return std::to_string(video.width) + "\u00D7" + std::to_string(video.height);
}

}  // namespace

std::string channelsText(int mode) {
    static const char* const kModes[] = {"stereo", "joint stereo", "dual channel", "mono"};
    return mode >= 0 && mode < 4 ? kModes[mode] : "";
}

namespace {

std::string streamText(const StreamInfo& s) {
    std::string text = s.format;
    const auto add = [&text](const std::string& part) {
        if (!part.empty()) text += " " + part;
    };
    if (s.width > 0) add(pictureSizeText(s));
    if (s.frameRate > 0) add(frameRateText(s.frameRate));
    if (s.variableRate) add("VBR");
    if (s.bitRate > 0) add(std::to_string(s.bitRate / 1000) + " kb/s");
    if (s.sampleRate > 0) add(sampleRateText(s.sampleRate));
    add(channelsText(s.channelMode));
    return text;
}

const StreamInfo* firstOf(const ClipDescription& clip, Kind kind) {
    for (const StreamInfo& s : clip.streams) {
        if (s.kind == kind) return &s;
    }
    return nullptr;
}

std::string differs(const std::string& what, const std::string& mine, const std::string& first) {
    return what + mine + ", the first clip has " + first;
}

void compareVideo(const StreamInfo& first, const StreamInfo& other, std::vector<std::string>& out) {
    if (other.format != first.format) out.push_back(differs("", other.format, first.format));
    if (first.width > 0 && other.width > 0 &&
        (first.width != other.width || first.height != other.height)) {
        out.push_back(differs("picture size ", pictureSizeText(other), pictureSizeText(first)));
    }
    if (first.frameRate > 0 && other.frameRate > 0 && first.frameRate != other.frameRate) {
        out.push_back(
            differs("frame rate ", frameRateText(other.frameRate), frameRateText(first.frameRate)));
    }
}

// Joint stereo and stereo change from frame to frame in one file; mono against two
// channels does not.
void compareAudio(const StreamInfo& first, const StreamInfo& other, std::vector<std::string>& out) {
    if (other.format != first.format) out.push_back(differs("", other.format, first.format));
    if (first.sampleRate > 0 && other.sampleRate > 0 && first.sampleRate != other.sampleRate) {
        out.push_back(differs("sample rate ", sampleRateText(other.sampleRate),
                              sampleRateText(first.sampleRate)));
    }
    const auto channels = [](int mode) { return mode == 3 ? "mono" : "two channels"; };
    if (first.channelMode >= 0 && other.channelMode >= 0 &&
        (first.channelMode == 3) != (other.channelMode == 3)) {
        out.push_back(differs("", channels(other.channelMode), channels(first.channelMode)));
    }
}

void compareKind(const ClipDescription& first, const ClipDescription& other, Kind kind,
                 std::vector<std::string>& out) {
    const StreamInfo* a = firstOf(first, kind);
    const StreamInfo* b = firstOf(other, kind);
    const char* name = kind == Kind::Video ? "video" : "audio";
    if (a && !b) out.push_back(differs("no ", name, name));
    if (!a && b) out.push_back(std::string(name) + ", the first clip has none");
    if (!a || !b) return;
    if (kind == Kind::Video) {
        compareVideo(*a, *b, out);
    } else {
        compareAudio(*a, *b, out);
    }
}

std::int64_t nanoseconds(const timespec& t) {
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

std::string streamsText(const ClipDescription& clip, const std::string& path) {
    if (clip.error != 0) return fileError(clip.error, path).message;
    if (clip.container == ClipDescription::Container::None) return "not an MPEG stream";
    std::string text;
    for (const StreamInfo& s : clip.streams) text += (text.empty() ? "" : ", ") + streamText(s);
    if (clip.container == ClipDescription::Container::TransportStream) {
        text = "transport stream" + (text.empty() ? "" : ": " + text);
    } else if (text.empty()) {
        text = "program stream without a stream that could be read";
    }
    for (const std::string& tag : clip.tags) text += ", " + tag;
    return text;
}

std::string durationText(std::int64_t ns) {
    if (ns < 0) return "duration unknown";
    const std::int64_t hundredths = (ns + 5'000'000) / 10'000'000;
    const std::int64_t seconds = hundredths / 100;
    char text[48];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%02lld", (long long)(seconds / 3600),
                      (long long)(seconds / 60 % 60), (long long)(seconds % 60),
                      (long long)(hundredths % 100));
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", (long long)(seconds / 60),
                      (long long)(seconds % 60), (long long)(hundredths % 100));
    }
    return text;
}

std::string sizeText(std::int64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static const char* const kUnits[] = {"kB", "MB", "GB", "TB"};
    double value = double(bytes) / 1000;
    int unit = 0;
    while (value >= 999.95 && unit < 3) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::vector<std::string> mismatches(const ClipDescription& first, const ClipDescription& other) {
    using Container = ClipDescription::Container;
    std::vector<std::string> out;
    if (first.error != 0 || other.error != 0) return out;
    const bool firstKnown = first.container != Container::None;
    const bool otherKnown = other.container != Container::None;
    if (firstKnown != otherKnown) {
        out.push_back(otherKnown ? "an MPEG stream, the first clip is not one"
                                 : "not an MPEG stream, the first clip is one");
    }
    if (!firstKnown || !otherKnown) return out;
    const bool firstTs = first.container == Container::TransportStream;
    if (firstTs != (other.container == Container::TransportStream)) {
        out.push_back(firstTs ? "not a transport stream, the first clip is one"
                              : "a transport stream, the first clip is not one");
    }
    compareKind(first, other, Kind::Video, out);
    compareKind(first, other, Kind::Audio, out);
    return out;
}

std::string mismatchLine(const ClipDescription& first, const ClipDescription& other) {
    std::string line;
    for (const std::string& difference : mismatches(first, other)) {
        line += (line.empty() ? "" : "; ") + difference;
    }
    return line;
}

ClipInfoCache::ClipInfoCache(std::function<void()> ready, Describe describe, std::size_t capacity)
    : ready_(std::move(ready)),
      describe_(std::move(describe)),
      capacity_(std::max<std::size_t>(capacity, 1)) {
    if (!describe_) {
        describe_ = [this](const std::string& path) { return describeClip(path, &stopping_); };
    }
    thread_ = std::thread([this] { work(); });
}

ClipInfoCache::~ClipInfoCache() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::optional<ClipDescription> ClipInfoCache::find(const std::string& path) const {
    const std::lock_guard lock(mutex_);
    const auto entry = entries_.find(path);
    if (entry == entries_.end()) return std::nullopt;
    touch(entry->second.use);
    return entry->second.clip;
}

std::size_t ClipInfoCache::size() const {
    const std::lock_guard lock(mutex_);
    return entries_.size();
}

void ClipInfoCache::touch(std::list<std::string>::iterator use) const {
    uses_.splice(uses_.begin(), uses_, use);
}

void ClipInfoCache::request(const std::string& path, bool urgent) {
    {
        const std::lock_guard lock(mutex_);
        // A path waits in the queue once; an urgent request moves it to the front.
        if (!queued_.insert(path).second) {
            if (!urgent || queue_.front() == path) return;
            queue_.erase(std::find(queue_.begin(), queue_.end(), path));
        }
        if (urgent) {
            queue_.push_front(path);
        } else {
            queue_.push_back(path);
        }
    }
    wake_.notify_one();
}

void ClipInfoCache::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        std::string path = std::move(queue_.front());
        queue_.pop_front();
        queued_.erase(path);
        lock.unlock();
        describe(path);
        lock.lock();
    }
}

// A file keeps its description while its size and time of change stay the same.
void ClipInfoCache::describe(const std::string& path) {
    struct stat st {};
    Entry entry;
    if (::stat(path.c_str(), &st) == 0) {
        entry.size = st.st_size;
        entry.changed = nanoseconds(st.st_mtim);
    }
    {
        const std::lock_guard lock(mutex_);
        const auto known = entries_.find(path);
        if (known != entries_.end() && entry.size >= 0 && known->second.size == entry.size &&
            known->second.changed == entry.changed) {
            touch(known->second.use);
            return;
        }
    }
    entry.clip = describe_(path);
    // A description cut short by the cache's end is not kept, nor announced.
    if (stopping_) return;
    keep(path, std::move(entry));
    if (ready_) ready_();
}

// The new description is the one used last; the one unused longest makes room for it.
void ClipInfoCache::keep(const std::string& path, Entry entry) {
    const std::lock_guard lock(mutex_);
    if (const auto known = entries_.find(path); known != entries_.end()) {
        entry.use = known->second.use;
        known->second = std::move(entry);
        touch(known->second.use);
        return;
    }
    if (entries_.size() >= capacity_) {
        entries_.erase(uses_.back());
        uses_.pop_back();
    }
    uses_.push_front(path);
    entry.use = uses_.begin();
    entries_.emplace(path, std::move(entry));
}

}  // namespace tessaroy::joiner
