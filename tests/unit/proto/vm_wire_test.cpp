// Wire facts of the VM and region services that the client depends on: field
// numbers and names the server uses, declaration order (JSON output follows it),
// and how odd answers decode.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include <cstdint>
#include <string>
#include <vector>

#include "org/zarn/compute/v1/region.grpc.pb.h"
#include "org/zarn/compute/v1/region.pb.h"
#include "org/zarn/compute/v1/vm.grpc.pb.h"
#include "org/zarn/compute/v1/vm.pb.h"

namespace {

namespace v1 = org::zarn::compute::v1;
using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using namespace std::string_literals;

// A plain character pointer, so one side of each join must be a std::string; two literals cannot
// be added.
constexpr const char* kPackage = "org.zarn.compute.v1.";

// A generated file is only in the pool when its code is linked in, so name a
// type of each file before looking anything up by name.
const DescriptorPool* pool() {
    // Being static, this runs on the first call and is skipped afterwards. Both descriptors are
    // used in the expression, which is what ties the two generated files into the program.
    static const bool linked = v1::VM::descriptor() != nullptr && v1::Region::descriptor() != nullptr;
    EXPECT_TRUE(linked);
    return DescriptorPool::generated_pool();
}

// Takes a name relative to the package, dotted for nested types as in "VM.NIC", and returns null
// when there is no such message.
const Descriptor* message(const std::string& name) {
    return pool()->FindMessageTypeByName(kPackage + name);
}

// Minimal protobuf wire writer, so answers can be shaped the way a server sends them.
void appendVarint(std::string& out, uint64_t value) {
    // Writes seven bits at a time, lowest first, and sets the top bit on each byte that has
    // another after it. 2402 gives 0xe2 and then 0x12: 2402 = 18 * 128 + 98, and 98 with the top
    // bit set is 0xe2.
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    // The last byte has its top bit clear. Zero skips the loop and still writes one byte, as the
    // format requires.
    out.push_back(static_cast<char>(value));
}

// Writes wire type 2, a length followed by raw bytes. Nested messages use the same form, so an
// empty text also serves as an empty message.
void appendText(std::string& out, int number, const std::string& text) {
    // The number is widened before the shift so that a large field number cannot overflow an int.
    appendVarint(out, (static_cast<uint64_t>(number) << 3) | 2);
    appendVarint(out, text.size());
    out += text;
}

// Writes wire type 0, whose bits are zero and need no OR. It suits unsigned integers and
// enumerations; a negative value would first have to be converted to 64 bits.
void appendNumber(std::string& out, int number, uint64_t value) {
    appendVarint(out, static_cast<uint64_t>(number) << 3);
    appendVarint(out, value);
}

struct Field {
    std::string name;
    int number;
    std::string json;
};

// The full field list of one message. Leaving a field out makes the count check fail, so a new
// schema field needs an entry here at its declared position.
struct MessageFields {
    std::string message;
    std::vector<Field> fields;  // in declaration order
};

// Messages whose names, numbers or order are easy to get wrong.
const std::vector<MessageFields> kDeclaredFields = {
    {"VM",
     {{"datacenter_id", 1, "datacenterId"},
      {"machine_type", 2, "machineType"},
      {"region_id", 200, "regionId"},
      {"region_name", 300, "regionName"},
      {"id", 4, "id"},
      {"external_ip_address", 5, "externalIpAddress"},
      {"internal_ip_address", 6, "internalIpAddress"},
      {"public_ip_address", 7, "publicIpAddress"},
      {"memory", 8, "memory"},
      {"cpu_model", 9, "cpuModel"},
      {"vcpus", 10, "vcpus"},
      {"gpu_model", 11, "gpuModel"},
      {"gpu_quantity", 12, "gpuQuantity"},
      {"one_state", 140, "oneState"},
      {"init_state", 14, "initState"},
      {"boot_disk_size_gib", 15, "bootDiskSizeGib"},
      {"price_hr", 16, "priceHr"},
      {"lcm_state", 170, "lcmState"},
      {"active_state", 17, "activeState"},
      {"renewable_energy", 18, "renewableEnergy"},
      {"image_id", 190, "imageId"},
      {"public_image_id", 19, "publicImageId"},
      {"public_image_name", 20, "publicImageName"},
      {"private_image_id", 21, "privateImageId"},
      {"image_name", 210, "imageName"},
      {"create_by", 22, "createBy"},
      {"nics", 23, "nics"},
      {"rules", 24, "rules"},
      {"security_group_ids", 25, "securityGroupIds"},
      {"short_state", 26, "shortState"},
      {"boot_disk", 27, "bootDisk"},
      {"storage_disks", 28, "storageDisks"},
      {"metadata", 29, "metadata"}}},
    {"GetVMResponse", {{"VM", 1, "VM"}}},
    {"ListVMsResponse", {{"VMs", 1, "VMs"}}},
    {"ListVMMachineTypesResponse",
     {{"request", 1, "request"},
      {"max_vcpu", 2, "maxVcpu"},
      {"max_memory_gib", 3, "maxMemoryGib"},
      {"max_gpu", 4, "maxGpu"},
      {"count_vm_available", 5, "countVmAvailable"},
      {"cpuModels", 6, "cpuModels"},
      {"gpuModels", 7, "gpuModels"},
      {"dataCenters", 8, "dataCenters"},
      {"hostConfigs", 9, "hostConfigs"}}},
    {"ListVMDataCentersResponse", {{"data_centers", 1, "dataCenters"}}},
    {"Region", {{"id", 1, "id"}, {"name", 2, "name"}}},
};

TEST(VmWire, FieldNamesNumbersAndJsonNamesInDeclarationOrder) {
    for (const auto& expected : kDeclaredFields) {
        SCOPED_TRACE(expected.message);
        const Descriptor* type = message(expected.message);
        ASSERT_NE(type, nullptr);
        // Besides catching added or removed fields, this keeps the index into the expected list
        // within bounds.
        ASSERT_EQ(type->field_count(), static_cast<int>(expected.fields.size()));
        for (int i = 0; i < type->field_count(); ++i) {
            const FieldDescriptor* field = type->field(i);
            // Compared by position, so two fields that swap places fail even when their names and
            // numbers are right.
            EXPECT_EQ(field->name(), expected.fields[i].name) << "position " << i;
            EXPECT_EQ(field->number(), expected.fields[i].number) << field->name();
            // The usual rule drops underscores and raises the next letter: "max_vcpu" becomes
            // "maxVcpu". Names without underscores, such as "VMs" and "cpuModels", pass through
            // unchanged.
            EXPECT_EQ(field->json_name(), expected.fields[i].json) << field->name();
        }
    }
}

TEST(VmWire, SkippedFieldNumbersStayUnused) {
    const std::vector<std::pair<std::string, std::vector<int>>> gaps = {
        {"VM", {3, 13}},
        {"CreateVMRequest", {11, 14}},
        {"VM.NIC", {4}},
        {"ListPublicVMImagesResponse.Image", {6}},
        {"ListVMMachineTypesResponse.HostConfigCategory", {4}},
        {"ListVMDataCentersResponse.DataCenter", {3}},
    };
    for (const auto& [name, numbers] : gaps) {
        SCOPED_TRACE(name);
        const Descriptor* type = message(name);
        ASSERT_NE(type, nullptr);
        // Lookup by number ignores declaration order, so a field added at the end of the message
        // with one of these numbers is still found.
        for (int number : numbers) EXPECT_EQ(type->FindFieldByNumber(number), nullptr) << number;
        // The numbers around a gap are still there: the gap is not an off-by-one.
        for (int number : numbers) EXPECT_NE(type->FindFieldByNumber(number + 1), nullptr) << number + 1;
    }
}

TEST(VmWire, ScalarTypesAndMaps) {
    // One expected scalar type. The same name can differ between messages: vcpus is unsigned in VM
    // and ResizeVMRequest but signed in CreateVMRequest, so the generated setters take different
    // C++ types.
    struct Typed {
        std::string message;
        std::string field;
        FieldDescriptor::Type type;
    };
    const std::vector<Typed> typed = {
        {"VM", "price_hr", FieldDescriptor::TYPE_FLOAT},
        {"VM", "memory", FieldDescriptor::TYPE_UINT32},
        {"VM", "vcpus", FieldDescriptor::TYPE_UINT32},
        {"ResizeVMRequest", "vcpus", FieldDescriptor::TYPE_UINT32},
        {"ResizeVMRequest", "memory_gib", FieldDescriptor::TYPE_UINT32},
        {"CreateVMRequest", "vcpus", FieldDescriptor::TYPE_INT32},
        {"CreateVMRequest", "memory_gib", FieldDescriptor::TYPE_INT32},
    };
    for (const auto& t : typed) {
        const FieldDescriptor* field = message(t.message)->FindFieldByName(t.field);
        ASSERT_NE(field, nullptr) << t.message << "." << t.field;
        EXPECT_EQ(field->type(), t.type) << t.message << "." << t.field;
    }

    for (const std::string name : {"CreateVMRequest", "VM"}) {
        const FieldDescriptor* metadata = message(name)->FindFieldByName("metadata");
        // A map is stored as a repeated entry message with a key and a value. The key and value
        // lookups below are valid only for such entries, so this check has to come first.
        ASSERT_TRUE(metadata->is_map()) << name;
        EXPECT_EQ(metadata->message_type()->map_key()->type(), FieldDescriptor::TYPE_STRING);
        EXPECT_EQ(metadata->message_type()->map_value()->type(), FieldDescriptor::TYPE_STRING);
    }
}

// Visits every message of the file, nested ones included.
template <typename Visit>
void forEachMessage(const Descriptor* type, const Visit& visit) {
    visit(type);
    // Recursion reaches any depth, and a parent is visited before its children. A message without
    // nested types ends the descent.
    for (int i = 0; i < type->nested_type_count(); ++i) forEachMessage(type->nested_type(i), visit);
}

TEST(VmWire, EveryPriceButTheMachinesHourlyPriceIsADecimal) {
    const auto* file = v1::VM::descriptor()->file();
    int prices = 0;
    for (int m = 0; m < file->message_type_count(); ++m) {
        forEachMessage(file->message_type(m), [&](const Descriptor* type) {
            for (int f = 0; f < type->field_count(); ++f) {
                const FieldDescriptor* field = type->field(f);
                // A substring match, so names with something before or after "price_hr" are
                // checked too.
                if (field->name().find("price_hr") == std::string::npos) continue;
                ++prices;
                // Skipped after counting, because the machine's own price is a float, as the
                // scalar type test requires.
                if (field->full_name() == "org.zarn.compute.v1.VM.price_hr") continue;
                // A failure here returns from the lambda, not from the test, so the walk goes on
                // with the next message. It also keeps the next line from using a null message
                // type.
                ASSERT_EQ(field->type(), FieldDescriptor::TYPE_MESSAGE) << field->full_name();
                EXPECT_EQ(field->message_type()->full_name(), "google.type.Decimal")
                    << field->full_name();
            }
        });
    }
    // Guards against passing without checking anything. The machine's own price counts as one, so
    // more than one means that at least one Decimal was really compared.
    EXPECT_GT(prices, 1);
}

TEST(VmWire, LookAlikeNestedTypesAreDistinct) {
    const Descriptor* top = v1::PrivateImage::descriptor();
    const Descriptor* nested = v1::ListPrivateVMImagesResponse::PrivateImage::descriptor();
    // Each message type has one descriptor, so different pointers mean different types. In C++ one
    // cannot be assigned to the other, even though the fields compared below agree.
    EXPECT_NE(top, nested);
    ASSERT_EQ(top->field_count(), nested->field_count());
    for (int i = 0; i < top->field_count(); ++i) {
        EXPECT_EQ(top->field(i)->name(), nested->field(i)->name());
        EXPECT_EQ(top->field(i)->number(), nested->field(i)->number());
        EXPECT_EQ(top->field(i)->type(), nested->field(i)->type());
    }

    const auto* diskClass = v1::Disk::StorageClass_descriptor();
    const auto* poolClass = v1::ListVMDataCentersResponse::DataCenter::StorageClass_descriptor();
    // The two enumerations are separate C++ types as well, so a value needs a cast to pass between
    // them. Equal numbers, checked below, are what make such a cast keep its meaning.
    EXPECT_NE(diskClass, poolClass);
    ASSERT_EQ(diskClass->value_count(), poolClass->value_count());
    for (int i = 0; i < diskClass->value_count(); ++i) {
        EXPECT_EQ(diskClass->value(i)->name(), poolClass->value(i)->name());
        EXPECT_EQ(diskClass->value(i)->number(), poolClass->value(i)->number());
    }
}

TEST(VmWire, MethodsAreUnaryAndNamedAfterTheirMessages) {
    const auto* vms = pool()->FindServiceByName(kPackage + "VMService"s);
    const auto* regions = pool()->FindServiceByName(kPackage + "RegionService"s);
    ASSERT_NE(vms, nullptr);
    ASSERT_NE(regions, nullptr);
    for (const auto* service : {vms, regions}) {
        for (int i = 0; i < service->method_count(); ++i) {
            const auto* method = service->method(i);
            SCOPED_TRACE(method->full_name());
            EXPECT_FALSE(method->client_streaming());
            EXPECT_FALSE(method->server_streaming());
            // ListRegions must take ListRegionsRequest and return ListRegionsResponse. A method
            // that shares a message with another or returns a bare resource fails here.
            EXPECT_EQ(method->input_type()->full_name(), kPackage + method->name() + "Request");
            EXPECT_EQ(method->output_type()->full_name(), kPackage + method->name() + "Response");
        }
    }
    // The loop accepts any number of well-named methods, so the exact count is what catches one
    // that is added or dropped.
    EXPECT_EQ(vms->method_count(), 26);
    ASSERT_EQ(regions->method_count(), 1);
    EXPECT_EQ(regions->method(0)->name(), "ListRegions");
    // The stubs call /<package>.<service>/<method>.
    EXPECT_STREQ(v1::VMService::service_full_name(), "org.zarn.compute.v1.VMService");
    EXPECT_STREQ(v1::RegionService::service_full_name(), "org.zarn.compute.v1.RegionService");
}

TEST(VmWire, VmWithOnlyLargeFieldNumbersDecodes) {
    std::string wire;
    // The tags take two bytes each: 300 * 8 + 2 = 2402 is e2 12, and 140 * 8 + 2 = 1122 is e2 08.
    // Field 300 is written first because a parser must accept fields in any order.
    appendText(wire, 300, "eu-north");
    appendText(wire, 140, "ACTIVE");

    v1::VM vm;
    ASSERT_TRUE(vm.ParseFromString(wire));
    EXPECT_EQ(vm.region_name(), "eu-north");
    EXPECT_EQ(vm.one_state(), "ACTIVE");
    // These are the fields easily confused with the two that were sent, such as 200 beside 300 and
    // 14 beside 140. They must stay empty.
    EXPECT_EQ(vm.region_id(), "");
    EXPECT_EQ(vm.init_state(), "");
    EXPECT_EQ(vm.id(), "");
    // A number missing from the schema would not fail the parse but would be kept as an unknown
    // field. Zero unknown fields proves that both numbers were recognised.
    EXPECT_EQ(vm.GetReflection()->GetUnknownFields(vm).field_count(), 0);
}

TEST(VmWire, GetVmAnswerWithoutItsVmIsEmptyNotAnError) {
    v1::GetVMResponse answer;
    // No bytes at all is a valid encoding of a message with nothing set, so success of the parse
    // says nothing about whether a VM came back. Callers have to ask has_vm().
    ASSERT_TRUE(answer.ParseFromString(""));
    EXPECT_FALSE(answer.has_vm());

    std::string wire;
    appendText(wire, 1, "");  // an empty VM present on the wire
    ASSERT_TRUE(answer.ParseFromString(wire));
    // The two bytes 0a 00 carry field 1 with length 0. That is enough for presence, even though
    // each field of the VM is unset.
    EXPECT_TRUE(answer.has_vm());
}

TEST(VmWire, EnumValueOutsideTheTableKeepsItsNumber) {
    std::string wire;
    // Encodes as 11 * 8 = 0x58 followed by 0x09.
    appendNumber(wire, 11, 9);  // disk_state

    v1::Disk disk;
    ASSERT_TRUE(disk.ParseFromString(wire));
    EXPECT_EQ(static_cast<int>(disk.disk_state()), 9);
    // Writing back gives the same bytes, so passing a disk through the client does not change a
    // state it has no name for.
    EXPECT_EQ(disk.SerializeAsString(), wire);

    std::string json;
    ASSERT_TRUE(google::protobuf::util::MessageToJsonString(disk, &json).ok());
    // A number stands where a name is usual, so code that reads this output must not assume a
    // text.
    EXPECT_EQ(json, R"({"diskState":9})");
}

TEST(VmWire, FieldlessAnswerRendersAsEmptyObject) {
    v1::StartVMResponse answer;
    // A successful answer may have no bytes, so an empty body must not be treated as a failed
    // call.
    ASSERT_TRUE(answer.ParseFromString(""));
    std::string json;
    ASSERT_TRUE(google::protobuf::util::MessageToJsonString(answer, &json).ok());
    EXPECT_EQ(json, "{}");
}

}  // namespace
