#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/mpeg/clipindex.h"

namespace tessaroy {

// How a transport stream is laid out, and the one program of it that plays. Packets are 188
// bytes, or 192 in M2TS (as AVCHD camcorders and Blu-ray write it), where a 4-byte arrival time
// stamp leads each. A recording of a whole multiplex holds several programs, each with clocks
// of its own: only the first program in the association table that has video is followed, and
// only its own clock references count.
struct TransportFormat {
    std::size_t packet = 188;  // bytes from one packet's start to the next
    std::size_t lead = 0;      // bytes before the sync byte in each packet
    int program = -1;          // the program's number; -1 where no table was found
    int programs = 0;          // in the association table
    int tablePid = -1;         // of its program map table
    int clockPid = -1;         // of its clock references; -1: any
    int videoPid = -1;         // of its first video stream; -1: the first one met
    std::vector<int> pids;     // of its elementary streams; empty: every one
};

// The layout and program of a transport stream that opens `head` (the first bytes of a file),
// or nothing where it does not open with one.
std::optional<TransportFormat> transportFormatIn(const std::vector<std::uint8_t>& head);

// The start of each whole packet in `bytes` read from `offset` (packets lie back to back from
// the start of the file), with the packet's sync byte checked.
std::vector<std::size_t> transportPackets(const TransportFormat& format,
                                          const std::vector<std::uint8_t>& bytes,
                                          std::int64_t offset);

// The places to start a transport stream demultiplexer in `bytes` read from `offset`: the
// packets with a program association table, each with the program's first clock reference
// after it.
std::vector<ClipIndex::Point> transportPacksIn(const TransportFormat& format,
                                               const std::vector<std::uint8_t>& bytes,
                                               std::int64_t offset, bool firstOnly);

// Every clock reference of the program in `bytes` read from `offset`: the packet that carries
// it, and its time in 90 kHz ticks.
std::vector<ClipIndex::Point> transportClocksIn(const TransportFormat& format,
                                                const std::vector<std::uint8_t>& bytes,
                                                std::int64_t offset);

// The stamp, in 90 kHz ticks, of the first unit of each of the program's streams that starts in
// `bytes` read from `offset`, by the stream's PID.
std::map<int, std::int64_t> firstUnitStamps(const TransportFormat& format,
                                            const std::vector<std::uint8_t>& bytes,
                                            std::int64_t offset);

// The payloads of the program's streams in `bytes`, one stream after the other, each from its
// first packet that starts a unit: the program's packets as a program stream would carry them.
// With `videoOnly`, those of its video stream alone.
std::vector<std::uint8_t> programPayload(const TransportFormat& format,
                                         const std::vector<std::uint8_t>& bytes,
                                         std::int64_t offset, bool videoOnly);

}  // namespace tessaroy
