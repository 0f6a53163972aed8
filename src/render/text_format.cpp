#include "render/text_format.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/text_format.h>

#include <vector>

namespace zarn {
namespace {

namespace pb = google::protobuf;

// Whether the field is written: a singular field when set (proto3 scalars when
// not at their default), a repeated field when it has elements.
bool isPresent(const pb::Message& message, const pb::FieldDescriptor* field) {
    const pb::Reflection* reflection = message.GetReflection();
    if (field->is_repeated()) return reflection->FieldSize(message, field) > 0;
    return reflection->HasField(message, field);
}

void appendValue(std::vector<std::string>& parts, const pb::Message& message, const pb::FieldDescriptor* field,
                 int index);

void appendFields(std::vector<std::string>& parts, const pb::Message& message) {
    const pb::Descriptor* descriptor = message.GetDescriptor();
    // The descriptor's field order is the order of declaration, not of number.
    for (int i = 0; i < descriptor->field_count(); ++i) {
        const pb::FieldDescriptor* field = descriptor->field(i);
        if (!isPresent(message, field)) continue;
        if (!field->is_repeated()) {
            appendValue(parts, message, field, -1);
            continue;
        }
        int size = message.GetReflection()->FieldSize(message, field);
        for (int j = 0; j < size; ++j) appendValue(parts, message, field, j);
    }
}

void appendValue(std::vector<std::string>& parts, const pb::Message& message, const pb::FieldDescriptor* field,
                 int index) {
    const pb::Reflection* reflection = message.GetReflection();
    if (field->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
        const pb::Message& nested = index < 0 ? reflection->GetMessage(message, field)
                                              : reflection->GetRepeatedMessage(message, field, index);
        parts.push_back(field->name() + " {");
        appendFields(parts, nested);
        parts.push_back("}");
        return;
    }
    // Scalars, texts and enumerations in the library's own value syntax;
    // texts keep their UTF-8 characters and escape only what must be.
    pb::TextFormat::Printer printer;
    printer.SetSingleLineMode(true);
    printer.SetUseUtf8StringEscaping(true);
    std::string value;
    printer.PrintFieldValueToString(message, field, index, &value);
    parts.push_back(field->name() + ": " + value);
}

}  // namespace

std::string oneLineText(const pb::Message& message) {
    std::vector<std::string> parts;
    appendFields(parts, message);
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += ' ';
        text += part;
    }
    return text;
}

}  // namespace zarn
