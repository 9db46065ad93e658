#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer and runs the INI reader's.
# Then the MPEG parsers' targets (program-stream index, audio frames, clip descriptions),
# each for as long.
# Usage: scripts/fuzz.sh [seconds]   (default 60)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
out=${FUZZ_BUILD_DIR:-$root/build-fuzz}
mkdir -p "$out/corpus"
cp -n "$root"/fuzz/corpus/* "$out/corpus/" 2>/dev/null || true
# The targets link the parsers' own libraries (fuzz/CMakeLists.txt), so a new source file of
# theirs cannot be left out.
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSAROY_FUZZ=ON \
    -DTESSAROY_BUILD_TESTS=OFF -DTESSAROY_BUILD_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$out" --target profile_fuzz clipindex_fuzz audioframes_fuzz clipdescription_fuzz
"$out/fuzz/profile_fuzz" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$out/corpus"

# The MPEG parsers: program and transport streams (DVD sound too), MPEG video and audio, seeded with tiny clips and byte joins of them.
mpeg_corpus="$out/corpus-mpeg"
mkdir -p "$mpeg_corpus"
if command -v ffmpeg >/dev/null && [ ! -e "$mpeg_corpus/lpcm.vob" ]; then
    ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=32x32:rate=25 \
        -f lavfi -i sine=frequency=440:sample_rate=32000 -t 0.4 \
        -c:v mpeg1video -b:v 64k -c:a mp2 -b:a 32k -f mpeg "$mpeg_corpus/ps.mpg" \
        -vn -t 0.4 -c:a libmp3lame -b:a 32k -f mp3 "$mpeg_corpus/tone.mp3" \
        -an -t 0.4 -c:v mpeg2video -f mpeg2video "$mpeg_corpus/es.m2v" \
        -t 0.4 -c:v mpeg2video -b:v 64k -c:a mp2 -b:a 32k -f mpegts "$mpeg_corpus/ts.mpg" \
        -t 0.4 -c:v mpeg2video -b:v 64k -ar 48000 -c:a ac3 -f vob "$mpeg_corpus/ac3.vob"
    # LPCM outruns the muxer's buffer at so low a rate; it says so for every packet.
    ffmpeg -nostdin -loglevel fatal -y -f lavfi -i testsrc=size=32x32:rate=25 \
        -f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.4 \
        -c:v mpeg2video -b:v 64k -c:a pcm_s16be -f vob "$mpeg_corpus/lpcm.vob"
    cat "$mpeg_corpus/ps.mpg" "$mpeg_corpus/ps.mpg" > "$mpeg_corpus/joined.mpg"
    cat "$mpeg_corpus/tone.mp3" "$mpeg_corpus/tone.mp3" > "$mpeg_corpus/joined.mp3"
    cat "$mpeg_corpus/ts.mpg" "$mpeg_corpus/ts.mpg" > "$mpeg_corpus/joined-ts.mpg"
    cat "$mpeg_corpus/lpcm.vob" "$mpeg_corpus/lpcm.vob" > "$mpeg_corpus/joined.vob"
fi
for target in clipindex_fuzz audioframes_fuzz clipdescription_fuzz; do
    "$out/fuzz/$target" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 "$mpeg_corpus"
done
