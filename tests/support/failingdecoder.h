#pragma once

#include <gst/gst.h>

namespace tessaroy::test {

// An MPEG audio decoder that gives up after `kBuffersBeforeError` buffers, as a real one does on a
// damaged stream: libav's decoder followed by an identity element that errs. Registered above
// every other decoder, it takes part in all later graphs of the process, so tests that use it
// run in a child process of their own.
struct FailingDecoder {
    GstBin parent;
};
struct FailingDecoderClass {
    GstBinClass parent_class;
};

inline constexpr int kBuffersBeforeError = 100;  // 2.6 s of MPEG audio, well past what prerolls

G_DEFINE_TYPE(FailingDecoder, failing_decoder, GST_TYPE_BIN)

static GstStaticPadTemplate failingDecoderSink = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("audio/mpeg, mpegversion=(int)1, layer=(int)[1,3], parsed=(boolean)true"));
static GstStaticPadTemplate failingDecoderSrc =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-raw"));

static void failing_decoder_class_init(FailingDecoderClass* klass) {
    auto* element = GST_ELEMENT_CLASS(klass);
    gst_element_class_set_static_metadata(element, "Failing MPEG audio decoder",
                                          "Codec/Decoder/Audio", "Decodes, then fails", "tests");
    gst_element_class_add_static_pad_template(element, &failingDecoderSink);
    gst_element_class_add_static_pad_template(element, &failingDecoderSrc);
}

static void failing_decoder_init(FailingDecoder* self) {
    GstElement* decoder = gst_element_factory_make("mpg123audiodec", nullptr);
    if (!decoder) decoder = gst_element_factory_make("avdec_mp2float", nullptr);
    GstElement* failer = gst_element_factory_make("identity", nullptr);
    g_object_set(failer, "error-after", kBuffersBeforeError, nullptr);
    gst_bin_add_many(GST_BIN(self), decoder, failer, nullptr);
    gst_element_link(decoder, failer);
    GstPad* in = gst_element_get_static_pad(decoder, "sink");
    GstPad* out = gst_element_get_static_pad(failer, "src");
    gst_element_add_pad(GST_ELEMENT(self), gst_ghost_pad_new("sink", in));
    gst_element_add_pad(GST_ELEMENT(self), gst_ghost_pad_new("src", out));
    gst_object_unref(in);
    gst_object_unref(out);
}

inline void registerFailingDecoder() {
    gst_element_register(nullptr, "failingdecoder", GST_RANK_PRIMARY + 100,
                         failing_decoder_get_type());
}

}  // namespace tessaroy::test
