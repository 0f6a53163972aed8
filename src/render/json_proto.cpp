// The canonical JSON of a protocol message, written on reflection: the
// library's own printer orders fields by number, leaves map entries unsorted
// and drops invalid UTF-8 without a word.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <memory>
#include <variant>

#include "core/text.h"
#include "render/json_text.h"
#include "render/output.h"
#include "zarn_proto_files.h"

namespace zarn {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Timestamps from 0001-01-01T00:00:00Z to 9999-12-31T23:59:59.999999999Z.
constexpr std::int64_t kMinTimestampSeconds = -62135596800;
constexpr std::int64_t kMaxTimestampSeconds = 253402300799;
// Durations up to ten thousand years either way.
constexpr std::int64_t kMaxDurationSeconds = 315576000000;
// One nanosecond short of a full second, so a fraction never carries into the seconds and fits the
// nine digits nanosFraction can print. Timestamps take 0 up to this value, durations take it with
// either sign.
constexpr std::int32_t kMaxNanos = 999999999;

// One value of a field: the field itself when singular, one element when repeated.
struct FieldValue {
    // Borrowed, not copied: a FieldValue may be used just as long as the message it was made from
    // is alive and unchanged.
    const Message& message;
    const FieldDescriptor* field;
    int index = -1;  // -1 for a singular field

    const Reflection& refl() const { return *message.GetReflection(); }
    // Decides which family of reflection getters runs. Protobuf treats a singular getter on a
    // repeated field, or the reverse, as a fatal usage error, so index must be given exactly when
    // the field is repeated.
    bool single() const { return index < 0; }

    // Like the getters below, this needs a field of the matching cpp_type; reflection aborts on a
    // mismatch. mapKeyOf and scalarOrMessage switch on cpp_type first, while the well-known
    // writers rely on the fixed layout of their types.
    std::int32_t int32() const {
        return single() ? refl().GetInt32(message, field) : refl().GetRepeatedInt32(message, field, index);
    }
    std::int64_t int64() const {
        return single() ? refl().GetInt64(message, field) : refl().GetRepeatedInt64(message, field, index);
    }
    std::uint32_t uint32() const {
        return single() ? refl().GetUInt32(message, field) : refl().GetRepeatedUInt32(message, field, index);
    }
    std::uint64_t uint64() const {
        return single() ? refl().GetUInt64(message, field) : refl().GetRepeatedUInt64(message, field, index);
    }
    double float64() const {
        return single() ? refl().GetDouble(message, field) : refl().GetRepeatedDouble(message, field, index);
    }
    float float32() const {
        return single() ? refl().GetFloat(message, field) : refl().GetRepeatedFloat(message, field, index);
    }
    bool boolean() const {
        return single() ? refl().GetBool(message, field) : refl().GetRepeatedBool(message, field, index);
    }
    // Gives the number instead of a value descriptor, so that enumValue can also print a number
    // the enum has no name for.
    int enumNumber() const {
        return single() ? refl().GetEnumValue(message, field) : refl().GetRepeatedEnumValue(message, field, index);
    }
    // The result refers either to the string inside the message or to *scratch, depending on how
    // the field is stored. Both must therefore outlive the use of the reference.
    const std::string& text(std::string* scratch) const {
        return single() ? refl().GetStringReference(message, field, scratch)
                        : refl().GetRepeatedStringReference(message, field, index, scratch);
    }
    const Message& nested() const {
        return single() ? refl().GetMessage(message, field) : refl().GetRepeatedMessage(message, field, index);
    }
};

// A map key, ordered as the keys are printed: false before true, integers by
// value, texts by their bytes.
using MapKey = std::variant<bool, std::int64_t, std::uint64_t, std::string>;

// Widens 32-bit keys to 64 bits, so four alternatives cover the key types. The keys of one map
// share one alternative, so comparing two of them compares their values and not the order of the
// alternatives in the variant.
MapKey mapKeyOf(const FieldValue& key) {
    switch (key.field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_BOOL: return key.boolean();
    case FieldDescriptor::CPPTYPE_INT32: return std::int64_t{key.int32()};
    case FieldDescriptor::CPPTYPE_INT64: return key.int64();
    case FieldDescriptor::CPPTYPE_UINT32: return std::uint64_t{key.uint32()};
    case FieldDescriptor::CPPTYPE_UINT64: return key.uint64();
    // Protobuf allows just integers, bools and strings as map keys, so what is left here is a
    // string. It is copied into the key, which may then outlive scratch.
    default: {
        std::string scratch;
        return key.text(&scratch);
    }
    }
}

// "2024-01-02T03:04:05" for seconds since the epoch (proleptic Gregorian calendar).
std::string civilTime(std::int64_t seconds) {
    // Division truncates towards zero, so a time before 1970 leaves a negative remainder, which is
    // moved to the day before. For -1 the result 0 days and -1 seconds becomes day -1 and second
    // 86399, that is 1969-12-31T23:59:59.
    std::int64_t days = seconds / 86400;
    std::int64_t secondOfDay = seconds % 86400;
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        --days;
    }
    // Days since 1970-01-01 to year, month and day, in 400-year eras from 0000-03-01.
    days += 719468;
    // Rounds down for negative days too, which plain division would not. For the seconds
    // timestamp() lets through, days is at least 306 here, so the era is 0 or more.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes the leap days out before dividing by 365. For 2024-01-02, days is 739192, era 5 and
    // dayOfEra 8707, so yearOfEra is (8707 - 5 + 0 - 0) / 365 = 23 and dayOfYear is 8707 - 8400 =
    // 307, counted from 1 March.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0, which puts the leap day at the end of the year; 153 is the
    // length of the five months March to July. Day 307 gives (1535 + 2) / 153 = 10, day 307 - 306
    // + 1 = 2 and month 10 - 9 = 1.
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    // January and February belong to the shifted year that began the March before, hence the added
    // 1: 23 + 5 * 400 + 1 = 2024.
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04" PRId64 "-%02u-%02uT%02d:%02d:%02d", year, month, day,
                  static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                  static_cast<int>(secondOfDay % 60));
    return buffer;
}

