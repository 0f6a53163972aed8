// The one-line text form: declaration order (not field-number order), nested
// and repeated messages, enumerations by name, escaping, no trailing space.
#include "render/text_format.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

namespace zarn {
namespace {

namespace pb = google::protobuf;

TEST(OneLineTextTest, DeclarationOrderNestingAndEnums) {
    // In DescriptorProto `extension` (6) is declared before `nested_type` (3);
    // in FieldDescriptorProto `extendee` (2) after `type_name` (6).
    pb::DescriptorProto message;
    message.set_name("Outer");
    message.add_nested_type()->set_name("Inner");
    pb::FieldDescriptorProto* extension = message.add_extension();
    extension->set_name("ext");
    extension->set_extendee(".Base");
    extension->set_number(7);
    extension->set_label(pb::FieldDescriptorProto::LABEL_REPEATED);
    extension->set_type_name(".Inner");
    message.add_nested_type()->set_name("Second");

    EXPECT_EQ(oneLineText(message),
              "name: \"Outer\" extension { name: \"ext\" number: 7 label: LABEL_REPEATED type_name: \".Inner\" "
              "extendee: \".Base\" } nested_type { name: \"Inner\" } nested_type { name: \"Second\" }");
}

TEST(OneLineTextTest, TextsKeepUtf8AndEscapeQuotesAndControls) {
    pb::FieldDescriptorProto field;
    field.set_name("caf\xc3\xa9 \"x\"\n\\");
    EXPECT_EQ(oneLineText(field), "name: \"caf\xc3\xa9 \\\"x\\\"\\n\\\\\"");
}

TEST(OneLineTextTest, EmptyMessageAndEmptyNestedMessage) {
    EXPECT_EQ(oneLineText(pb::DescriptorProto()), "");
    pb::DescriptorProto message;
    message.mutable_options();
    EXPECT_EQ(oneLineText(message), "options { }");
}

}  // namespace
}  // namespace zarn
