// The JSON printer (and the YAML made from it) on arbitrary messages of every
// response type of every service: the first byte picks the type, the rest is
// its wire encoding. Every message prints or gives an error; printed JSON is
// well-formed and its YAML reads back.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/yaml_reader.h"
#include "fuzz_input.h"
#include "render/output.h"
#include "zarn_proto_files.h"

namespace {

namespace pb = google::protobuf;

// The answer types of every method of every service, in a fixed order.
const std::vector<const pb::Descriptor*>& responseTypes() {
    static const std::vector<const pb::Descriptor*> types = [] {
        std::set<std::string> names;
        std::vector<const pb::Descriptor*> found;
        zarn::registerProtoFiles();
        std::string files = ZARN_PROTO_FILES;
        std::size_t start = 0;
        while (start <= files.size()) {
            std::size_t end = files.find(',', start);
            if (end == std::string::npos) end = files.size();
            const pb::FileDescriptor* file = pb::DescriptorPool::generated_pool()->FindFileByName(files.substr(start, end - start));
            for (int s = 0; file && s < file->service_count(); ++s) {
                for (int m = 0; m < file->service(s)->method_count(); ++m) {
                    const pb::Descriptor* type = file->service(s)->method(m)->output_type();
                    if (names.insert(type->full_name()).second) found.push_back(type);
                }
            }
            start = end + 1;
        }
        if (found.empty()) std::abort();  // the generated code was not linked in
        return found;
    }();
    return types;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto& types = responseTypes();
    const pb::Descriptor* type = types[data[0] % types.size()];
    std::unique_ptr<pb::Message> message(pb::MessageFactory::generated_factory()->GetPrototype(type)->New());
    if (!message->ParseFromArray(data + 1, static_cast<int>(size - 1))) return 0;

    auto json = zarn::messageToJson(*message);
    std::ostringstream yaml;
    zarn::Err yamlErr = zarn::writeMessage(yaml, *message, false);
    if (!json) {
        ZARN_FUZZ_CHECK(yamlErr.has_value());
        return 0;
    }
    ZARN_FUZZ_CHECK(nlohmann::json::accept(*json));
    ZARN_FUZZ_CHECK(!yamlErr);
    auto tree = zarn::readYaml(yaml.str());
    if (!tree) {
        std::fprintf(stderr, "unreadable YAML (%s):\n%s", tree.error().text().c_str(), yaml.str().c_str());
        std::abort();
    }
    return 0;
}
