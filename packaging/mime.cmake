# The shared-mime-info entry for the clips that the system's database does not type by their
# content: a VCD track (.dat) is a RIFF file of form CDXA, and MPEG audio of Layer I (.mp1) is
# audio/mpeg, as MPEG audio of every layer is. Never a glob on .dat, which would retype every
# other program's .dat files.
#
# A Layer I frame header alone is too weak a mark: its two sync bytes FF FE are also the byte
# order mark of UTF-16 text. So each rule pairs a first header with the sync of the frame that
# must follow it, at the length that the header's bit rate, sampling rate and padding give:
# (12 * bit rate / sampling rate + padding) * 4 bytes.

# The rules of one MPEG version: `id` is its two version bits in the second header byte.
function(tessaroy_layer1_rules id rates bitrates out)
    math(EXPR sync "0xFFE6 | (${id} << 3)" OUTPUT_FORMAT HEXADECIMAL)
    set(rules "      <match type=\"big16\" value=\"${sync}\" mask=\"0xFFFE\" offset=\"0\">\n")
    set(rate_index 0)
    foreach(rate IN LISTS rates)
        set(bitrate_index 1)
        foreach(bitrate IN LISTS bitrates)
            foreach(padding 0 1)
                math(EXPR third "(${bitrate_index} << 4) | (${rate_index} << 2) | (${padding} << 1)"
                    OUTPUT_FORMAT HEXADECIMAL)
                math(EXPR next "(12 * ${bitrate} * 1000 / ${rate} + ${padding}) * 4")
                string(APPEND rules
                    "        <match type=\"byte\" value=\"${third}\" mask=\"0xFE\" offset=\"2\">\n"
                    "          <match type=\"big16\" value=\"${sync}\" mask=\"0xFFFE\" offset=\"${next}\"/>\n"
                    "        </match>\n")
            endforeach()
            math(EXPR bitrate_index "${bitrate_index} + 1")
        endforeach()
        math(EXPR rate_index "${rate_index} + 1")
    endforeach()
    string(APPEND rules "      </match>\n")
    set(${out} "${rules}" PARENT_SCOPE)
endfunction()

# Writes the entry to `file`.
function(tessaroy_write_mime_entry file)
    tessaroy_layer1_rules(3 "44100;48000;32000"
        "32;64;96;128;160;192;224;256;288;320;352;384;416;448" mpeg1)
    tessaroy_layer1_rules(2 "22050;24000;16000"
        "32;48;56;64;80;96;112;128;144;160;176;192;224;256" mpeg2)
    file(WRITE ${file} "<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">
  <mime-type type=\"video/x-cdxa\">
    <comment>Video CD track</comment>
    <sub-class-of type=\"application/x-riff\"/>
    <magic priority=\"60\">
      <match type=\"string\" value=\"RIFF\" offset=\"0\">
        <match type=\"string\" value=\"CDXA\" offset=\"8\"/>
      </match>
    </magic>
  </mime-type>
  <mime-type type=\"audio/mpeg\">
    <glob pattern=\"*.mp1\"/>
    <magic priority=\"50\">
${mpeg1}${mpeg2}    </magic>
  </mime-type>
</mime-info>
")
endfunction()
