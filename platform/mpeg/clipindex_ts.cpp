/*
 * Turns the raw bytes of a transport stream into what an index needs: the packet layout and chosen
 * program, clock references, time stamps and joined payloads. transportFormatIn runs first, on the
 * head of the file, and the TransportFormat it returns gives the other functions their packet step
 * and PID filters. They walk the bytes through transportPackets and keep no state between calls.
 * The offset passed with the bytes is their place in the file, from which packet boundaries are
 * found. Clock references and stamps are returned in 90 kHz ticks.
 */
#include "platform/mpeg/clipindex_ts.h"

#include <algorithm>
#include <map>
#include <utility>

namespace tessaroy {

namespace {

constexpr std::size_t kTsPacket = 188;
// A PID has 13 bits, 0 to 8191, so -1 can't collide with a real one.
constexpr int kNoPid = -1;

int pidOf(const std::uint8_t* p) {
    return (p[1] & 0x1F) << 8 | p[2];
}

bool startsUnit(const std::uint8_t* p) {
    return (p[1] & 0x40) != 0;
}

// Where the payload of the 188-byte packet at p begins, or nothing where it carries none.
std::optional<std::size_t> payloadOf(const std::uint8_t* p) {
    if ((p[3] & 0x10) == 0) return std::nullopt;
    // An adaptation field puts its own length in p[4], and the payload follows it: a length of 7
    // gives 12, and 183 gives 188, which leaves no payload.
    const std::size_t start = (p[3] & 0x20) != 0 ? 5 + std::size_t(p[4]) : 4;
    if (start >= kTsPacket) return std::nullopt;
    return start;
}

// The section that starts in the packet at p after its pointer field, without its CRC, if it
// fits in the packet.
std::optional<std::pair<const std::uint8_t*, std::size_t>> sectionAt(const std::uint8_t* p) {
    const auto start = payloadOf(p);
    if (!start || !startsUnit(p)) return std::nullopt;
    // The pointer field, the payload's first byte, counts the bytes to skip before the section:
    // with a payload at 4 and a pointer of 0, the section starts at 5.
    const std::size_t at = *start + 1 + p[*start];
    if (at + 3 > kTsPacket) return std::nullopt;
    const std::uint8_t* s = p + at;
    const std::size_t length = 3 + (std::size_t(s[1] & 0x0F) << 8 | s[2]);
    // The minimum of 16 leaves at least 12 bytes once the CRC is taken off, so programMap can read
    // s[8] to s[11] unchecked.
    if (at + length > kTsPacket || length < 16) return std::nullopt;
    return std::pair(s, length - 4);
}

bool isVideo(int streamType) {
    return streamType == 0x01 || streamType == 0x02 || streamType == 0x10 || streamType == 0x1B ||
           streamType == 0x24;
}

struct ProgramMap {
    int clockPid = kNoPid;
    int videoPid = kNoPid;
    std::vector<int> pids;
};

ProgramMap programMap(const std::uint8_t* s, std::size_t length) {
    ProgramMap map;
    map.clockPid = (s[8] & 0x1F) << 8 | s[9];
    // Skips the program's descriptors, whose length is in s[10] and s[11]; a length past the
    // section's end just leaves the loop nothing to read.
    std::size_t i = 12 + (std::size_t(s[10] & 0x0F) << 8 | s[11]);
    while (i + 5 <= length) {
        const int pid = (s[i + 1] & 0x1F) << 8 | s[i + 2];
        // The first video stream listed wins; later ones still go into pids.
        if (isVideo(s[i]) && map.videoPid == kNoPid) map.videoPid = pid;
        map.pids.push_back(pid);
        i += 5 + (std::size_t(s[i + 3] & 0x0F) << 8 | s[i + 4]);
    }
    return map;
}

bool syncsAt(const std::vector<std::uint8_t>& head, std::size_t packet, std::size_t lead) {
    // Three packets must fit, since one 0x47 can turn up by chance in a payload; a shorter head
    // matches no layout.
    if (head.size() < 3 * packet) return false;
    return head[lead] == 0x47 && head[packet + lead] == 0x47 && head[2 * packet + lead] == 0x47;
}

// The programs of the first association table, in its order: number and map table's PID.
std::vector<std::pair<int, int>> programsIn(const std::uint8_t* s, std::size_t length) {
    std::vector<std::pair<int, int>> programs;
    // Entries of four bytes follow the 8-byte section header. Number 0 is left out because it
    // points to network information, not to a program.
    for (std::size_t i = 8; i + 4 <= length; i += 4) {
        const int number = s[i] << 8 | s[i + 1];
        if (number != 0) programs.emplace_back(number, (s[i + 2] & 0x1F) << 8 | s[i + 3]);
    }
    return programs;
}

// The first program with video, else the first one whose map was found.
void chooseProgram(TransportFormat& format, const std::vector<std::pair<int, int>>& programs,
                   const std::map<int, ProgramMap>& maps) {
    const std::pair<int, int>* chosen = nullptr;
    for (const auto& program : programs) {
        const auto map = maps.find(program.second);
        if (map == maps.end()) continue;
        // Remembers the first program with a map as a fallback while the search for video goes on:
        // if program 1 has only audio and program 2 has video, 2 replaces 1.
        if (!chosen) chosen = &program;
        if (map->second.videoPid != kNoPid) {
            chosen = &program;
            break;
        }
    }
    // With no map found, the first listed program still gives its number and table PID, but the
    // clock, video and stream PIDs stay as they were.
    if (!chosen && !programs.empty()) chosen = &programs.front();
    if (!chosen) return;
    format.program = chosen->first;
    format.tablePid = chosen->second;
    const auto map = maps.find(chosen->second);
    if (map == maps.end()) return;
    format.clockPid = map->second.clockPid;
    format.videoPid = map->second.videoPid;
    format.pids = map->second.pids;
}

}  // namespace

std::optional<TransportFormat> transportFormatIn(const std::vector<std::uint8_t>& head) {
    TransportFormat format;
    // The 192-byte layout, with four bytes before each sync byte, is taken only if plain 188-byte
    // packets don't fit as well.
    if (syncsAt(head, 192, 4) && !syncsAt(head, kTsPacket, 0)) {
        format.packet = 192;
        format.lead = 4;
    } else if (!syncsAt(head, kTsPacket, 0)) {
        return std::nullopt;
    }
    std::vector<std::pair<int, int>> programs;
    std::map<int, ProgramMap> maps;
    for (const std::size_t at : transportPackets(format, head, 0)) {
        const std::uint8_t* p = &head[at + format.lead];
        const auto section = sectionAt(p);
        if (!section) continue;
        const auto [s, length] = *section;
        if (pidOf(p) == 0 && s[0] == 0x00 && programs.empty()) {
            programs = programsIn(s, length);
        } else if (s[0] == 0x02 && !maps.count(pidOf(p))) {
            // Maps are kept by PID from any packet, because one may come before the association
            // table that names it; chooseProgram matches them up afterwards.
            maps[pidOf(p)] = programMap(s, length);
        }
    }
    format.programs = int(programs.size());
    chooseProgram(format, programs, maps);
    return format;
}

std::vector<std::size_t> transportPackets(const TransportFormat& format,
                                          const std::vector<std::uint8_t>& bytes,
                                          std::int64_t offset) {
    std::vector<std::size_t> packets;
    const auto size = std::int64_t(format.packet);
    // Distance to the next packet boundary, counted from the start of the file: offset 1000 with
    // 188-byte packets is 60 bytes into one, so the first whole packet is at 128, file offset
    // 1128.
    const std::size_t first = std::size_t((size - offset % size) % size);
    for (std::size_t i = first; i + format.packet <= bytes.size(); i += format.packet) {
        // A packet without its sync byte is skipped, but the step stays the same, so later packets
        // are still found.
        if (bytes[i + format.lead] == 0x47) packets.push_back(i);
    }
    return packets;
}

namespace {

// The program clock reference of a transport packet at p, in 90 kHz ticks (its base).
std::optional<std::int64_t> packetClock(const std::uint8_t* p) {
    const bool adaptation = (p[3] & 0x20) != 0;
    // The field must hold the flags byte and six clock bytes. Its length is tested before p[5],
    // which isn't a flags byte when the field is empty.
    if (!adaptation || p[4] < 7 || (p[5] & 0x10) == 0) return std::nullopt;
    // Joins the 33 bits of the base: p[9] = 1 and p[10] = 0x80, with zeros before them, give 3
    // ticks.
    return std::int64_t(p[6]) << 25 | std::int64_t(p[7]) << 17 | std::int64_t(p[8]) << 9 |
           std::int64_t(p[9]) << 1 | p[10] >> 7;
}

}  // namespace

// A demultiplexer started anywhere but at an association table drops all until the next one.
// Each table takes its clock from the first clock reference of the program after it, the first
// one that a demultiplexer started there reads; a table with no clock reference before the next
// table (the end of a joined clip) is no place.
std::vector<ClipIndex::Point> transportPacksIn(const TransportFormat& format,
                                               const std::vector<std::uint8_t>& bytes,
                                               std::int64_t offset, bool firstOnly) {
    std::vector<ClipIndex::Point> packs;
    constexpr std::int64_t kNoTable = -1;
    std::int64_t table = kNoTable;
    for (const std::size_t at : transportPackets(format, bytes, offset)) {
        const std::uint8_t* p = &bytes[at + format.lead];
        if (pidOf(p) == 0 && startsUnit(p)) {
            // A newer table replaces one still waiting for its clock.
            table = offset + std::int64_t(at);
            continue;
        }
        if (table == kNoTable || (format.clockPid != kNoPid && pidOf(p) != format.clockPid)) {
            continue;
        }
        const auto clock = packetClock(p);
        if (!clock) continue;
        // The point pairs the table's offset with the later packet's clock; its time field holds
        // ticks here, not nanoseconds.
        packs.push_back({table, *clock});
        table = kNoTable;
        if (firstOnly) break;
    }
    return packs;
}

// Unlike transportPacksIn, gives each clock reference at the offset of its own packet, with no
// table needed.
std::vector<ClipIndex::Point> transportClocksIn(const TransportFormat& format,
                                                const std::vector<std::uint8_t>& bytes,
                                                std::int64_t offset) {
    std::vector<ClipIndex::Point> clocks;
    for (const std::size_t at : transportPackets(format, bytes, offset)) {
        const std::uint8_t* p = &bytes[at + format.lead];
        if (format.clockPid != kNoPid && pidOf(p) != format.clockPid) continue;
        if (const auto clock = packetClock(p))
            clocks.push_back({offset + std::int64_t(at), *clock});
    }
    return clocks;
}

std::map<int, std::int64_t> firstUnitStamps(const TransportFormat& format,
                                            const std::vector<std::uint8_t>& bytes,
                                            std::int64_t offset) {
    std::map<int, std::int64_t> stamps;
    for (const std::size_t at : transportPackets(format, bytes, offset)) {
        const std::uint8_t* p = &bytes[at + format.lead];
        const int pid = pidOf(p);
        const auto start = payloadOf(p);
        // A PID counts as done only once a stamp was read, so a unit without one leaves the next
        // unit to be tried.
        if (!start || !startsUnit(p) || pid == 0 || stamps.count(pid)) continue;
        if (!format.pids.empty() &&
            std::find(format.pids.begin(), format.pids.end(), pid) == format.pids.end()) {
            continue;
        }
        if (const auto stamp = packetStamp(p + *start, kTsPacket - *start)) stamps[pid] = *stamp;
    }
    return stamps;
}

std::vector<std::uint8_t> programPayload(const TransportFormat& format,
                                         const std::vector<std::uint8_t>& bytes,
                                         std::int64_t offset, bool videoOnly) {
    std::map<int, std::vector<std::uint8_t>> streams;
    std::vector<int> order;
    int video = format.videoPid;
    const auto wanted = [&format](int pid) {
        return format.pids.empty() ||
               std::find(format.pids.begin(), format.pids.end(), pid) != format.pids.end();
    };
    for (const std::size_t at : transportPackets(format, bytes, offset)) {
        const std::uint8_t* p = &bytes[at + format.lead];
        const int pid = pidOf(p);
        const auto start = payloadOf(p);
        if (!start || pid == 0 || !wanted(pid)) continue;
        const std::uint8_t* payload = p + *start;
        const bool unit = startsUnit(p) && *start + 4 <= kTsPacket && payload[0] == 0 &&
                          payload[1] == 0 && payload[2] == 1;
        // Where the map named no video, the first unit with a video stream id settles it; until
        // then videoOnly drops everything.
        if (video == kNoPid && unit && payload[3] >= 0xE0 && payload[3] <= 0xEF) video = pid;
        if (videoOnly && pid != video) continue;
        auto stream = streams.find(pid);
        if (stream == streams.end()) {
            // Bytes before a stream's first unit start are dropped, so each stream's output opens
            // with a packet start code.
            if (!unit) continue;
            stream = streams.emplace(pid, std::vector<std::uint8_t>()).first;
            order.push_back(pid);
        }
        stream->second.insert(stream->second.end(), payload, p + kTsPacket);
    }
    std::vector<std::uint8_t> out;
    // Streams come out one after another, not interleaved: packets A1 V1 A2 V2 give A1 A2 V1 V2,
    // so positions in the result don't map to file offsets.
    for (const int pid : order) out.insert(out.end(), streams[pid].begin(), streams[pid].end());
    return out;
}

}  // namespace tessaroy
