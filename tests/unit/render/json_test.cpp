// The message and record printers, on messages built at run time from a
// schema below and on the well-known types that ship with the library.
#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/duration.pb.h>
#include <google/protobuf/empty.pb.h>
#include <google/protobuf/field_mask.pb.h>
#include <google/protobuf/source_context.pb.h>
#include <google/protobuf/struct.pb.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/timestamp.pb.h>
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "render/json_text.h"
#include "render/output.h"

namespace zarn {
namespace {

namespace pb = google::protobuf;

// Declared out of number order on purpose, like the service's VM message.
constexpr const char* kSchema = R"pb(
  name: "render_test.proto"
  package: "zarn.rendertest"
  syntax: "proto3"
  dependency: "google/protobuf/timestamp.proto"
  enum_type {
    name: "State"
    value { name: "STATE_UNKNOWN" number: 0 }
    value { name: "RUNNING" number: 1 }
  }
  message_type {
    name: "Item"
    field { name: "name" number: 1 label: LABEL_OPTIONAL type: TYPE_STRING }
    field { name: "count" number: 2 label: LABEL_OPTIONAL type: TYPE_UINT64 }
  }
  message_type {
    name: "Sample"
    field { name: "name" number: 300 label: LABEL_OPTIONAL type: TYPE_STRING }
    field { name: "size_gib" number: 2 label: LABEL_OPTIONAL type: TYPE_INT64 }
    field { name: "vcpus" number: 140 label: LABEL_OPTIONAL type: TYPE_INT32 }
    field { name: "price_hr" number: 5 label: LABEL_OPTIONAL type: TYPE_FLOAT }
    field { name: "ratio" number: 6 label: LABEL_OPTIONAL type: TYPE_DOUBLE }
    field { name: "state" number: 7 label: LABEL_OPTIONAL type: TYPE_ENUM type_name: ".zarn.rendertest.State" }
    field { name: "data" number: 8 label: LABEL_OPTIONAL type: TYPE_BYTES }
    field { name: "labels" number: 9 label: LABEL_REPEATED type: TYPE_MESSAGE type_name: ".zarn.rendertest.Sample.LabelsEntry" }
    field { name: "slots" number: 10 label: LABEL_REPEATED type: TYPE_MESSAGE type_name: ".zarn.rendertest.Sample.SlotsEntry" }
    field { name: "created" number: 11 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: ".google.protobuf.Timestamp" }
    field { name: "items" number: 12 label: LABEL_REPEATED type: TYPE_MESSAGE type_name: ".zarn.rendertest.Item" }
    field { name: "child" number: 13 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: ".zarn.rendertest.Item" }
    field { name: "note" number: 14 label: LABEL_OPTIONAL type: TYPE_STRING oneof_index: 1 proto3_optional: true }
    field { name: "text" number: 15 label: LABEL_OPTIONAL type: TYPE_STRING oneof_index: 0 }
    field { name: "count" number: 16 label: LABEL_OPTIONAL type: TYPE_INT32 oneof_index: 0 }
    field { name: "flag" number: 17 label: LABEL_OPTIONAL type: TYPE_BOOL }
    field { name: "tags" number: 18 label: LABEL_REPEATED type: TYPE_STRING }
    field { name: "total" number: 19 label: LABEL_OPTIONAL type: TYPE_UINT64 }
    field { name: "offset" number: 20 label: LABEL_OPTIONAL type: TYPE_SINT64 }
    field { name: "vm_id" number: 21 label: LABEL_OPTIONAL type: TYPE_STRING json_name: "VMID" }
    nested_type {
      name: "LabelsEntry"
      field { name: "key" number: 1 label: LABEL_OPTIONAL type: TYPE_STRING }
      field { name: "value" number: 2 label: LABEL_OPTIONAL type: TYPE_STRING }
      options { map_entry: true }
    }
    nested_type {
      name: "SlotsEntry"
      field { name: "key" number: 1 label: LABEL_OPTIONAL type: TYPE_INT32 }
      field { name: "value" number: 2 label: LABEL_OPTIONAL type: TYPE_MESSAGE type_name: ".zarn.rendertest.Item" }
      options { map_entry: true }
    }
    oneof_decl { name: "choice" }
    oneof_decl { name: "_note" }
  }
)pb";

// The test schema in a pool of its own, with the Timestamp it imports.
class Schema {
public:
    // The pool starts out empty, so even an import of a well-known type resolves only against
    // files built into it earlier. A failure throws, so no sample is ever made from a half-built
    // schema.
    Schema() {
        pb::FileDescriptorProto timestamp;
        // The descriptor compiled into the library belongs to another pool. It is copied out as a
        // proto so that this pool can build its own Timestamp.
        pb::Timestamp::descriptor()->file()->CopyTo(&timestamp);
        pb::FileDescriptorProto file;
        // The order matters: timestamp goes in first because the schema depends on it, and the ||
        // chain parses kSchema into file before the last call builds it. The first step that fails
        // skips the rest.
        if (!pool_.BuildFile(timestamp) || !pb::TextFormat::ParseFromString(kSchema, &file) ||
            !pool_.BuildFile(file)) {
            throw std::runtime_error("test schema does not build");
        }
    }

