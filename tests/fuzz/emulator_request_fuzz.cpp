// The emulator's request checks on arbitrary bytes: the first byte picks one
// of the request types the emulator serves, the rest is decoded as that
// message; whatever decodes is checked. The checks must never crash, and a
// refusal is always INVALID_ARGUMENT with a message.
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "request_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Malformed text fields are logged by the decoder: noise at this rate.
    static const bool quiet = (google::protobuf::SetLogHandler(nullptr), true);
    (void)quiet;
    const auto& types = zarn::emu::requestTypes();
    if (size == 0 || size > (1u << 24) || types.empty()) return 0;
    const google::protobuf::Descriptor* type = types[data[0] % types.size()];
    const google::protobuf::Message* prototype =
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(type);
    if (!prototype) std::abort();
    std::unique_ptr<google::protobuf::Message> request(prototype->New());
    if (!request->ParseFromArray(data + 1, static_cast<int>(size - 1))) return 0;
    grpc::Status status = zarn::emu::checkRequest(*request);
    if (!status.ok() && (status.error_code() != grpc::StatusCode::INVALID_ARGUMENT || status.error_message().empty())) {
        std::abort();
    }
    return 0;
}
