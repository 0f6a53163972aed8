// Tables: display widths by the C library, alignment, escaping, missing
// values, dot paths into nested messages and lists; and the one list of
// secret fields, which must name every field that holds a secret.
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "org/zarn/compute/v1/apikey.pb.h"
#include "org/zarn/compute/v1/billingaccount.pb.h"
#include "org/zarn/compute/v1/datacenter.pb.h"
#include "org/zarn/compute/v1/objectstorage.pb.h"
#include "org/zarn/compute/v1/vm.pb.h"
#include "render/secrets.h"
#include "render/table.h"
#include "zarn_proto_files.h"

namespace zarn {
namespace {

namespace v1 = org::zarn::compute::v1;

// The width is in terminal columns, neither bytes nor code points. The accented "cafe" case holds
// six bytes and five code points but fills four columns, because the combining accent takes no
// column of its own. Bytes that are not valid UTF-8 still count one column each, so broken text
// has a definite width too.
TEST(DisplayWidth, CountsColumnsAsATerminalShowsThem) {
    struct Case {
        std::string text;
        std::size_t width;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xe6\x97\xa5\xe6\x9c\xac", 4},       // two wide CJK characters
        {"cafe\xcc\x81", 4},                   // e + combining acute accent
        {"\xf0\x9f\x98\x80", 2},               // an emoji
        {"\xff\xfe", 2},                       // invalid bytes: one column each
        {"\xc3\xa9t\xc3\xa9", 3},              // precomposed accents
    };
    for (const auto& c : cases) EXPECT_EQ(displayWidth(c.text), c.width) << c.text;
}

// Returns the whole output as one string, so the tests compare padding, blanks at line ends and
// the last newline exactly.
std::string render(Table& table) {
    std::ostringstream out;
    table.write(out);
    return out.str();
}

// Padding comes after escaping. The tab in the third id turns into two visible characters, which
// makes that cell five columns wide, the widest of its column; with a gap of two, STATE starts at
// column 7. The first id is six bytes but four columns, so it gets three blanks. The widest state
// is the escaped pair at ten columns, which puts NOTE twelve columns further on.
TEST(Table, AlignsByDisplayWidthAndEscapesAndMarksMissingValues) {
    Table table(plainColumns({"id", "state", "note"}), true);
    table.addRow(nlohmann::json::parse(R"({"id":"\u65e5\u672c","state":"RUNNING","note":"a\nb\u001b[31m"})"));
    // A key that is left out (state) and an empty text (note) both show as "-", so a cell is not
    // left blank.
    table.addRow(nlohmann::json::parse(R"({"id":"x","note":""})"));
    // A tab, a C1 control and DEL are escaped too: the columns stay aligned.
    table.addRow(nlohmann::json::parse(R"({"id":"t\tab","state":"\u0085\u007f","note":"\r"})"));
    EXPECT_EQ(render(table),
              "ID     STATE       NOTE\n"
              "\xe6\x97\xa5\xe6\x9c\xac   RUNNING     a\\nb\\x1b[31m\n"
              "x      -           -\n"
              "t\\tab  \\u0085\\x7f  \\r\n");
}

TEST(Table, NoHeaderNoTrailingBlanksAndEmptyListing) {
    Table table(plainColumns({"id", "last"}), false);
    // The last cell is a lone space. Both it and the gap before it must vanish from the line end.
    table.addRow(nlohmann::json::parse(R"({"id":"long-id","last":" "})"));
    EXPECT_EQ(render(table), "long-id\n");
    // With no rows the widths come from the header texts alone, and the header line is still
    // printed.
    Table empty(plainColumns({"id", "name"}), true);
    EXPECT_EQ(render(empty), "ID  NAME\n");
}

TEST(Table, DotPathsReachIntoMessagesAndListsJoinWithCommas) {
    Table table(plainColumns({"id", "taxIds.type", "point.lat", "tags"}), true);
    // A path through a list collects the member from each element. The empty third element adds
    // nothing, not even a comma, so the cell is "vat,gst".
    table.addRow(nlohmann::json::parse(
        R"({"id":"b1","taxIds":[{"type":"vat"},{"type":"gst"},{}],"point":{"lat":1.5},"tags":["a","b"]})"));
    EXPECT_EQ(render(table),
              "ID  TAX IDS TYPE  POINT LAT  TAGS\n"
              "b1  vat,gst       1.5        a,b\n");
}

// A new word starts at a capital after a small letter or digit, and at the last capital of a run
// when a small letter follows. So "externalIP" keeps IP whole, while "VMList" splits before the L.
// A digit does not start a word ("ipv4Range" gives IPV4 RANGE), and a dot becomes a space.
TEST(TableHeaders, JsonNamesInWords) {
    const std::pair<std::string, std::string> cases[] = {
        {"id", "ID"},
        {"machineType", "MACHINE TYPE"},
        {"dataCenterId", "DATA CENTER ID"},
        {"externalIP", "EXTERNAL IP"},
        {"VMList", "VM LIST"},
        {"vcpuPriceHr", "VCPU PRICE HR"},
        {"disk.id", "DISK ID"},
        {"ipv4Range", "IPV4 RANGE"},
        {"countVmAvailable", "COUNT VM AVAILABLE"},
        {"sizeGib", "SIZE GIB"},
    };
    for (const auto& [name, header] : cases) EXPECT_EQ(headerText(name), header) << name;
}

TEST(TableColumns, NamesMatchWithoutRegardToCaseUnderscoreAndDash) {
    const std::vector<std::string> known = {"id", "machineType", "vcpuPriceHr", "vcpuPriceHr.value", "disk.sizeGib"};
    // The result holds the spelling of the known name, not that of the request, in the order asked
    // for. Several spellings of one name each give an entry, so duplicates are kept.
    auto matched = matchColumns({"MACHINETYPE", "machine_type", "Machine-Type", "ID", "vcpu_price_hr.VALUE",
                                 "Disk.size_gib"},
                                known);
    ASSERT_TRUE(matched) << matched.error().text();
    EXPECT_EQ(*matched, (std::vector<std::string>{"machineType", "machineType", "machineType", "id",
                                                  "vcpuPriceHr.value", "disk.sizeGib"}));
    // The dot separates path steps and is not skipped like "_" and "-", so "machine.type" does not
    // match machineType. A name that merely begins with a known one fails as well.
    EXPECT_FALSE(matchColumns({"machine.type"}, known));
    EXPECT_FALSE(matchColumns({"machinetypes"}, known));
}

TEST(TableColumns, DefaultsOfScalarsAndDecimalCells) {
    // A cluster: a price, an int32 at 0, a text left out, a list of texts.
    const auto* cluster = v1::ListClustersResponse::Cluster::descriptor();
    // A price message offers two columns: the field itself and its inner value. Both print the
    // same decimal text in the table below.
    auto known = knownColumns(cluster);
    EXPECT_NE(std::find(known.begin(), known.end(), "vcpuPriceHr.value"), known.end());
    Table table(messageColumns(cluster, {"machineType", "vcpuPriceHr", "vcpuPriceHr.value", "vcpuPerCpuThread",
                                         "gpuModel", "gpuModelPciTypes"}),
                true);
    // The number left out here prints as 0 in its cell, since the JSON form of protobuf omits a
    // plain scalar at its default. A text or list left out prints "-" instead, and so does the
    // price missing from the next row.
    table.addRow(nlohmann::json::parse(R"({"machineType":"std-a1","vcpuPriceHr":{"value":"0.0145"}})"));
    table.addRow(nlohmann::json::parse(R"({"vcpuPerCpuThread":2,"gpuModelPciTypes":["a","b"]})"));
    EXPECT_EQ(render(table),
              "MACHINE TYPE  VCPU PRICE HR  VCPU PRICE HR VALUE  VCPU PER CPU THREAD  GPU MODEL  GPU MODEL PCI TYPES\n"
              "std-a1        0.0145         0.0145               0                    -          -\n"
              "-             -              -                    2                    -          a,b\n");
    // A boolean and an enumeration at their defaults, and through a list.
    const auto* disk = v1::Disk::descriptor();
    // Picks singular enumeration fields through the descriptor, so the test does not depend on the
    // name of one.
    std::vector<std::string> names;
    for (int i = 0; i < disk->field_count(); ++i) {
        const auto* field = disk->field(i);
        if (field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_ENUM && !field->is_repeated())
            names.push_back(field->json_name());
    }
    ASSERT_FALSE(names.empty());
    // The JSON name serves as the camel-case name here. The two can differ, for example where a
    // schema sets json_name itself, so the result is checked before use.
    const auto* enumField = disk->FindFieldByCamelcaseName(names.front());
    ASSERT_NE(enumField, nullptr);
    auto columns = messageColumns(disk, {names.front()});
    // An absent enumeration shows the name of its value numbered 0, which the enumeration must
    // have, or the lookup returns null.
    EXPECT_EQ(columns.front().absent, enumField->enum_type()->FindValueByNumber(0)->name());
    // A boolean on the message itself falls back to "false". A path through a list falls back to
    // "-", as an empty list has no element whose default could be shown.
    auto flags = messageColumns(v1::BillingAccount::descriptor(), {"supplyEnabled", "taxIds.type"});
    EXPECT_EQ(flags[0].absent, "false");
    EXPECT_EQ(flags[1].absent, "-");
}

TEST(TableColumns, ShapeKnownAndDefaultColumnsOfAnswers) {
    // For a listing, items is the repeated field and row the type of its elements. For a single
    // answer items is null, and row is the message inside the response, not the response type.
    const TableShape list = tableShape(v1::ListBillingAccountsResponse::descriptor());
    ASSERT_NE(list.items, nullptr);
    EXPECT_EQ(list.row, v1::BillingAccount::descriptor());
    const TableShape single = tableShape(v1::GetVMResponse::descriptor());
    EXPECT_EQ(single.items, nullptr);
    EXPECT_EQ(single.row, v1::VM::descriptor());
    auto known = knownColumns(v1::BillingAccount::descriptor());
    EXPECT_NE(std::find(known.begin(), known.end(), "taxIds.type"), known.end());
    // The result is an optional error, so false means that each name is known. Names are matched
    // as loosely as in matchColumns: "tax_ids.VALUE" passes.
    EXPECT_FALSE(checkColumns({"id", "taxIds.value", "tax_ids.VALUE"}, known));
    auto err = checkColumns({"id", "nope"}, known);
    ASSERT_TRUE(err);
    // Only the start of the list of columns is compared, so fields added later in the message do
    // not break the test.
    EXPECT_TRUE(err->text().starts_with("unknown column \"nope\": the columns of this answer are id, createTime,"))
        << err->text();
    auto defaults = defaultColumns(v1::BillingAccount::descriptor());
    EXPECT_EQ(defaults.front(), "id");
    EXPECT_FALSE(checkColumns(defaults, known));
}

TEST(TableColumns, ColumnListsAreCommaSeparatedWithoutEmptyNames) {
    auto columns = parseColumnList("id,taxIds.type");
    ASSERT_TRUE(columns);
    EXPECT_EQ(*columns, (std::vector<std::string>{"id", "taxIds.type"}));
    // An empty name is refused at the start, in the middle and at the end, and so is a wholly
    // empty list.
    for (const char* bad : {"", "id,", ",id", "id,,name"}) EXPECT_FALSE(parseColumnList(bad)) << bad;
}

// A field whose name says it may hold a secret must be on the list, or be
// named here as not secret, with the reason.
TEST(SecretFields, EveryFieldThatLooksSecretIsListed) {
    // Entries are compared as full protobuf names, so each one exempts a single field of a single
    // message, not all fields of that name.
    const std::vector<std::string> notSecret = {
        "org.zarn.compute.v1.DeleteApiKeyRequest.apikey_id",  // an identifier
        "org.zarn.compute.v1.ObjectStorageKey.access_key",     // the public half of a key pair
        "org.zarn.compute.v1.DeleteObjectStorageKeyRequest.access_key",
        "org.zarn.compute.v1.GetObjectStorageSessionKeyResponse.access_key",
        "org.zarn.compute.v1.CreateVMRequest.custom_ssh_keys",  // public keys
        "org.zarn.compute.v1.CreateVMRequest.MetadataEntry.key",  // a metadata name; values are the user's
        "org.zarn.compute.v1.VM.MetadataEntry.key",
    };
    // The first part looks at the last word of a name, singular or plural; the second finds
    // "secret" or "password" anywhere. So "api_keys" and "secret_id" match, but "key_id" does not.
    const std::regex looksSecret("(^|_)(key|secret|token|password|credential)s?$|secret|password");
    // These endings are exempt in every message. Only the singular "ssh_key" is covered, which is
    // why custom_ssh_keys needs its entry above.
    const std::regex notASecretKind("(^|_)(page_token|ssh_key|public_key|ssh_key_id|next_page_token)$");
    const auto listed = secretFields();
    std::vector<std::string> missing;
    const auto* file = v1::ListVMsRequest::descriptor()->file();
    std::vector<const google::protobuf::FileDescriptor*> files = {
        file, v1::ApiKey::descriptor()->file(), v1::ObjectStorageKey::descriptor()->file(),
        v1::BillingAccount::descriptor()->file()};
    // Must come before the lookups by name, which find only files the generated pool knows about.
    registerProtoFiles();
    const auto* pool = google::protobuf::DescriptorPool::generated_pool();
    for (const char* name : {"auth.proto", "datacenter.proto", "network.proto", "project.proto", "region.proto",
                             "sshkey.proto"}) {
        if (const auto* more = pool->FindFileByName(std::string("org/zarn/compute/v1/") + name)) files.push_back(more);
    }
    // A std::function, because the lambda calls itself for nested types. Protobuf represents a map
    // field as a nested entry message, which is how names such as VM.MetadataEntry.key are
    // reached.
    std::function<void(const google::protobuf::Descriptor*)> visit = [&](const google::protobuf::Descriptor* type) {
        for (int i = 0; i < type->nested_type_count(); ++i) visit(type->nested_type(i));
        for (int i = 0; i < type->field_count(); ++i) {
            const auto* field = type->field(i);
            if (field->type() != google::protobuf::FieldDescriptor::TYPE_STRING) continue;
            if (!std::regex_search(field->name(), looksSecret) || std::regex_search(field->name(), notASecretKind))
                continue;
            const std::string& full = field->full_name();
            if (std::find(listed.begin(), listed.end(), full) != listed.end()) continue;
            if (std::find(notSecret.begin(), notSecret.end(), full) != notSecret.end()) continue;
            // Names are gathered rather than failed one by one, so a single run reports them all.
            missing.push_back(full);
        }
    };
    for (const auto* each : files)
        for (int i = 0; i < each->message_type_count(); ++i) visit(each->message_type(i));
    EXPECT_TRUE(missing.empty()) << "fields that look secret but are not on the list: " << ::testing::PrintToString(missing);
}

TEST(SecretFields, RedactedJsonHidesListedValuesOnly) {
    v1::ObjectStorageKey key;
    key.set_id("k1");
    key.set_access_key("AKIA1");
    key.set_secret_key("s3cr3t");
    auto json = redactedJson(key);
    ASSERT_TRUE(json);
    // The marker replaces the value but keeps the key, so a reader still sees that a secret was
    // set. The access key stays readable.
    EXPECT_EQ(*json, R"({"id":"k1","accessKey":"AKIA1","secretKey":"<redacted>"})");
    v1::ListApiKeysResponse keys;
    keys.add_api_keys()->set_key("zk_1");
    // This entry has no key set, and its output must have no marker: redaction does not invent a
    // field.
    keys.add_api_keys()->set_id("only-id");
    EXPECT_EQ(*redactedJson(keys), R"({"apiKeys":[{"key":"<redacted>"},{"id":"only-id"}]})");
}

}  // namespace
}  // namespace zarn