    // A Sample filled from its text form.
    std::unique_ptr<pb::Message> sample(const std::string& text = "") {
        // The lookup gives null for an unknown name, but the constructor has already thrown if
        // Sample could not be built.
        const pb::Descriptor* type = pool_.FindMessageTypeByName("zarn.rendertest.Sample");
        // The prototype stays with the factory and New() hands over a message the caller owns.
        // That message still relies on the factory and the pool, so it must not outlive this
        // Schema.
        std::unique_ptr<pb::Message> message(factory_.GetPrototype(type)->New());
        // Parsing clears the message first, so the default empty text gives a Sample with nothing
        // set. A typo in a test's text throws here instead of showing up later as a puzzling
        // difference in output.
        if (!pb::TextFormat::ParseFromString(text, message.get())) throw std::runtime_error("bad sample: " + text);
        return message;
    }

private:
    // Must stay declared before factory_, which takes its address. Members are destroyed in
    // reverse order, so the factory goes before the descriptors it uses.
    pb::DescriptorPool pool_;
    pb::DynamicMessageFactory factory_{&pool_};
};

// Built once, on first use, and then shared by the tests. Its static lifetime keeps the
// descriptors and the factory alive longer than the local messages made from them.
Schema& schema() {
    static Schema instance;
    return instance;
}

// On failure the result is an empty string, which is no JSON text, so the caller's comparison
// fails as well. The streamed error text is evaluated only when the expectation fails, so error()
// is not called on a good result.
std::string jsonOf(const pb::Message& message) {
    auto json = messageToJson(message);
    EXPECT_TRUE(json.ok()) << json.error().text();
    return json.ok() ? *json : "";
}

// What out writes, checked to succeed.
std::string printed(const pb::Message& message, bool json) {
    std::ostringstream os;
    auto err = writeMessage(os, message, json);
    // The streamed part runs only when the expectation fails, that is when err holds something, so
    // the dereference is never reached without an error.
    EXPECT_FALSE(err) << err->text();
    return os.str();
}

// The error of out, checked to have written nothing.
std::string printError(const pb::Message& message, bool json) {
    std::ostringstream os;
    auto err = writeMessage(os, message, json);
    EXPECT_EQ(os.str(), "");
    // The placeholder makes an unexpected success show up as a readable mismatch with the expected
    // message, and avoids dereferencing an empty err.
    return err ? err->text() : "no error";
}

// The setters check no ranges, so this can also build the invalid timestamps that the out-of-range
// test needs.
pb::Timestamp timestamp(std::int64_t seconds, std::int32_t nanos) {
    pb::Timestamp t;
    t.set_seconds(seconds);
    t.set_nanos(nanos);
    return t;
}

// Each text goes through sample() and messageToJson() and is compared byte for byte, so key order
// and spacing count too. A few results need working out: the bytes FB FF split into the six-bit
// groups 62, 63 and 60, which gives "+/8=". The float 0.1 would print as 0.10000000149011612 if it
// were widened to double first. A count of 0 is printed because it is a set one-of member, while a
// vcpus of 0 has no presence and vanishes.
TEST(MessageJson, FollowsTheCanonicalMapping) {
    const struct {
        const char* what;
        // Protobuf text format. Inside the raw literals the compiler leaves backslashes alone, so
        // escapes such as \373 or \001 are decoded by the text parser.
        const char* text;
        const char* json;
    } cases[] = {
        {"declaration order, not number order", R"(vcpus: 4 size_gib: 20 name: "vm")",
         R"({"name":"vm","sizeGib":"20","vcpus":4})"},
        {"defaults left out", R"(name: "" vcpus: 0 flag: false state: STATE_UNKNOWN price_hr: 0)", "{}"},
        {"presence fields kept at their defaults", R"(note: "" count: 0 child {})",
         R"({"child":{},"note":"","count":0})"},
        {"one-of member", R"(text: "t")", R"({"text":"t"})"},
        {"maps sorted by key, integer keys by value",
         R"(labels { key: "b" value: "2" } labels { key: "a" value: "" }
            slots { key: 10 value { name: "x" } } slots { key: 9 } slots { key: -1 })",
         R"({"labels":{"a":"","b":"2"},"slots":{"-1":{},"9":{},"10":{"name":"x"}}})"},
        {"64-bit integers quoted", R"(size_gib: -5 total: 18446744073709551615 offset: -9223372036854775808)",
         R"({"sizeGib":"-5","total":"18446744073709551615","offset":"-9223372036854775808"})"},
        {"float in its own shortest form", "price_hr: 0.1", R"({"priceHr":0.1})"},
        {"large double in plain digits", "ratio: 1.5e6", R"({"ratio":1500000})"},
        {"tiny double with exponent", "ratio: 1e-7", R"({"ratio":1e-7})"},
        {"huge double with exponent", "ratio: 1e21", R"({"ratio":1e+21})"},
        {"NaN", "ratio: nan", R"({"ratio":"NaN"})"},
        {"infinity", "ratio: -inf", R"({"ratio":"-Infinity"})"},
        {"enum by name", "state: RUNNING", R"({"state":"RUNNING"})"},
        {"bytes in standard base64", R"(data: "\373\377")", R"({"data":"+/8="})"},
        {"bytes padded", R"(data: "hello")", R"({"data":"aGVsbG8="})"},
        {"string escapes", R"(name: "q\"b\\n\n\t\001\177é<&")", R"({"name":"q\"b\\n\n\t\u0001)" "\x7f" R"(é<&"})"},
        {"repeated fields and nested messages", R"(tags: "a" tags: "b" items { name: "x" count: 3 } items {})",
         R"({"items":[{"name":"x","count":"3"},{}],"tags":["a","b"]})"},
        {"explicit json name", R"(vm_id: "v")", R"({"VMID":"v"})"},
        {"timestamp inside a message", "created { seconds: 1 nanos: 500000000 }",
         R"({"created":"1970-01-01T00:00:01.500Z"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsonOf(*schema().sample(c.text)), c.json) << c.what;
    }
}

// The enum is a proto3 one, hence open: the message keeps 7 although only 0 and 1 have names. With
// no name to print, the number stands bare, without quotes.
TEST(MessageJson, UnknownEnumValueAsNumber) {
    auto message = schema().sample();
    message->GetReflection()->SetEnumValue(message.get(), message->GetDescriptor()->FindFieldByName("state"), 7);
    EXPECT_EQ(jsonOf(*message), R"({"state":7})");
}

// The tags in the bytes below are varints of (number << 3 | wire type). Field 300 with type 2 is
// 2402, written E2 12, followed by length 1 and "x". Field 99 with type 0 is 792, written 98 06,
// followed by the value 1. The explicit length 7 covers exactly these bytes.
TEST(MessageJson, UnknownFieldsNotPrinted) {
    auto message = schema().sample();
    // name (300) = "x", then an unknown varint field 99.
    ASSERT_TRUE(message->ParseFromString(std::string("\xe2\x12\x01x\x98\x06\x01", 7)));
    EXPECT_EQ(jsonOf(*message), R"({"name":"x"})");
}

TEST(MessageJson, InvalidUtf8IsAnErrorAndNothingIsWritten) {
    auto message = schema().sample();
    // Reflection puts the bytes in directly, with no parser in between. The literal is split
    // because "\xffb" would be read as a single, too large hex escape.
    message->GetReflection()->SetString(message.get(), message->GetDescriptor()->FindFieldByName("name"),
                                        "a\xff" "b");
    const std::string expected =
        "could not convert protobuf to json: invalid UTF-8 in string field zarn.rendertest.Sample.name";
    // Both formats give the same text, which speaks of json even for YAML, and printError also
    // checks that no partial output came before the error.
    EXPECT_EQ(printError(*message, true), expected);
    EXPECT_EQ(printError(*message, false), expected);

    // Overlong forms and surrogates are not UTF-8 either; four-byte characters are.
    for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"}) {
        // In turn: an overlong form of "/", the surrogate U+D800, U+110000 (one past the last code
        // point), and a three-byte sequence missing its last byte.
        EXPECT_FALSE(messageToJson(*schema().sample(std::string("name: \"") + bad + "\"")).ok()) << bad;
    }
    EXPECT_EQ(jsonOf(*schema().sample("name: \"\xf0\x9f\x98\x80\"")), "{\"name\":\"\xf0\x9f\x98\x80\"}");
}

