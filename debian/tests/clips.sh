# Clips made at test time, sourced by the tests: one second each of a test picture and a
# 440 Hz tone. Needs ffmpeg; writes into the current folder.

make_clip() {
    # make_clip NAME FFMPEG-OPTIONS...: one second of picture and tone in the given form.
    name=$1
    shift
    ffmpeg -loglevel error -y -f lavfi -i testsrc=size=352x288:rate=25 \
        -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 "$@" "$name"
}

make_tone() {
    # make_tone NAME FFMPEG-OPTIONS...: one second of tone alone.
    name=$1
    shift
    ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 "$@" "$name"
}

make_layer1() {
    # ffmpeg has no MPEG-1 Layer I encoder. A Layer I frame that allocates no bits to any
    # subband is silence: mono, 48 kHz, 384 kbit/s, 384 bytes and 8 ms a frame.
    i=0
    while [ $i -lt 125 ]; do
        printf '\377\377\304\300'
        head -c 380 /dev/zero
        i=$((i + 1))
    done >"$1"
}

make_vcd_track() {
    # make_vcd_track NAME MPEG: a video CD track as a file system shows it, a RIFF file of
    # form CDXA whose data are the MPEG's 2324-byte sectors in raw 2352-byte form.
    sectors=$(( ($(stat -c %s "$2") + 2323) / 2324 ))
    size=$((sectors * 2352))
    {
        printf 'RIFF'
        le32 $((size + 36))
        printf 'CDXAfmt '
        le32 16
        head -c 16 /dev/zero
        printf 'data'
        le32 "$size"
        i=0
        while [ $i -lt "$sectors" ]; do
            printf '\000\377\377\377\377\377\377\377\377\377\377\000'
            head -c 12 /dev/zero
            dd if="$2" bs=2324 skip=$i count=1 status=none
            if [ $i -eq $((sectors - 1)) ]; then
                head -c $((sectors * 2324 - $(stat -c %s "$2"))) /dev/zero
            fi
            head -c 4 /dev/zero
            i=$((i + 1))
        done
    } >"$1"
}

le32() {
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)) \
        $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"
}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
