// A listing rendered page by page prints exactly what the one merged message
// would print, in both formats.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/timestamp.pb.h>
#include <google/protobuf/type.pb.h>
#include <gtest/gtest.h>

#include <sstream>

#include "render/output.h"

namespace zarn {
namespace {

using google::protobuf::DescriptorProto;
using google::protobuf::FileDescriptorProto;

// Pages of message descriptions: nested messages, enums, numbers, texts that
// need quoting in YAML, and an empty page in the middle.
std::vector<FileDescriptorProto> pages() {
    std::vector<FileDescriptorProto> out(3);
    google::protobuf::Struct::descriptor()->file()->CopyTo(&out[0]);
    google::protobuf::Type::descriptor()->file()->CopyTo(&out[2]);
    DescriptorProto odd;
    // In YAML, the name and the second reserved name would read as a boolean and a number without
    // quotes, and the first reserved name holds a line break. The field number 1500000 prints
    // there in exponent form.
    odd.set_name("yes");
    odd.add_reserved_name("multi\nline");
    odd.add_reserved_name("1e+06");
    odd.add_field()->set_number(1500000);
    *out[2].add_message_type() = odd;
    return out;
}

std::string viaPages(const std::vector<FileDescriptorProto>& all, bool json) {
    // The answer is told which repeated field of a page holds the items. It takes the pages in
    // order and gets a stream only in write().
    PagedAnswer answer(FileDescriptorProto::descriptor()->FindFieldByName("message_type"), json);
    for (const auto& page : all) EXPECT_FALSE(answer.add(page));
    std::ostringstream os;
    answer.write(os);
    return os.str();
}

std::string viaMergedMessage(const std::vector<FileDescriptorProto>& all, bool json) {
    FileDescriptorProto merged;
    for (const auto& page : all) {
        for (const auto& item : page.message_type()) *merged.add_message_type() = item;
    }
    std::ostringstream os;
    EXPECT_FALSE(writeMessage(os, merged, json, FileDescriptorProto::descriptor()->FindFieldByName("message_type")));
    return os.str();
}

TEST(PagedAnswer, PrintsWhatTheMergedMessagePrints) {
    for (bool json : {true, false}) {
        SCOPED_TRACE(json ? "json" : "yaml");
        EXPECT_EQ(viaPages(pages(), json), viaMergedMessage(pages(), json));
        // The items' key stays when there are none, so that a script finds it.
        EXPECT_EQ(viaPages({}, json), json ? "{\"messageType\":[]}\n" : "messageType: []\n");
        EXPECT_EQ(viaPages({FileDescriptorProto()}, json), viaMergedMessage({FileDescriptorProto()}, json));
        // Far more text than the answer keeps in one block: the blocks join
        // into the same text, an item never split or repeated at their seams.
        std::vector<FileDescriptorProto> many;
        for (int i = 0; i < 60; ++i) {
            for (auto& page : pages()) many.push_back(std::move(page));
        }
        const std::string merged = viaMergedMessage(many, json);
        EXPECT_GT(merged.size(), 4u * 64 * 1024);
        EXPECT_EQ(viaPages(many, json), merged);
    }
}

TEST(PagedAnswer, AnItemThatCannotBeRenderedIsAnError) {
    FileDescriptorProto page;
    page.add_message_type()->set_name("bad \xff");
    for (bool json : {true, false}) {
        PagedAnswer answer(FileDescriptorProto::descriptor()->FindFieldByName("message_type"), json);
        // The error comes from add(), before there is a stream to write to, and speaks of json in
        // YAML mode too. rfind from position 0 tests for a prefix.
        auto err = answer.add(page);
        ASSERT_TRUE(err);
        EXPECT_EQ(err->text().rfind("could not convert protobuf to json: invalid UTF-8", 0), 0u) << err->text();
    }
}

}  // namespace
}  // namespace zarn
