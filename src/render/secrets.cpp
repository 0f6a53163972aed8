/*
 * Replaces the secret values in a copy of a protobuf message and renders that copy as JSON.
 * redactedJson makes the copy, redact walks it by reflection down through nested messages, and
 * isSecret picks the fields by full name from the same table that secretFields hands out.
 */
#include "render/secrets.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <memory>

#include "render/output.h"

namespace zarn {
namespace {

constexpr std::string_view kSecretFields[] = {
    "org.zarn.compute.v1.ApiKey.key",
    "org.zarn.compute.v1.VerifyApiKeyRequest.key",
    "org.zarn.compute.v1.CreateVMRequest.password",
    "org.zarn.compute.v1.ObjectStorageKey.secret_key",
    "org.zarn.compute.v1.GetObjectStorageSessionKeyResponse.secret_key",
    "org.zarn.compute.v1.GetObjectStorageSessionKeyResponse.session_token",
};

// Names are in lower case, while HTTP ignores the case of header names: an exact comparison with
// "Authorization" finds nothing here.
constexpr std::string_view kSecretHeaders[] = {"authorization", "x-session-token"};

bool isSecret(const google::protobuf::FieldDescriptor* field) {
    return std::find(std::begin(kSecretFields), std::end(kSecretFields), field->full_name()) != std::end(kSecretFields);
}

void redact(google::protobuf::Message& message) {
    using google::protobuf::FieldDescriptor;
    const auto* reflection = message.GetReflection();
    std::vector<const FieldDescriptor*> fields;
    // ListFields returns only the fields that are set, so an absent secret stays absent instead of
    // showing up as a placeholder.
    reflection->ListFields(message, &fields);
    for (const auto* field : fields) {
        if (field->type() == FieldDescriptor::TYPE_MESSAGE) {
            if (field->is_repeated()) {
                for (int i = 0; i < reflection->FieldSize(message, field); ++i)
                    redact(*reflection->MutableRepeatedMessage(&message, field, i));
            } else {
                redact(*reflection->MutableMessage(&message, field));
            }
        } else if (isSecret(field) && field->type() == FieldDescriptor::TYPE_STRING) {
            if (field->is_repeated()) {
                for (int i = 0; i < reflection->FieldSize(message, field); ++i)
                    reflection->SetRepeatedString(&message, field, i, std::string(kRedacted));
            } else {
                reflection->SetString(&message, field, std::string(kRedacted));
            }
        }
    }
}

}  // namespace

std::span<const std::string_view> secretFields() { return kSecretFields; }
std::span<const std::string_view> secretHeaders() { return kSecretHeaders; }

Result<std::string> redactedJson(const google::protobuf::Message& message) {
    // New gives an empty message of the same concrete type, owned here. The copy is needed because
    // redact overwrites in place and the caller's message must keep its real values.
    std::unique_ptr<google::protobuf::Message> copy(message.New());
    copy->CopyFrom(message);
    redact(*copy);
    return messageToJson(*copy);
}

}  // namespace zarn