// The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing: 123000000 nanos give .123,
// while 1000 nanos are one microsecond and need .000001. The rows also cover a leap day, a time
// before the epoch, and the first and last moments allowed, in years 1 and 9999.
TEST(MessageJson, TimestampFractionDigits) {
    const struct {
        std::int64_t seconds;
        std::int32_t nanos;
        const char* json;
    } cases[] = {
        {0, 0, R"("1970-01-01T00:00:00Z")"},
        {1700000000, 123000000, R"("2023-11-14T22:13:20.123Z")"},
        {1700000000, 123456000, R"("2023-11-14T22:13:20.123456Z")"},
        {1700000000, 123456789, R"("2023-11-14T22:13:20.123456789Z")"},
        {1700000000, 1000, R"("2023-11-14T22:13:20.000001Z")"},
        {951782400, 0, R"("2000-02-29T00:00:00Z")"},
        {-1, 0, R"("1969-12-31T23:59:59Z")"},
        {-62135596800, 0, R"("0001-01-01T00:00:00Z")"},
        {253402300799, 999999999, R"("9999-12-31T23:59:59.999999999Z")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jsonOf(timestamp(c.seconds, c.nanos)), c.json) << c.seconds << "/" << c.nanos;
    }
}

TEST(MessageJson, TimestampOutOfRange) {
    // One second past the last allowed value, which would be the start of year 10000.
    EXPECT_EQ(printError(timestamp(253402300800, 0), true),
              "could not convert protobuf to json: google.protobuf.Timestamp out of range: seconds 253402300800, "
              "nanos 0");
    // One second before year 1 begins.
    EXPECT_FALSE(messageToJson(timestamp(-62135596801, 0)).ok());
    // Nanos must lie in 0 to 999999999, even when the seconds are in range. They count forward, so
    // a negative value is refused and not borrowed from the seconds.
    EXPECT_FALSE(messageToJson(timestamp(0, -1)).ok());
    EXPECT_FALSE(messageToJson(timestamp(0, 1000000000)).ok());
}

TEST(MessageJson, OtherWellKnownTypes) {
    pb::Duration duration;
    duration.set_seconds(-1);
    duration.set_nanos(-500000000);
    // Seconds and nanos carry the same sign, and the minus is printed once for the pair.
    EXPECT_EQ(jsonOf(duration), R"("-1.500s")");
    duration.set_seconds(0);
    duration.set_nanos(-1000);
    // With zero seconds the sign can come only from the nanos; an integer 0 for the seconds would
    // lose it.
    EXPECT_EQ(jsonOf(duration), R"("-0.000001s")");
    // The nanos are still -1000 from the step above, so the two parts now disagree in sign.
    duration.set_seconds(1);
    EXPECT_FALSE(messageToJson(duration).ok()) << "mixed signs";

    pb::Int64Value int64Value;
    int64Value.set_value(5);
    // A wrapper prints as its bare value, under the rules for that type, so a 64-bit integer is
    // quoted here too.
    EXPECT_EQ(jsonOf(int64Value), R"("5")");
    // An unset wrapper at the top level prints its default. The omission of defaults applies to
    // fields inside a message, and here there is no enclosing message.
    EXPECT_EQ(jsonOf(pb::UInt32Value()), "0");
    pb::FloatValue floatValue;
    floatValue.set_value(0.1f);
    EXPECT_EQ(jsonOf(floatValue), "0.1");

    // "b" is set before "a" on purpose: the output is sorted by key, whatever the insertion order.
    pb::Struct object;
    (*object.mutable_fields())["b"].set_number_value(1.5);
    auto* list = (*object.mutable_fields())["a"].mutable_list_value();
    list->add_values()->set_null_value(pb::NULL_VALUE);
    list->add_values()->set_string_value("x");
    list->add_values()->set_bool_value(true);
    // Calling the mutable accessor is enough to select the struct kind, which then prints as {}.
    list->add_values()->mutable_struct_value();
    EXPECT_EQ(jsonOf(object), R"({"a":[null,"x",true,{}],"b":1.5})");
    // A Value with no kind chosen differs from an explicit null: it has no JSON form and is an
    // error.
    EXPECT_FALSE(messageToJson(pb::Value()).ok()) << "a Value without kind";

    pb::FieldMask mask;
    mask.add_paths("foo_bar");
    mask.add_paths("baz.qux_quux");
    // Paths are joined with commas, and each dotted part is converted to lower camel case on its
    // own.
    EXPECT_EQ(jsonOf(mask), R"("fooBar,baz.quxQuux")");

    pb::Any any;
    EXPECT_EQ(jsonOf(any), "{}");
    any.PackFrom(timestamp(0, 0));
    // A type with its own JSON form, here a string, has no fields to place beside "@type", so it
    // goes under "value". The ordinary message below has its fields written next to "@type".
    EXPECT_EQ(jsonOf(any), R"({"@type":"type.googleapis.com/google.protobuf.Timestamp","value":"1970-01-01T00:00:00Z"})");
    pb::SourceContext context;
    context.set_file_name("a.proto");
    any.PackFrom(context);
    EXPECT_EQ(jsonOf(any), R"({"@type":"type.googleapis.com/google.protobuf.SourceContext","fileName":"a.proto"})");
    // Only the URL changes and the packed bytes stay. A type that cannot be found cannot be
    // decoded, so the conversion fails.
    any.set_type_url("type.googleapis.com/zarn.Nope");
    EXPECT_FALSE(messageToJson(any).ok());
}

TEST(MessageOutput, EmptyMessageInBothFormats) {
    EXPECT_EQ(printed(pb::Empty(), true), "{}\n");
    EXPECT_EQ(printed(pb::Empty(), false), "{}\n");
    // A list answer with no items has nothing left to print.
    EXPECT_EQ(printed(*schema().sample(), true), "{}\n");
}

TEST(MessageOutput, JsonIsOneLine) {
    // The newline is a separate ordinary literal because a raw string would keep \n as two
    // characters.
    EXPECT_EQ(printed(*schema().sample(R"(name: "vm" size_gib: 123)"), true), R"({"name":"vm","sizeGib":"123"})" "\n");
}

// Unlike the JSON, which follows declaration order, the YAML sorts keys at each level, and digits
// within a key compare as a number, so a9 comes before a10. Strings that would read back as
// another type are quoted: "3", "yes", the timestamp. 64-bit integers are already strings in the
// JSON mapping, hence "123", while the 32-bit vcpus is a number and 1500000 prints as 1.5e+06.
TEST(MessageOutput, YamlLayout) {
    auto message = schema().sample(R"(
        name: "vm" size_gib: 123 vcpus: 1500000 price_hr: 0.1 ratio: 1e-5
        child { name: "c" } items { name: "x" count: 3 } items { name: "z" }
        labels { key: "a10" value: "1" } labels { key: "a9" value: "yes" } labels { key: "a" value: "" }
        tags: "a" tags: "b" created { seconds: 0 })");
    EXPECT_EQ(printed(*message, false),
              "child:\n"
              "    name: c\n"
              "created: \"1970-01-01T00:00:00Z\"\n"
              "items:\n"
              "    - count: \"3\"\n"
              "      name: x\n"
              "    - name: z\n"
              "labels:\n"
              "    a: \"\"\n"
              "    a9: \"yes\"\n"
              "    a10: \"1\"\n"
              "name: vm\n"
              "priceHr: 0.1\n"
              "ratio: 1e-05\n"
              "sizeGib: \"123\"\n"
              "tags:\n"
              "    - a\n"
              "    - b\n"
              "vcpus: 1.5e+06\n");
}

// A record like the configuration's context: name and key always, the ids
// only when set.
Record contextRecord(std::string name, std::string key, std::string project = "") {
    // The fourth value, true, drops a field while it is empty. name and key lack it, so an empty
    // key still prints as "".
    return {
        {"name", "name", std::move(name)},
        {"key", "key", std::move(key)},
        {"billing-account", "billingAccount", std::string(), true},
        {"data-center", "dataCenter", std::string(), true},
        {"project", "project", std::move(project), true},
        {"region", "region", std::string(), true},
    };
}

std::string recordText(const Record& record, bool json) {
    std::ostringstream os;
    auto err = writeRecord(os, record, json);
    EXPECT_FALSE(err) << err->text();
    return os.str();
}

std::string recordsText(const std::vector<Record>& records, bool json) {
    std::ostringstream os;
    auto err = writeRecords(os, records, json);
    EXPECT_FALSE(err) << err->text();
    return os.str();
}

TEST(RecordOutput, OmitsEmptyFieldsAndKeepsDeclarationOrder) {
    EXPECT_EQ(recordText(contextRecord("dev", "main"), true), R"({"name":"dev","key":"main"})" "\n");
    EXPECT_EQ(recordText(contextRecord("dev", "main"), false), "name: dev\nkey: main\n");
    // Empty key and set project together: the first stays because it is not marked for omission,
    // the second appears because it has a value, and the unset ids between them leave no gap.
    EXPECT_EQ(recordText(contextRecord("dev", "", "p1"), true), R"({"name":"dev","key":"","project":"p1"})" "\n");
    EXPECT_EQ(recordText(contextRecord("dev", "", "p1"), false), "name: dev\nkey: \"\"\nproject: p1\n");
}

TEST(RecordOutput, EmptyList) {
    // No records still make a list, so the output is [] in both formats and never blank.
    EXPECT_EQ(recordsText({}, true), "[]\n");
    EXPECT_EQ(recordsText({}, false), "[]\n");
}

TEST(RecordOutput, ListOfRecordsWithNumbers) {
    // keepZero is inverted into the omit flag: "b" loses its zero vcpus while "c" keeps it. A
    // false ok is printed because that field is not marked for omission.
    auto item = [](std::string id, std::uint64_t vcpus, bool keepZero) {
        return Record{{"id", "id", std::move(id)},
                      {"vcpus", "vcpus", vcpus, !keepZero},
                      {"offset", "offset", std::int64_t{-3}},
                      {"ok", "ok", vcpus > 0}};
    };
    const std::vector<Record> records = {item("a", 4, false), item("b", 0, false), item("c", 0, true)};
    // Record integers are plain numbers even when 64 bits wide, unlike the quoted ones in message
    // JSON.
    EXPECT_EQ(recordsText(records, true),
              R"([{"id":"a","vcpus":4,"offset":-3,"ok":true},{"id":"b","offset":-3,"ok":false},)"
              R"({"id":"c","vcpus":0,"offset":-3,"ok":false}])" "\n");
    EXPECT_EQ(recordsText(records, false),
              "- id: a\n  vcpus: 4\n  offset: -3\n  ok: true\n"
              "- id: b\n  offset: -3\n  ok: false\n"
              "- id: c\n  vcpus: 0\n  offset: -3\n  ok: false\n");
}

TEST(RecordOutput, JsonEscapesHtmlCharacters) {
    EXPECT_EQ(recordText(contextRecord("<a&b>", "\"q\"\n"), true),
              R"({"name":"\u003ca\u0026b\u003e","key":"\"q\"\n"})" "\n");
}

