/*
 * Checks any request message through protobuf reflection, without code for each type: enum numbers
 * must be declared and metadata entries must keep to their size limits. The walk starts at
 * checkRequest with an empty path, and checkMessage and checkField call each other down through
 * nested messages, extending the path so that an error names the exact field. The first failure
 * ends the walk. Apart from that, requestTypes collects the input types of the service methods
 * from the generated descriptors.
 */
#include "request_checks.h"

#include <google/protobuf/descriptor.h>

#include <string>
#include <vector>

#include "org/zarn/compute/v1/apikey.pb.h"
#include "org/zarn/compute/v1/auth.pb.h"
#include "org/zarn/compute/v1/billingaccount.pb.h"
#include "org/zarn/compute/v1/datacenter.pb.h"
#include "org/zarn/compute/v1/network.pb.h"
#include "org/zarn/compute/v1/objectstorage.pb.h"
#include "org/zarn/compute/v1/project.pb.h"
#include "org/zarn/compute/v1/region.pb.h"
#include "org/zarn/compute/v1/sshkey.pb.h"
#include "org/zarn/compute/v1/vm.pb.h"
#include "status.h"

namespace zarn::emu {

namespace cv1 = org::zarn::compute::v1;

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Joins the parts with dots and adds the index unless it is negative: prefix "a", field "b" and
// index 2 give "a.b[2]", while index -1 gives "a.b". An empty prefix adds no leading dot.
std::string fieldPath(const std::string& prefix, const FieldDescriptor& field, int index) {
    std::string path = prefix;
    if (!path.empty()) path.push_back('.');
    path.append(field.name());
    if (index >= 0) {
        path.push_back('[');
        path.append(std::to_string(index));
        path.push_back(']');
    }
    return path;
}

// Open enums, as in proto3, keep undeclared numbers when a message is parsed, so such a value
// arrives here intact and has to be looked up.
grpc::Status checkEnumNumber(const FieldDescriptor& field, int number, const std::string& path) {
    if (field.enum_type()->FindValueByNumber(number)) return grpc::Status::OK;
    return invalidArgument("invalid " + path + ": unknown value " + std::to_string(number));
}

// Metadata is a map of text to text: keys of 1 to 128 bytes, values of at
// most 256,000 bytes. The key is not echoed: it may be long or unprintable.
bool isMetadata(const FieldDescriptor& field) {
    // The name alone is not enough: a map called metadata with other key or value types is walked
    // like any other message. The map test comes first because only a map entry type has a key and
    // a value descriptor.
    if (!field.is_map() || field.name() != "metadata") return false;
    const auto* entry = field.message_type();
    return entry->map_key()->type() == FieldDescriptor::TYPE_STRING &&
           entry->map_value()->type() == FieldDescriptor::TYPE_STRING;
}

grpc::Status checkMetadataEntry(const Message& entry, const std::string& path) {
    const auto* descriptor = entry.GetDescriptor();
    const Reflection* reflection = entry.GetReflection();
    std::string scratch;
    // The returned reference may point into the scratch string, so the scratch has to live as long
    // as the key is used.
    const std::string& key = reflection->GetStringReference(entry, descriptor->map_key(), &scratch);
    // Sizes are in bytes, not characters: a key of 100 two-byte UTF-8 letters has 200 bytes and is
    // refused.
    if (key.empty() || key.size() > kMetadataMaxKeyBytes) {
        return invalidArgument("invalid " + path + ": a key of " + std::to_string(key.size()) +
                               " bytes (keys are 1 to " + std::to_string(kMetadataMaxKeyBytes) + " bytes)");
    }
    std::string valueScratch;
    const std::string& value = reflection->GetStringReference(entry, descriptor->map_value(), &valueScratch);
    if (value.size() > kMetadataMaxValueBytes) {
        return invalidArgument("invalid " + path + ": a value of " + std::to_string(value.size()) +
                               " bytes (values are at most " + std::to_string(kMetadataMaxValueBytes) + " bytes)");
    }
    return grpc::Status::OK;
}

// Declared ahead because checkField and checkMessage call each other.
grpc::Status checkMessage(const Message& message, const std::string& prefix);

grpc::Status checkField(const Message& message, const FieldDescriptor& field, const std::string& prefix) {
    const Reflection* reflection = message.GetReflection();
    const bool metadata = isMetadata(field);
    // Reflection presents a map as a repeated field of entry messages, so maps are handled in this
    // branch too.
    if (field.is_repeated()) {
        int size = reflection->FieldSize(message, &field);
        for (int i = 0; i < size; ++i) {
            if (field.cpp_type() == FieldDescriptor::CPPTYPE_ENUM) {
                EMU_TRY(checkEnumNumber(field, reflection->GetRepeatedEnumValue(message, &field, i),
                                        fieldPath(prefix, field, i)));
            } else if (field.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
                const Message& item = reflection->GetRepeatedMessage(message, &field, i);
                if (metadata) {
                    // No index goes into the path, since map entries have no defined order and a
                    // position would tell the client nothing.
                    EMU_TRY(checkMetadataEntry(item, fieldPath(prefix, field, -1)));
                } else {
                    // An ordinary map entry is walked as a message with the fields key and value,
                    // so a bad enum in a map "m" is reported as "m.value". Items of a plain
                    // repeated field keep their index.
                    EMU_TRY(checkMessage(item, fieldPath(prefix, field, field.is_map() ? -1 : i)));
                }
            }
        }
        return grpc::Status::OK;
    }
    if (field.cpp_type() == FieldDescriptor::CPPTYPE_ENUM) {
        return checkEnumNumber(field, reflection->GetEnumValue(message, &field), fieldPath(prefix, field, -1));
    }
    if (field.cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        return checkMessage(reflection->GetMessage(message, &field), fieldPath(prefix, field, -1));
    }
    // Strings, numbers and other scalars are not judged here; limits on them depend on the method.
    return grpc::Status::OK;
}

grpc::Status checkMessage(const Message& message, const std::string& prefix) {
    std::vector<const FieldDescriptor*> fields;
    // Lists just the fields that are set, in order of their numbers. Absent submessages are
    // therefore skipped, which also ends the recursion for types that contain themselves, and of
    // several bad fields the one with the lowest number is reported.
    message.GetReflection()->ListFields(message, &fields);
    for (const FieldDescriptor* field : fields) EMU_TRY(checkField(message, *field, prefix));
    return grpc::Status::OK;
}

}  // namespace

