/*
 * Turns one clip's description into a JSON object by driving the caller's JsonWriter, so the
 * object can sit inside a larger document. A clip with an error code gets a short object and an
 * early return; otherwise the members follow in a fixed order, with helpers for the container and
 * for each stream. Nothing is returned: the text gathers in the writer.
 */
#include "joiner/cli/clipjson.h"

#include "joiner/core/clipinfo.h"
#include "platform/core/fileerror.h"

namespace tessaroy::joiner {

namespace {

void writeContainer(JsonWriter& json, ClipDescription::Container container) {
    using Container = ClipDescription::Container;
    json.key("container");
    switch (container) {
        case Container::ProgramStream:
            json.value("program stream");
            break;
        case Container::TransportStream:
            json.value("transport stream");
            break;
        case Container::ElementaryVideo:
            json.value("video elementary stream");
            break;
        case Container::Audio:
            json.value("audio");
            break;
        case Container::None:
            json.null();
            break;
    }
}

// A parameter that is not known is left out rather than given as 0.
void writeStream(JsonWriter& json, const StreamInfo& s) {
    const bool video = s.kind == StreamInfo::Kind::Video;
    json.beginObject().key("type").value(video ? "video" : "audio");
    json.key("format").value(s.format);
    if (s.width > 0) json.key("width").value(s.width).key("height").value(s.height);
    // The rate is held in thousandths: 29970 is written as 29.97 and 25000 as 25.
    if (s.frameRate > 0) json.key("frame_rate").value(s.frameRate / 1000.0, 3);
    if (s.sampleRate > 0) json.key("sample_rate").value(s.sampleRate);
    // Mode 0 is a real mode, so only a negative one counts as not known. Mode 3 is the
    // single-channel one.
    if (s.channelMode >= 0) {
        json.key("channels").value(s.channelMode == 3 ? 1 : 2);
        json.key("channel_mode").value(channelsText(s.channelMode));
    }
    if (s.bitRate > 0) json.key("bit_rate").value(s.bitRate);
    if (!video) json.key("variable_rate").value(s.variableRate);
    json.endObject();
}

}  // namespace

void writeClipJson(JsonWriter& json, const std::string& path, const ClipDescription& clip,
                   const ClipDescription* first) {
    json.beginObject().key("path").value(path);
    if (clip.error != 0) {
        const FileError error = fileError(clip.error, path);
        json.key("error").value(error.message).key("error_code").value(error.code);
        // The object is closed before leaving, as the writer keeps a flag for each open bracket.
        json.endObject();
        return;
    }
    json.key("size").value(clip.size);
    json.key("duration");
    // Nanoseconds become seconds: 1500000000 is written as 1.5. The key is already out, so a
    // negative, unknown duration still needs a value and gets null.
    if (clip.duration >= 0) {
        json.value(static_cast<double>(clip.duration) / 1e9, 3);
    } else {
        json.null();
    }
    writeContainer(json, clip.container);
    json.key("streams").beginArray();
    for (const StreamInfo& s : clip.streams) writeStream(json, s);
    json.endArray().key("tags").beginArray();
    for (const std::string& tag : clip.tags) json.value(tag);
    json.endArray().key("description").value(streamsText(clip, path));
    json.key("differences").beginArray();
    // Without a first clip the array is still written, but empty.
    if (first) {
        for (const std::string& how : mismatches(*first, clip)) json.value(how);
    }
    json.endArray().endObject();
}

}  // namespace tessaroy::joiner