// The C0 and C1 controls never stand raw in JSON (U+009B starts a terminal
// sequence); the text reads back the same, and other characters stay raw.
TEST(JsonText, ControlsAreEscapedAndReadBack) {
    for (unsigned code = 0; code < 0xA0; ++code) {
        // Skips printable ASCII and also DEL (0x7F), leaving 0x00 to 0x1F and 0x80 to 0x9F.
        if (code >= 0x20 && code < 0x80) continue;
        std::string text = "a";
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else {
            // From U+0080 to U+00BF the UTF-8 form is C2 followed by the code itself, so U+009B
            // becomes C2 9B.
            text += static_cast<char>(0xC2);
            text += static_cast<char>(code);
        }
        text += "b";
        std::string json;
        // Appends the text with its surrounding quotes to whatever json already holds, hence a
        // fresh string for each code.
        appendJsonString(json, text);
        for (char c : json) {
            auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << "U+" << std::hex << code << ": " << json;  // ASCII only
        }
        // Reading back with an independent parser shows that the escape names the right character
        // and that the neighbours "a" and "b" survive, even for code 0.
        EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(), text) << json;
    }
    std::string kept;
    // U+00A0 is the first character after the C1 range and shares its lead byte C2, so escaping by
    // lead byte alone would fail here. U+00E9 and U+202E stay raw as well.
    appendJsonString(kept, "\xC2\xA0\xC3\xA9\xE2\x80\xAE");
    EXPECT_EQ(kept, "\"\xC2\xA0\xC3\xA9\xE2\x80\xAE\"");
}

TEST(RecordOutput, InvalidUtf8IsAnError) {
    for (const bool json : {true, false}) {
        std::ostringstream os;
        // The valid record comes first on purpose: if records were written as they were converted,
        // "ok" would already be in the stream when the second one fails.
        auto err = writeRecords(os, {contextRecord("ok", "k"), contextRecord("\xff", "k")}, json);
        ASSERT_TRUE(err);
        // Unlike the message printer, the record printer names the requested format in its error.
        EXPECT_EQ(err->text(), std::string(json ? "could not convert to json" : "could not convert to yaml") +
                                   ": field name holds invalid UTF-8");
        EXPECT_EQ(os.str(), "");
    }
}

}  // namespace
}  // namespace zarn