// The empty prefix makes paths start at the request's own fields, without the message name.
grpc::Status checkRequest(const Message& request) { return checkMessage(request, ""); }

const std::vector<const google::protobuf::Descriptor*>& requestTypes() {
    // Built once, on the first call, and then shared; initialization of a local static is
    // thread-safe. The descriptors belong to protobuf's generated pool, so the pointers stay valid
    // and must not be deleted.
    static const std::vector<const google::protobuf::Descriptor*> types = [] {
        // One message of each service's file: naming it links the file in.
        const google::protobuf::FileDescriptor* files[] = {
            cv1::GenerateApiKeyRequest::descriptor()->file(),  cv1::GetAuthRequest::descriptor()->file(),
            cv1::ListBillingAccountsRequest::descriptor()->file(), cv1::ListDataCentersRequest::descriptor()->file(),
            cv1::CreateNetworkRequest::descriptor()->file(),  cv1::ActivateRequest::descriptor()->file(),
            cv1::CreateProjectRequest::descriptor()->file(),  cv1::ListRegionsRequest::descriptor()->file(),
            cv1::CreateSshKeyRequest::descriptor()->file(),   cv1::CreateVMRequest::descriptor()->file(),
        };
        std::vector<const google::protobuf::Descriptor*> out;
        // Only services in the files named above are visited, so a new service file needs an entry
        // there. The order is file, service, method, and a type used by two methods appears twice.
        for (const auto* file : files) {
            for (int s = 0; s < file->service_count(); ++s) {
                const auto* service = file->service(s);
                for (int m = 0; m < service->method_count(); ++m) out.push_back(service->method(m)->input_type());
            }
        }
        return out;
    }();
    return types;
}

}  // namespace zarn::emu
