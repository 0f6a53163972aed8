// The emulator's state file reader on arbitrary bytes: the first byte picks
// the binary or the JSON form, the rest is the file. It must never crash; a
// state it reads must encode and read back (the same state, in the binary
// form; JSON text drops what it cannot hold, such as unknown fields).
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "file_format.h"

namespace {

// Maps in key order, so that two equal states give equal bytes.
std::string canonicalBytes(const google::protobuf::Message& message) {
    std::string out;
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    message.SerializeToCodedStream(&coded);
    coded.Trim();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Malformed text fields are logged by the decoder: noise at this rate.
    static const bool quiet = (google::protobuf::SetLogHandler(nullptr), true);
    (void)quiet;
    if (size == 0) return 0;
    const bool json = (data[0] & 1) != 0;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    auto state = zarn::emu::decodeStateFile(bytes, json, "fuzz");
    if (!state) {
        if (state.error().text().empty()) std::abort();
        return 0;
    }
    auto encoded = zarn::emu::encodeStateFile(*state, json);
    if (!encoded) return 0;  // a JSON form that cannot print what it read (e.g. a bad timestamp)
    auto again = zarn::emu::decodeStateFile(*encoded, json, "fuzz");
    if (!again) std::abort();
    if (!json && canonicalBytes(*again) != canonicalBytes(*state)) std::abort();
    return 0;
}
