// The machine-type search over the seeded market.
#include <gtest/gtest.h>

#include "catalog.h"
#include "market.h"

namespace zarn::emu {
namespace {

namespace cv1 = org::zarn::compute::v1;

// Builds a search for one machine size, without GPUs unless asked. The page size of 100 leaves
// room for the offers in a single answer, which the test that adds them up relies on.
cv1::ListVMMachineTypesRequest ask(int vcpu, int memoryGib, int gpu = 0) {
    cv1::ListVMMachineTypesRequest r;
    r.set_vcpu(vcpu);
    r.set_memory_gib(memoryGib);
    r.set_gpu(gpu);
    r.set_page_size(100);
    return r;
}

TEST(Search, OffersCpuMachinesCheapestFirstWithExactTotals) {
    cv1::ListVMMachineTypesResponse out;
    // The empty braces stand for no usage on any host, so the counts describe an idle market.
    ASSERT_TRUE(searchMachineTypes(catalog(), {}, ask(2, 4), &out).ok());
    ASSERT_GT(out.hostconfigs_size(), 3);
    EXPECT_EQ(out.request().vcpu(), 2);
    EXPECT_EQ(out.request().memory_gib(), 4);
    // Stays empty until the first offer has been read, so the order check starts with the second
    // one. Equal prices may follow each other.
    std::optional<Decimal> previous;
    int64_t available = 0;
    for (const auto& offer : out.hostconfigs()) {
        EXPECT_TRUE(offer.gpu_model().empty()) << offer.id();
        EXPECT_EQ(offer.gpu_price_hr().value(), "0");
        auto total = Decimal::parse(offer.total_price_hr().value());
        ASSERT_TRUE(total) << offer.total_price_hr().value();
        // The parts add up to the total, to the last digit.
        auto sum = Decimal::parse(offer.total_vcpu_price_hr().value())
                       ->plus(*Decimal::parse(offer.total_memory_price_hr().value()))
                       ->plus(*Decimal::parse(offer.total_storage_price_hr().value()));
        EXPECT_EQ(sum->compare(*total), 0) << offer.id();
        if (previous) {
            EXPECT_LE(previous->compare(*total), 0);
        }
        previous = total;
        available += offer.count_vm_available();
    }
    // The overall count must equal the sum over the offers, here 0 plus each count_vm_available in
    // turn.
    EXPECT_EQ(out.count_vm_available(), available);
    const auto& first = out.hostconfigs(0);
    EXPECT_EQ(first.machine_type(), "std-a2");
    EXPECT_EQ(first.data_center_id(), "us-east-2");
    // 0.0264 for 2 vCPUs plus 0.0076 for 4 GiB gives 0.0340, with nothing for storage because none
    // was asked for. The values are compared as text, so the trailing zero counts.
    EXPECT_EQ(first.total_vcpu_price_hr().value(), "0.0264");
    EXPECT_EQ(first.total_memory_price_hr().value(), "0.0076");
    EXPECT_EQ(first.total_price_hr().value(), "0.0340");
}

TEST(Search, GpusSelectGpuHostsAndFiltersNarrow) {
    cv1::ListVMMachineTypesResponse out;
    ASSERT_TRUE(searchMachineTypes(catalog(), {}, ask(8, 32, 1), &out).ok());
    ASSERT_GT(out.hostconfigs_size(), 0);
    for (const auto& offer : out.hostconfigs()) EXPECT_FALSE(offer.gpu_model().empty());
    EXPECT_EQ(out.gpumodels_size(), out.hostconfigs_size());

    auto r = ask(2, 4);
    r.set_region_id("eu-central");
    // Empties the answer so that offers from the GPU search cannot be counted among these.
    out.Clear();
    ASSERT_TRUE(searchMachineTypes(catalog(), {}, r, &out).ok());
    ASSERT_GT(out.hostconfigs_size(), 0);
    // rfind with position 0 tests for a prefix: a data center id begins with the id of its region.
    for (const auto& offer : out.hostconfigs()) EXPECT_EQ(offer.data_center_id().rfind("eu-central", 0), 0u);

    r.set_region_id("mars-north");
    // An unknown region is an error, not an empty list of offers.
    EXPECT_EQ(searchMachineTypes(catalog(), {}, r, &out).error_code(), grpc::StatusCode::NOT_FOUND);
}

TEST(Search, MachinesInUseLowerWhatIsAvailable) {
    const HostConfig* config = catalog().findHostConfig("eu-central-2", "std-m2");
    ASSERT_TRUE(config);
    auto r = ask(32, 128);
    r.set_data_center_id("eu-central-2");
    cv1::ListVMMachineTypesResponse before;
    ASSERT_TRUE(searchMachineTypes(catalog(), {}, r, &before).ok());
    ASSERT_EQ(before.hostconfigs_size(), 1);
    // Each host fits 64 / 32 = 2 machines by vCPUs and 256 / 128 = 2 by memory, so two hosts fit
    // 4.
    EXPECT_EQ(before.hostconfigs(0).count_vm_available(), 4);  // two hosts of 64 vCPUs and 256 GiB

    UsageByHost usage;
    usage[config->hosts[0].name] = HostUsage{64, 256, 0, 3};  // the first host is full
    cv1::ListVMMachineTypesResponse after;
    ASSERT_TRUE(searchMachineTypes(catalog(), usage, r, &after).ok());
    EXPECT_EQ(after.hostconfigs(0).count_vm_available(), 2);
    // Placement reads the same usage as the search: it passes over the full first host and takes
    // the second.
    EXPECT_EQ(placeMachine(*config, usage, 32, 128, 0)->name, config->hosts[1].name);

    // The second host keeps 64 - 40 = 24 free vCPUs and 246 free GiB. Memory would do, but 24 is
    // below the 32 wanted, so the offer disappears rather than showing a count of 0, and max_vcpu
    // reports the 24.
    usage[config->hosts[1].name] = HostUsage{40, 10, 0, 1};
    cv1::ListVMMachineTypesResponse full;
    ASSERT_TRUE(searchMachineTypes(catalog(), usage, r, &full).ok());
    EXPECT_EQ(full.hostconfigs_size(), 0);
    EXPECT_EQ(full.max_vcpu(), 24);
    EXPECT_FALSE(placeMachine(*config, usage, 32, 128, 0));
}

TEST(Search, RefusesSizesThatMakeNoMachine) {
    cv1::ListVMMachineTypesResponse out;
    EXPECT_EQ(searchMachineTypes(catalog(), {}, ask(0, 4), &out).error_message(), "vcpu must be at least 1");
    EXPECT_EQ(searchMachineTypes(catalog(), {}, ask(2, 0), &out).error_message(), "memory_gib must be at least 1");
    EXPECT_EQ(searchMachineTypes(catalog(), {}, ask(2, 4, -1), &out).error_message(), "gpu must not be negative");
    auto r = ask(2, 4);
    // The sizes are valid here, so the refusal comes from the unknown sort order.
    r.set_order_by("cheapest");
    EXPECT_EQ(searchMachineTypes(catalog(), {}, r, &out).error_code(), grpc::StatusCode::INVALID_ARGUMENT);
}

}  // namespace
}  // namespace zarn::emu