// ".5" style fractions with 0, 3, 6 or 9 digits, as few as hold the value.
std::string nanosFraction(std::int32_t nanos) {
    // Expects 0 to kMaxNanos; duration() passes the magnitude, as a minus sign would land after
    // the point. 500000000 gives ".500", 120000 gives ".000120" and 1500 gives ".000001500".
    if (nanos == 0) return "";
    char buffer[16];
    if (nanos % 1000000 == 0) {
        std::snprintf(buffer, sizeof buffer, ".%03d", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
        std::snprintf(buffer, sizeof buffer, ".%06d", nanos / 1000);
    } else {
        std::snprintf(buffer, sizeof buffer, ".%09d", nanos);
    }
    return buffer;
}

// foo_bar.baz_qux → fooBar.bazQux; empty when the path would not read back.
std::string fieldMaskPath(std::string_view path) {
    std::string out;
    bool upperNext = false;
    for (const char c : path) {
        // A reader turns each capital into an underscore and a small letter, so fooBar would come
        // back as foo_bar, a different path.
        if (c >= 'A' && c <= 'Z') return "";
        if (c == '_') {
            // Two underscores in a row would shrink to a single capital, and the second one would
            // be lost.
            if (upperNext) return "";
            upperNext = true;
            continue;
        }
        if (upperNext) {
            // An underscore can be recovered only from a capital after it. foo_1 would become foo1
            // and read back without its underscore; the same goes for an underscore before a dot.
            if (c < 'a' || c > 'z') return "";
            out += static_cast<char>(c - 'a' + 'A');
            upperNext = false;
        } else {
            out += c;
        }
    }
    // A trailing underscore has no letter to mark it. An empty path also ends up as "", so
    // fieldMask refuses it like the others.
    return upperNext ? "" : out;
}

// Builds one JSON text in out_, with nested messages coming back through message() and appending
// to the same string. After an error out_ holds a half-written text that must be thrown away, as
// messageToJson does.
class ProtoJsonWriter {
public:
    // keepEmpty: a field written even when it holds nothing (a listing's items).
    explicit ProtoJsonWriter(const FieldDescriptor* keepEmpty = nullptr) : keepEmpty_(keepEmpty) {}

    // Entry point for the root and for nested messages alike, so a well-known type gets its
    // special form at any depth. Other types become an object of their present fields.
    Err message(const Message& message) {
        if (auto special = wellKnownWriter(message.GetDescriptor()->full_name())) {
            return (this->*special)(message);
        }
        out_ += '{';
        ZARN_TRY(members(message, false));
        out_ += '}';
        return {};
    }

    // Moves the text out, so it is to be called once, after message() has succeeded.
    std::string take() { return std::move(out_); }

private:
    using Writer = Err (ProtoJsonWriter::*)(const Message&);

    // Returns nullptr for an ordinary type. any() also uses this as a test, because the answer
    // decides how the packed message is laid out.
    static Writer wellKnownWriter(const std::string& name) {
        static const std::pair<const char*, Writer> kWriters[] = {
            {"google.protobuf.Timestamp", &ProtoJsonWriter::timestamp},
            {"google.protobuf.Duration", &ProtoJsonWriter::duration},
            {"google.protobuf.FieldMask", &ProtoJsonWriter::fieldMask},
            {"google.protobuf.Struct", &ProtoJsonWriter::structObject},
            {"google.protobuf.Value", &ProtoJsonWriter::value},
            {"google.protobuf.ListValue", &ProtoJsonWriter::listValue},
            {"google.protobuf.Any", &ProtoJsonWriter::any},
            {"google.protobuf.DoubleValue", &ProtoJsonWriter::wrapper},
            {"google.protobuf.FloatValue", &ProtoJsonWriter::wrapper},
            {"google.protobuf.Int64Value", &ProtoJsonWriter::wrapper},
            {"google.protobuf.UInt64Value", &ProtoJsonWriter::wrapper},
            {"google.protobuf.Int32Value", &ProtoJsonWriter::wrapper},
            {"google.protobuf.UInt32Value", &ProtoJsonWriter::wrapper},
            {"google.protobuf.BoolValue", &ProtoJsonWriter::wrapper},
            {"google.protobuf.StringValue", &ProtoJsonWriter::wrapper},
            {"google.protobuf.BytesValue", &ProtoJsonWriter::wrapper},
        };
        for (const auto& [wellKnownName, writer] : kWriters) {
            if (name == wellKnownName) return writer;
        }
        return nullptr;
    }

    // The members of an object without its braces, in declaration order;
    // afterOther tells whether a member was written before them.
    Err members(const Message& message, bool afterOther) {
        const Descriptor* descriptor = message.GetDescriptor();
        const Reflection* reflection = message.GetReflection();
        for (int i = 0; i < descriptor->field_count(); ++i) {
            const FieldDescriptor* field = descriptor->field(i);
            // HasField is false for an implicit-presence field at its default
            // value, and for a presence field that was never set.
            const bool present =
                field->is_repeated() ? reflection->FieldSize(message, field) > 0 : reflection->HasField(message, field);
            // Descriptors are compared by address, so keepEmpty_ must come from the same pool as
            // the message's descriptor. An empty repeated field let through here is written as [],
            // an empty map as {}.
            if (!present && field != keepEmpty_) continue;
            if (afterOther) out_ += ',';
            afterOther = true;
            appendJsonString(out_, field->json_name());
            out_ += ':';
            ZARN_TRY(fieldValue(message, field));
        }
        return {};
    }

    Err fieldValue(const Message& message, const FieldDescriptor* field) {
        // Must come before the repeated test: a map field also counts as repeated and would
        // otherwise be printed as an array of entry objects.
        if (field->is_map()) return map(message, field);
        if (!field->is_repeated()) return scalarOrMessage({message, field});
        out_ += '[';
        const int size = message.GetReflection()->FieldSize(message, field);
        for (int i = 0; i < size; ++i) {
            if (i > 0) out_ += ',';
            ZARN_TRY(scalarOrMessage({message, field, i}));
        }
        out_ += ']';
        return {};
    }

    // Appends a single value: a singular field, a list element, a map value or the content of a
    // wrapper. Failures come only from texts and nested messages; the other cases break out to the
    // success return.
    Err scalarOrMessage(const FieldValue& v) {
        switch (v.field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32: out_ += std::to_string(v.int32()); break;
        case FieldDescriptor::CPPTYPE_UINT32: out_ += std::to_string(v.uint32()); break;
        // 64-bit integers are texts: JSON readers often hold numbers as doubles.
        case FieldDescriptor::CPPTYPE_INT64: out_ += '"' + std::to_string(v.int64()) + '"'; break;
        case FieldDescriptor::CPPTYPE_UINT64: out_ += '"' + std::to_string(v.uint64()) + '"'; break;
        case FieldDescriptor::CPPTYPE_DOUBLE: floatingPoint(v.float64()); break;
        // The float goes on in its own width. Turned into a double first, 0.1f would print as
        // 0.10000000149011612 instead of 0.1.
        case FieldDescriptor::CPPTYPE_FLOAT: floatingPoint(v.float32()); break;
        case FieldDescriptor::CPPTYPE_BOOL: out_ += v.boolean() ? "true" : "false"; break;
        case FieldDescriptor::CPPTYPE_ENUM: enumValue(v.field->enum_type(), v.enumNumber()); break;
        case FieldDescriptor::CPPTYPE_STRING: {
            std::string scratch;
            const std::string& text = v.text(&scratch);
            // Bytes fields share CPPTYPE_STRING with texts, and only type() tells them apart. They
            // may hold any byte sequence, so they are written as base64 and skip the UTF-8 check.
            if (v.field->type() == FieldDescriptor::TYPE_BYTES) {
                out_ += '"' + base64Encode(text) + '"';
                return {};
            }
            return textValue(text, v.field);
        }
        case FieldDescriptor::CPPTYPE_MESSAGE: return message(v.nested());
        }
        return {};
    }

    // JSON has no literals for NaN and the infinities, so these become texts; jsonNumber takes
    // finite values only. The template picks the jsonNumber overload for the width of F.
    template <class F>
    void floatingPoint(F number) {
        if (std::isnan(number)) {
            out_ += "\"NaN\"";
        } else if (std::isinf(number)) {
            out_ += number > 0 ? "\"Infinity\"" : "\"-Infinity\"";
        } else {
            out_ += jsonNumber(number);
        }
    }

    void enumValue(const EnumDescriptor* type, int number) {
        // Google's NullValue stands for JSON null, whatever number is stored. This is how a null
        // inside a Struct or ListValue comes out as null and not as the name of the enum value.
        if (type->full_name() == "google.protobuf.NullValue") {
            out_ += "null";
            return;
        }
        // A value this program doesn't know still reaches the reader, as its number.
        if (const auto* known = type->FindValueByNumber(number)) {
            appendJsonString(out_, known->name());
        } else {
            out_ += std::to_string(number);
        }
    }

    // The check has to come before the append, because appendJsonString passes bytes from 0x80 up
    // through without testing that they are well formed.
    Err textValue(std::string_view text, const FieldDescriptor* field) {
        if (!isValidUtf8(text)) return makeError("invalid UTF-8 in string field " + field->full_name());
        appendJsonString(out_, text);
        return {};
    }

    // Keys are always JSON texts; entries are sorted by key.
    Err map(const Message& message, const FieldDescriptor* field) {
        const FieldDescriptor* keyField = field->message_type()->map_key();
        const FieldDescriptor* valueField = field->message_type()->map_value();
        const Reflection* reflection = message.GetReflection();
        // Holds pointers to the entries in the message, so just the keys are copied. Sorting is
        // needed because protobuf promises no order for map entries.
        std::vector<std::pair<MapKey, const Message*>> entries;
        for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
            const Message& entry = reflection->GetRepeatedMessage(message, field, i);
            entries.emplace_back(mapKeyOf({entry, keyField}), &entry);
        }
        // Keys compare by type, not as printed: integer keys 2 and 10 stay in that order, while
        // the text keys "10" and "2" sort with "10" first.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        out_ += '{';
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i > 0) out_ += ',';
            ZARN_TRY(mapKey(entries[i].first, keyField));
            out_ += ':';
            ZARN_TRY(scalarOrMessage({*entries[i].second, valueField}));
        }
        out_ += '}';
        return {};
    }

    // Numbers and bools need the quotes, since JSON allows only texts as member names. After the
    // three tests the variant can hold nothing but a uint64, so the last std::get cannot throw.
    Err mapKey(const MapKey& key, const FieldDescriptor* keyField) {
        if (const auto* text = std::get_if<std::string>(&key)) return textValue(*text, keyField);
        if (const auto* flag = std::get_if<bool>(&key)) {
            out_ += *flag ? "\"true\"" : "\"false\"";
        } else if (const auto* integer = std::get_if<std::int64_t>(&key)) {
            out_ += '"' + std::to_string(*integer) + '"';
        } else {
            out_ += '"' + std::to_string(std::get<std::uint64_t>(key)) + '"';
        }
        return {};
    }

    // Well-known types. Their fields are read by number through reflection so
    // that generated and dynamic instances are printed alike.

    static FieldValue fieldNumbered(const Message& message, int number) {
        // FindFieldByNumber gives null for a number the type lacks, so this suits only the types
        // matched by name in wellKnownWriter.
        return {message, message.GetDescriptor()->FindFieldByNumber(number)};
    }

    Err timestamp(const Message& message) {
        const std::int64_t seconds = fieldNumbered(message, 1).int64();
        const std::int32_t nanos = fieldNumbered(message, 2).int32();
        // Checked before civilTime runs, which keeps the year within four digits. Nanos count
        // forward even before 1970: seconds -1 with nanos 500000000 is 23:59:59.500 on 1969-12-31.
        if (seconds < kMinTimestampSeconds || seconds > kMaxTimestampSeconds || nanos < 0 || nanos > kMaxNanos) {
            return makeError("google.protobuf.Timestamp out of range: seconds " + std::to_string(seconds) +
                             ", nanos " + std::to_string(nanos));
        }
        out_ += '"' + civilTime(seconds) + nanosFraction(nanos) + "Z\"";
        return {};
    }

    Err duration(const Message& message) {
        const std::int64_t seconds = fieldNumbered(message, 1).int64();
        const std::int32_t nanos = fieldNumbered(message, 2).int32();
        // Seconds and nanos must point the same way, since the text has room for one sign; zero in
        // either goes with both.
        const bool mixedSigns = (seconds > 0 && nanos < 0) || (seconds < 0 && nanos > 0);
        if (seconds < -kMaxDurationSeconds || seconds > kMaxDurationSeconds || nanos < -kMaxNanos ||
            nanos > kMaxNanos || mixedSigns) {
            return makeError("google.protobuf.Duration out of range: seconds " + std::to_string(seconds) +
                             ", nanos " + std::to_string(nanos));
        }
        // The sign is written separately because seconds may be 0 while nanos is negative: 0 and
        // -500000000 give "-0.500s", where the seconds alone would print no minus.
        const bool negative = seconds < 0 || nanos < 0;
        const std::uint64_t wholeSeconds = seconds < 0 ? 0 - static_cast<std::uint64_t>(seconds) : seconds;
        out_ += '"';
        if (negative) out_ += '-';
        out_ += std::to_string(wholeSeconds) + nanosFraction(nanos < 0 ? -nanos : nanos) + "s\"";
        return {};
    }

    // Joins the converted paths with commas into one text, so foo_bar and baz become "fooBar,baz".
    // A mask without paths becomes an empty text, while one path that cannot be converted fails
    // the whole message.
    Err fieldMask(const Message& message) {
        const FieldDescriptor* paths = message.GetDescriptor()->FindFieldByNumber(1);
        std::string joined;
        for (int i = 0; i < message.GetReflection()->FieldSize(message, paths); ++i) {
            std::string scratch;
            const std::string& path = FieldValue{message, paths, i}.text(&scratch);
            const std::string camel = fieldMaskPath(path);
            if (camel.empty()) {
                return makeError("google.protobuf.FieldMask path \"" + path + "\" has no lowerCamelCase form");
            }
            if (i > 0) joined += ',';
            joined += camel;
        }
        appendJsonString(out_, joined);
        return {};
    }

    Err structObject(const Message& message) {
        // Field 1 is the map of members, so a Struct is printed as that map, sorted by key, and as
        // {} when empty. Its values come back through message() to value().
        return map(message, message.GetDescriptor()->FindFieldByNumber(1));
    }

    Err listValue(const Message& message) {
        // An empty list is still a list here, not a left-out field.
        const FieldDescriptor* values = message.GetDescriptor()->FindFieldByNumber(1);
        out_ += '[';
        for (int i = 0; i < message.GetReflection()->FieldSize(message, values); ++i) {
            if (i > 0) out_ += ',';
            ZARN_TRY(this->message(message.GetReflection()->GetRepeatedMessage(message, values, i)));
        }
        out_ += ']';
        return {};
    }

    // Prints the member of the oneof that is set, without a surrounding object. With none set
    // there is no JSON to write, not even null, which has a kind of its own; hence the error.
    Err value(const Message& message) {
        const auto* kind = message.GetDescriptor()->FindOneofByName("kind");
        const FieldDescriptor* set = kind ? message.GetReflection()->GetOneofFieldDescriptor(message, kind) : nullptr;
        if (!set) return makeError("google.protobuf.Value has no kind set");
        // The number is the one kind held as a double. floatingPoint would write NaN as the text
        // "NaN", which would read back as a string value, so non-finite numbers are refused first.
        if (set->cpp_type() == FieldDescriptor::CPPTYPE_DOUBLE) {
            const double number = FieldValue{message, set}.float64();
            if (!std::isfinite(number)) return makeError("google.protobuf.Value holds a number JSON cannot carry");
        }
        return scalarOrMessage({message, set});
    }

    // Writes the bare content without testing presence, so a wrapper that is set but holds the
    // default still shows: an Int32Value of 0 prints 0. An Int64Value of 5 prints "5" in quotes,
    // like other 64-bit integers.
    Err wrapper(const Message& message) { return scalarOrMessage(fieldNumbered(message, 1)); }

    Err any(const Message& message) {
        std::string urlScratch, valueScratch;
        const std::string& url = fieldNumbered(message, 1).text(&urlScratch);
        const std::string& bytes = fieldNumbered(message, 2).text(&valueScratch);
        if (url.empty() && bytes.empty()) {
            out_ += "{}";
            return {};
        }
        // The type name is what follows the last slash: "x/pkg.Type" gives "pkg.Type". Without a
        // slash rfind returns npos, which wraps to 0 when 1 is added, so the whole text is the
        // name.
        const std::string typeName = url.substr(url.rfind('/') + 1);
        registerProtoFiles();  // files register on first use; a name may be of one not used yet
        const Descriptor* type = message.GetDescriptor()->file()->pool()->FindMessageTypeByName(typeName);
        if (!type) return makeError("google.protobuf.Any holds the unknown type \"" + url + "\"");
        // Must outlive inner, whose prototype may belong to it; being declared first, it is
        // destroyed last. The delegate setting makes it use the generated class for types of the
        // generated pool.
        google::protobuf::DynamicMessageFactory factory;
        factory.SetDelegateToGeneratedFactory(true);
        std::unique_ptr<Message> inner(factory.GetPrototype(type)->New());
        if (!inner->ParseFromString(bytes)) {
            return makeError("google.protobuf.Any holds a value that is not a valid " + typeName);
        }
        if (!isValidUtf8(url)) return makeError("invalid UTF-8 in google.protobuf.Any type URL");
        out_ += "{\"@type\":";
        appendJsonString(out_, url);
        // Well-known types may print as something other than an object, so they go under "value":
        // a Duration of 3 seconds gives "value":"3s". The members of other types stand next to
        // "@type", with true asking for the comma before the first one.
        if (wellKnownWriter(type->full_name())) {
            out_ += ",\"value\":";
            ZARN_TRY(this->message(*inner));
        } else {
            ZARN_TRY(members(*inner, true));
        }
        out_ += '}';
        return {};
    }

    // Borrowed descriptor, or null when no empty field is to be kept.
    const FieldDescriptor* keepEmpty_;
    std::string out_;
};

}  // namespace

// Uses a fresh writer for each call and hands out its text only on success, so callers never see
// partial JSON.
Result<std::string> messageToJson(const google::protobuf::Message& message,
                                  const google::protobuf::FieldDescriptor* keepEmpty) {
    ProtoJsonWriter writer(keepEmpty);
    if (auto err = writer.message(message)) return *err;
    return writer.take();
}

}  // namespace zarn
