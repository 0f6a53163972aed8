/*
 * Carries out the VM calls of the emulator: creating, listing, resizing, power changes and
 * termination of machines, plus their disks. The service methods at the end wrap each call in
 * rt_.write when it changes the store and in rt_.read when it only looks, then hand over to the
 * helpers above them. State lives in the store as separate machine and disk records, tied together
 * by project id and the disk's vm_id. Answers are built on demand by vmView and diskView, which
 * join those records and translate the current phase into words. Prices are derived from the
 * stored boot disk, so disk records must be in place before a machine is priced.
 */
#include "vm_service.h"

#include <set>

#include "addresses.h"
#include "decimal.h"
#include "ids.h"
#include "market.h"
#include "service_support.h"
#include "status.h"

namespace zarn::emu {

namespace {

// The words a machine's state is shown with in the five state fields.
struct StateWords {
    // wordsFor fills these five fields by position, and all of them are plain text pointers, so a
    // change of their order would swap words in the answers without any error from the compiler.
    const char* one;
    const char* lcm;
    const char* init;
    const char* active;
    const char* shortWord;
};

// The rows are static, so the returned reference stays valid after the call. A state that matches
// none of the comparisons gets the creating row, which therefore also serves as the answer for
// unknown or empty states.
const StateWords& wordsFor(const std::string& state) {
    static const StateWords creating{"pending", "init", "creating", "creating", "pending"};
    static const StateWords running{"active", "running", "ready", "running", "running"};
    static const StateWords rebooting{"active", "rebooting", "ready", "rebooting", "booting"};
    static const StateWords starting{"active", "starting", "ready", "starting", "booting"};
    static const StateWords stopping{"active", "stopping", "ready", "stopping", "stopping"};
    static const StateWords stopped{"stopped", "idle", "ready", "stopped", "off"};
    if (state == "running") return running;
    if (state == "rebooting") return rebooting;
    if (state == "starting") return starting;
    if (state == "stopping") return stopping;
    if (state == "stopped") return stopped;
    return creating;
}

// The range that allocateDefaultInternal draws from. It belongs to no network record, so machines
// using it have no NICs, and the first one in a project gets 10.255.0.2.
constexpr const char* kDefaultNetwork = "10.255.0.0/16";

// chooseImage fills either the public pair or privateId, never both. Later code tells the two
// kinds apart by whether publicId is empty.
struct ImageChoice {
    std::string publicId, publicName, privateId;
    int sizeGib = 0;
};

// Looks in the public catalog first, so a public image wins if a private one has the same id. On
// failure out is left as it was.
Status chooseImage(Call& call, const std::string& projectId, const std::string& dataCenterId,
                   const std::string& imageId, ImageChoice* out) {
    if (const auto* image = catalog().findImage(imageId)) {
        out->publicId = image->id();
        out->publicName = image->name();
        out->sizeGib = image->size_gib();
        return Status::OK;
    }
    // A private image belongs to one data center and can only boot machines there, whereas the
    // public branch above has no such check.
    if (const auto* image = call.store.findPrivateImage(projectId, imageId)) {
        if (image->data_center_id() != dataCenterId) {
            return failedPrecondition("image " + imageId + " is in data center " + image->data_center_id());
        }
        out->privateId = image->id();
        out->sizeGib = image->size_gib();
        return Status::OK;
    }
    return notFound("image " + imageId + " not found");
}

// Compares the requested size and models with what the machine type offers. It sets no upper
// limits, since whether the size fits on a host is decided later by placeMachine in createVm.
Status checkSize(const cv1::CreateVMRequest& r, const HostConfig& config) {
    if (r.vcpus() < 1) return invalidArgument("vcpus must be at least 1");
    if (r.memory_gib() < 1) return invalidArgument("memory_gib must be at least 1");
    if (r.gpus() < 0) return invalidArgument("gpus must not be negative");
    // An empty gpuModel marks a machine type without GPUs. The two checks together demand that the
    // count and the type agree: 2 GPUs on a type without them is refused, and so is 0 GPUs on a
    // type with them.
    if (r.gpus() > 0 && config.gpuModel.empty()) {
        return invalidArgument("machine type " + config.machineType + " has no gpus");
    }
    if (r.gpus() == 0 && !config.gpuModel.empty()) {
        return invalidArgument("machine type " + config.machineType + " is for machines with gpus");
    }
    // An empty model in the request means no preference. For a type without GPUs config.gpuModel
    // is empty, so any gpu_model named in the request is refused below.
    if (!r.cpu_model().empty() && r.cpu_model() != config.cpuModel) {
        return invalidArgument("cpu_model " + r.cpu_model() + " is not offered by machine type " + config.machineType);
    }
    if (!r.gpu_model().empty() && r.gpu_model() != config.gpuModel) {
        return invalidArgument("gpu_model " + r.gpu_model() + " is not offered by machine type " + config.machineType);
    }
    return Status::OK;
}

// Checks that each id is non-empty, listed once, known in the project and in the machine's data
// center. It stops at the first failure. The field text goes into the messages, so the same check
// serves the machine's own list and those of its NICs; an empty list passes.
Status checkSecurityGroups(Call& call, const std::string& projectId, const std::string& dataCenterId,
                           const google::protobuf::RepeatedPtrField<std::string>& ids, const std::string& field) {
    std::set<std::string> seen;
    for (const auto& id : ids) {
        if (id.empty()) return invalidArgument(field + " must not hold empty ids");
        if (!seen.insert(id).second) return invalidArgument(field + " names " + id + " twice");
        const auto* group = call.store.findSecurityGroup(projectId, id);
        if (!group) return notFound("security group " + id + " not found");
        if (group->data_center_id() != dataCenterId) {
            return failedPrecondition("security group " + id + " is in data center " + group->data_center_id());
        }
    }
    return Status::OK;
}

// Filters by project as well as by network id, because networks are looked up per project and the
// same id in another project means another network. Addresses that do not parse, such as empty
// ones, are left out.
std::set<uint32_t> addressesOnNetwork(const ev1::State& state, const std::string& projectId,
                                      const std::string& networkId) {
    std::set<uint32_t> used;
    for (const auto& vm : state.vms()) {
        if (vm.project_id() != projectId) continue;
        for (const auto& nic : vm.vm().nics()) {
            if (nic.network_id() != networkId) continue;
            if (auto a = parseIpv4(nic.internal_ip_address())) used.insert(*a);
        }
    }
    return used;
}

// Gives the lowest free address of a range, counting as used both the caller's taken set and the
// NIC addresses already in the store. Nothing is reserved here: the address counts as used only
// once the machine's record is stored.
Status allocateInternal(const ev1::State& state, const std::string& projectId, const std::string& networkId,
                        const std::string& cidrText, std::set<uint32_t> taken, std::string* out) {
    auto cidr = parseCidr4(cidrText);
    if (!cidr) return internalError("network " + networkId + " has no address range");
    for (uint32_t a : addressesOnNetwork(state, projectId, networkId)) taken.insert(a);
    taken.insert(cidr->first() + 1);  // the gateway
    auto address = lowestFree(cidr->first() + 2, cidr->last() - 1, taken);
    if (!address) return resourceExhausted("network " + networkId + " has no free addresses");
    *out = ipv4Text(*address);
    return Status::OK;
}

// Internal addresses of machines without a network of the user's, unique in the project.
Status allocateDefaultInternal(const ev1::State& state, const std::string& projectId, std::string* out) {
    std::set<uint32_t> taken;
    for (const auto& vm : state.vms()) {
        // Machines with NICs are skipped because createVm copies their internal address from the
        // first NIC, so it belongs to that NIC's network and not to the default range.
        if (vm.project_id() != projectId || vm.vm().nics_size() > 0) continue;
        if (auto a = parseIpv4(vm.vm().internal_ip_address())) taken.insert(*a);
    }
    // The empty network id matches no NIC, since addNics refuses NICs without one. The addresses
    // to avoid thus come from the taken set gathered above.
    return allocateInternal(state, projectId, "", kDefaultNetwork, taken, out);
}

// Checks each requested NIC and adds it to vm with its addresses. The vm passed in is not in the
// store yet, so a failure halfway leaves a partly filled vm that the caller must drop.
Status addNics(Call& call, const cv1::CreateVMRequest& r, const std::string& dataCenterId, cv1::VM* vm) {
    std::set<std::string> seen;
    for (int i = 0; i < r.nics_size(); ++i) {
        const auto& nic = r.nics(i);
        const std::string field = "nics[" + std::to_string(i) + "]";
        EMU_TRY(requireText(nic.network_id(), field + ".network_id"));
        // One NIC per network is also what keeps internal addresses apart within a request. The
        // new machine is not in the store yet, so allocateInternal could not see the address given
        // to an earlier NIC on the same network and would hand it out again.
        if (!seen.insert(nic.network_id()).second) {
            return invalidArgument(field + ".network_id names network " + nic.network_id() + " a second time");
        }
        ev1::NetworkRecord* network = call.store.findNetwork(r.project_id(), nic.network_id());
        if (!network) return notFound("network " + nic.network_id() + " not found");
        if (network->network().data_center_id() != dataCenterId) {
            return failedPrecondition("network " + nic.network_id() + " is in data center " +
                                      network->network().data_center_id());
        }
        EMU_TRY(checkSecurityGroups(call, r.project_id(), dataCenterId, nic.security_group_ids(),
                                    field + ".security_group_ids"));
        auto* out = vm->add_nics();
        out->set_network_id(nic.network_id());
        // The range is copied into the NIC, so the view of a machine can show it without looking
        // up the network again.
        out->set_network_address(network->network().ip_range());
        *out->mutable_security_group_ids() = nic.security_group_ids();
        EMU_TRY(allocateInternal(call.store.data(), r.project_id(), nic.network_id(), network->network().ip_range(),
                                 {}, out->mutable_internal_ip_address()));
        if (nic.assign_public_ip()) {
            EMU_TRY(allocatePublicAddress(call, out->mutable_external_ip_address()));
        }
    }
    return Status::OK;
}

// Collects the records of the requested storage disks but does not change them. createVm marks
// them as used later, after placement and address allocation have succeeded.
Status takeStorageDisks(Call& call, const cv1::CreateVMRequest& r, const std::string& dataCenterId,
                        std::vector<ev1::DiskRecord*>* out) {
    std::set<std::string> seen;
    for (const auto& id : r.storage_disk_ids()) {
        if (!seen.insert(id).second) return invalidArgument("storage_disk_ids names disk " + id + " twice");
        ev1::DiskRecord* disk = nullptr;
        EMU_TRY(needDisk(call, r.project_id(), id, "storage_disk_ids", &disk));
        if (disk->disk().disk_type() != cv1::Disk::DISK_TYPE_STORAGE) {
            return failedPrecondition("disk " + id + " is not a storage disk");
        }
        // An empty vm_id is the mark of a free disk; terminateVm clears it to release one. Without
        // this check a second machine could take over a disk that is in use.
        if (!disk->disk().vm_id().empty()) {
            return failedPrecondition("disk " + id + " is attached to vm " + disk->disk().vm_id());
        }
        if (disk->disk().data_center_id() != dataCenterId) {
            return failedPrecondition("disk " + id + " is in data center " + disk->disk().data_center_id());
        }
        out->push_back(disk);
    }
    return Status::OK;
}

// A missing or empty limit means no limit. A price equal to the limit passes: with a limit of
// 0.50, a price of 0.50 is accepted and 0.51 is refused. The comparison uses decimals, so no
// binary rounding can tip it.
Status checkMaxPrice(const cv1::CreateVMRequest& r, const std::string& priceText) {
    if (!r.has_max_price_hr() || r.max_price_hr().value().empty()) return Status::OK;
    auto max = Decimal::parse(r.max_price_hr().value());
    if (!max) return invalidArgument("max_price_hr is not a decimal number");
    auto price = Decimal::parse(priceText);
    if (price && price->compare(*max) > 0) {
        return failedPrecondition("the price of " + priceText + " per hour is above max_price_hr " +
                                  r.max_price_hr().value());
    }
    return Status::OK;
}

// Works in a fixed order: check the request, pick a host, build the record outside the store, then
// add the boot disk, mark the storage disks, add the machine and price it. The address and
// capacity steps look at the store, so they run while the new machine is not yet part of it.
Status createVm(Call& call, const cv1::CreateVMRequest& r, cv1::CreateVMResponse* response) {
    EMU_TRY(needProject(call, r.project_id(), nullptr));
    EMU_TRY(checkResourceId(r.vm_id(), "vm_id"));
    if (call.store.findVm(r.project_id(), r.vm_id())) {
        return alreadyExists("vm " + r.vm_id() + " already exists");
    }
    const MarketDataCenter* dc = nullptr;
    EMU_TRY(needMarketDataCenter(call, r.data_center_id(), "data_center_id", &dc));
    EMU_TRY(requireText(r.machine_type(), "machine_type"));
    const HostConfig* config = catalog().findHostConfig(dc->id, r.machine_type());
    if (!config) return notFound("machine type " + r.machine_type() + " not found in data center " + dc->id);
    EMU_TRY(requireText(r.boot_disk_image_id(), "boot_disk_image_id"));
    ImageChoice image;
    EMU_TRY(chooseImage(call, r.project_id(), dc->id, r.boot_disk_image_id(), &image));
    EMU_TRY(checkSize(r, *config));

    // The boot disk defaults to the image's size, and a requested size of 0 means the same. With a
    // 20 GiB image, 0 gives 20, 50 gives 50, and 10 is refused because the image would not fit.
    int bootSize = image.sizeGib;
    auto bootClass = cv1::Disk::STORAGE_CLASS_NETWORK;
    if (r.has_boot_disk()) {
        if (r.boot_disk().size_gib() != 0) bootSize = r.boot_disk().size_gib();
        if (bootSize < image.sizeGib) {
            return invalidArgument("boot_disk.size_gib must be at least " + std::to_string(image.sizeGib) +
                                   ", the size of image " + r.boot_disk_image_id());
        }
        // Any storage class other than local, including an unset one, ends up as network storage.
        // The choice later decides which unit price priceMachine uses.
        if (r.boot_disk().storage_class() == cv1::Disk::STORAGE_CLASS_LOCAL) bootClass = cv1::Disk::STORAGE_CLASS_LOCAL;
    }
    // An empty password means none was given and passes. The password is checked for length here
    // and is not copied into the record.
    if (!r.password().empty() && r.password().size() < 8) {
        return invalidArgument("password must have at least 8 characters");
    }
    for (const auto& [key, value] : r.metadata()) {
        if (key.empty()) return invalidArgument("metadata keys must not be empty");
    }
    EMU_TRY(checkSecurityGroups(call, r.project_id(), dc->id, r.security_group_ids(), "security_group_ids"));
    std::vector<ev1::DiskRecord*> storageDisks;
    EMU_TRY(takeStorageDisks(call, r, dc->id, &storageDisks));
    // The boot disk's id is derived from the machine's, so vm web1 gets disk web1-boot. Another
    // disk of the project may already have that id, hence the check before anything is added.
    const std::string bootDiskId = r.vm_id() + "-boot";
    if (call.store.findDisk(r.project_id(), bootDiskId)) {
        return alreadyExists("disk " + bootDiskId + " already exists");
    }
    // Returns null when no host of this type has room for the whole request. The chosen host's
    // name is kept in the record, because resizeVm needs it to check capacity on that same host.
    const HostSpec* host = placeMachine(*config, hostUsage(call.store.data()), r.vcpus(), r.memory_gib(), r.gpus());
    if (!host) {
        return resourceExhausted("no capacity left for machine type " + config->machineType + " in data center " +
                                 dc->id);
    }

    ev1::VmRecord record;
    record.set_project_id(r.project_id());
    record.set_host_config_id(config->id);
    record.set_host_name(host->name);
    record.set_start_script(r.start_script());
    *record.mutable_custom_ssh_keys() = r.custom_ssh_keys();
    record.set_ssh_key_source(r.ssh_key_source());
    *record.mutable_create_time() = timestampFromMs(call.now);
    // Stores the passing state together with the one that follows it. No timer changes the record:
    // readers call phaseNow with their own time to learn which of the two holds.
    enterPhase(record.mutable_phase(), "creating", "running", call.now, call.transitionDelayMs);
    cv1::VM& vm = *record.mutable_vm();
    vm.set_id(r.vm_id());
    vm.set_datacenter_id(dc->id);
    vm.set_machine_type(config->machineType);
    vm.set_region_id(dc->regionId);
    if (const auto* region = catalog().findRegion(dc->regionId)) vm.set_region_name(region->name());
    vm.set_vcpus(static_cast<uint32_t>(r.vcpus()));
    vm.set_memory(static_cast<uint32_t>(r.memory_gib()));
    vm.set_cpu_model(config->cpuModel);
    vm.set_gpu_model(config->gpuModel);
    vm.set_gpu_quantity(static_cast<uint32_t>(r.gpus()));
    vm.set_boot_disk_size_gib(static_cast<uint32_t>(bootSize));
    vm.set_renewable_energy(dc->renewableEnergy);
    vm.set_image_id(r.boot_disk_image_id());
    // ImageChoice holds no name for a private image, so its id is shown in place of one.
    vm.set_image_name(image.publicId.empty() ? image.privateId : image.publicName);
    vm.set_public_image_id(image.publicId);
    vm.set_public_image_name(image.publicName);
    vm.set_private_image_id(image.privateId);
    vm.set_create_by(call.user.email());
    *vm.mutable_security_group_ids() = r.security_group_ids();
    *vm.mutable_metadata() = r.metadata();
    EMU_TRY(addNics(call, r, dc->id, &vm));
    // The machine's own addresses mirror its first NIC. If only the second NIC asked for a public
    // address, the machine's external address stays empty, although nics[1] has one.
    if (vm.nics_size() > 0) {
        vm.set_internal_ip_address(vm.nics(0).internal_ip_address());
        vm.set_external_ip_address(vm.nics(0).external_ip_address());
    } else {
        // Without NICs the machine gets an address from the default range and a public one without
        // having asked for it.
        EMU_TRY(allocateDefaultInternal(call.store.data(), r.project_id(), vm.mutable_internal_ip_address()));
        EMU_TRY(allocatePublicAddress(call, vm.mutable_external_ip_address()));
    }
    vm.set_public_ip_address(vm.external_ip_address());

    // The boot disk must be in the store before priceMachine runs below, because its cost is found
    // by searching the stored disks for this vm_id.
    ev1::DiskRecord* boot = call.store.add<ev1::DiskRecord>();
    cv1::Disk& disk = *boot->mutable_disk();
    disk.set_id(bootDiskId);
    disk.set_project_id(r.project_id());
    disk.set_data_center_id(dc->id);
    disk.set_vm_id(r.vm_id());
    disk.set_size_gib(bootSize);
    disk.set_storage_class(bootClass);
    disk.set_disk_type(cv1::Disk::DISK_TYPE_BOOT);
    disk.set_public_image_id(image.publicId);
    disk.set_private_image_id(image.privateId);
    *disk.mutable_create_time() = timestampFromMs(call.now);
    disk.set_disk_state(cv1::Disk::DISK_STATE_USED);
    for (ev1::DiskRecord* storage : storageDisks) {
        storage->mutable_disk()->set_vm_id(r.vm_id());
        storage->mutable_disk()->set_disk_state(cv1::Disk::DISK_STATE_USED);
    }

    // The move empties record, and vm refers into it, so from here on the machine must be reached
    // through stored.
    ev1::VmRecord* stored = call.store.add<ev1::VmRecord>();
    *stored = std::move(record);
    EMU_TRY(priceMachine(call, stored));
    // The price is known only after priceMachine has filled it in, which is why the limit is
    // checked this late and not with the other request checks.
    EMU_TRY(checkMaxPrice(r, stored->price_hr()));
    // Passing true makes vmView show the stored passing state, so the answer says creating
    // whatever the transition delay is.
    response->set_id(r.vm_id());
    *response->mutable_vm() = vmView(call.store, *stored, call.now, true);
    return Status::OK;
}

enum class Power { Start, Stop, Reboot };

// Serves start, stop and reboot. The state is judged at call.now, so a machine whose start has run
// its time counts as running even though nothing has rewritten its record.
Status changePower(Call& call, const std::string& projectId, const std::string& id, Power power) {
    ev1::VmRecord* record = nullptr;
    EMU_TRY(needVm(call, projectId, id, "id", &record));
    const std::string state = phaseNow(record->phase(), call.now);
    // Start needs a stopped machine; stop and reboot both need a running one. A machine in
    // between, such as one still stopping, is refused for all three, and the message names its
    // state.
    const char* needed = power == Power::Start ? "stopped" : "running";
    if (state != needed) {
        if (power == Power::Start && state == "running") return failedPrecondition("vm " + id + " is already running");
        if (power == Power::Stop && state == "stopped") return failedPrecondition("vm " + id + " is already stopped");
        return failedPrecondition("vm " + id + " is " + state);
    }
    // Each case names the passing state and the one it settles in. The words must be ones that
    // wordsFor knows, or the machine would be shown as creating.
    switch (power) {
        case Power::Start:
            enterPhase(record->mutable_phase(), "starting", "running", call.now, call.transitionDelayMs);
            break;
        case Power::Stop:
            enterPhase(record->mutable_phase(), "stopping", "stopped", call.now, call.transitionDelayMs);
            break;
        case Power::Reboot:
            enterPhase(record->mutable_phase(), "rebooting", "running", call.now, call.transitionDelayMs);
            break;
    }
    return Status::OK;
}

// Works in any power state. The boot disk goes away with the machine, while storage disks stay in
// the project and become free again.
Status terminateVm(Call& call, const cv1::TerminateVMRequest& r) {
    ev1::VmRecord* record = nullptr;
    EMU_TRY(needVm(call, r.project_id(), r.id(), "id", &record));
    // This must come before the release step below. That step clears vm_id, and a boot disk
    // without it would no longer match here and would be left behind.
    call.store.removeWhere<ev1::DiskRecord>([&](const ev1::DiskRecord& d) {
        return d.disk().project_id() == r.project_id() && d.disk().vm_id() == r.id() &&
               d.disk().disk_type() == cv1::Disk::DISK_TYPE_BOOT;
    });
    // With the boot disk gone, what still matches are the storage disks. Clearing vm_id and
    // setting the ready state lets takeStorageDisks accept them for another machine.
    call.store.editWhere<ev1::DiskRecord>(
        [&](const ev1::DiskRecord& d) { return d.disk().project_id() == r.project_id() && d.disk().vm_id() == r.id(); },
        [](ev1::DiskRecord& d) {
            d.mutable_disk()->clear_vm_id();
            d.mutable_disk()->set_disk_state(cv1::Disk::DISK_STATE_READY);
        });
    // The match uses the ids of the request and not the record pointer, so nothing here depends on
    // that pointer while entries are being removed.
    call.store.removeWhere<ev1::VmRecord>([&](const ev1::VmRecord& v) {
        return v.project_id() == r.project_id() && v.vm().id() == r.id();
    });
    return Status::OK;
}

// Changes vCPUs and memory in place on the machine's present host; it does not move the machine.
// GPUs and disks keep their size.
Status resizeVm(Call& call, const cv1::ResizeVMRequest& r, cv1::ResizeVMResponse* response) {
    ev1::VmRecord* record = nullptr;
    EMU_TRY(needVm(call, r.project_id(), r.id(), "id", &record));
    if (r.vcpus() == 0 && r.memory_gib() == 0) return invalidArgument("vcpus or memory_gib is required");
    // The upper limits are checked before the values are cast to int below, so a huge request
    // cannot turn into a negative number.
    if (r.vcpus() > 4096) return invalidArgument("vcpus must be at most 4096");
    if (r.memory_gib() > 65536) return invalidArgument("memory_gib must be at most 65536");
    cv1::VM& vm = *record->mutable_vm();
    // Zero means keep the current value, so a request can change one of the two alone. Both being
    // zero was refused above.
    int vcpus = r.vcpus() != 0 ? static_cast<int>(r.vcpus()) : static_cast<int>(vm.vcpus());
    int memory = r.memory_gib() != 0 ? static_cast<int>(r.memory_gib()) : static_cast<int>(vm.memory());

    const HostConfig* config = catalog().findHostConfigById(record->host_config_id());
    if (!config) return internalError("vm " + r.id() + " is on an unknown machine type");
    UsageByHost usage = hostUsage(call.store.data());
    HostUsage& used = usage[record->host_name()];
    // The machine's own share is taken out first, so its present size counts as room. On a host
    // with 32 vCPUs of which 24 are used, 8 of them by this machine, 16 remain in use and it can
    // grow to 16.
    used.vcpus -= static_cast<int>(vm.vcpus());
    used.memoryGib -= static_cast<int>(vm.memory());
    used.gpus -= static_cast<int>(vm.gpu_quantity());
    for (const auto& host : config->hosts) {
        if (host.name != record->host_name()) continue;
        if (machinesThatFit(host, used, vcpus, memory, static_cast<int>(vm.gpu_quantity())) < 1) {
            return resourceExhausted("not enough free capacity on the host of vm " + r.id());
        }
    }
    vm.set_vcpus(static_cast<uint32_t>(vcpus));
    vm.set_memory(static_cast<uint32_t>(memory));
    // priceMachine reads the size from the record, so it has to run after the new values are set
    // and before the view is built.
    EMU_TRY(priceMachine(call, record));
    *response->mutable_vm() = vmView(call.store, *record, call.now);
    return Status::OK;
}

// Goes through the disks twice so that the boot disk comes first and the storage disks follow in
// store order, wherever the boot disk sits in the store.
void listMachineDisks(Call& call, const std::string& projectId, const std::string& vmId,
                      google::protobuf::RepeatedPtrField<cv1::Disk>* out) {
    for (int pass = 0; pass < 2; ++pass) {
        auto type = pass == 0 ? cv1::Disk::DISK_TYPE_BOOT : cv1::Disk::DISK_TYPE_STORAGE;
        for (const auto& d : call.store.data().disks()) {
            if (d.disk().project_id() == projectId && d.disk().vm_id() == vmId && d.disk().disk_type() == type) {
                *out->Add() = diskView(d);
            }
        }
    }
}

// Disks can only grow: a size equal to the current one is refused as well as a smaller one. The
// disk must be attached to the named machine.
Status resizeMachineDisk(Call& call, const cv1::ResizeVMDiskRequest& r) {
    ev1::VmRecord* record = nullptr;
    EMU_TRY(needVm(call, r.project_id(), r.id(), "id", &record));
    ev1::DiskRecord* disk = nullptr;
    EMU_TRY(needDisk(call, r.project_id(), r.disk_id(), "disk_id", &disk));
    if (disk->disk().vm_id() != r.id()) {
        return failedPrecondition("disk " + r.disk_id() + " is not attached to vm " + r.id());
    }
    if (r.size_gib() <= disk->disk().size_gib()) {
        return invalidArgument("size_gib must be larger than the disk's current " +
                               std::to_string(disk->disk().size_gib()) + " gib");
    }
    if (r.size_gib() > 65536) return invalidArgument("size_gib must be at most 65536");
    disk->mutable_disk()->set_size_gib(r.size_gib());
    // The machine keeps its own copy of the boot disk size, which has to follow the disk.
    // Repricing is tied to this case because priceMachine counts boot disks and leaves storage
    // disks out.
    if (disk->disk().disk_type() == cv1::Disk::DISK_TYPE_BOOT) {
        record->mutable_vm()->set_boot_disk_size_gib(static_cast<uint32_t>(r.size_gib()));
        EMU_TRY(priceMachine(call, record));
    }
    return Status::OK;
}

}  // namespace

// Works on a copy, so the storage class is hidden from the answer but stays in the record, where
// priceMachine still needs it.
cv1::Disk diskView(const ev1::DiskRecord& record) {
    cv1::Disk disk = record.disk();
    disk.clear_storage_class();
    return disk;
}

// Builds the answer from a copy of the stored machine and adds state words, disks and rules to it.
// The result must not be written back into the store, or the next view would append the storage
// disks and rules a second time.
cv1::VM vmView(Store& store, const ev1::VmRecord& record, int64_t now, bool passingState) {
    cv1::VM vm = record.vm();
    const std::string& state = passingState ? record.phase().current() : phaseNow(record.phase(), now);
    const StateWords& words = wordsFor(state);
    vm.set_one_state(words.one);
    vm.set_lcm_state(words.lcm);
    vm.set_init_state(words.init);
    vm.set_active_state(words.active);
    vm.set_short_state(words.shortWord);
    for (const auto& d : store.data().disks()) {
        if (d.disk().project_id() != record.project_id() || d.disk().vm_id() != vm.id()) continue;
        if (d.disk().disk_type() == cv1::Disk::DISK_TYPE_BOOT) {
            *vm.mutable_boot_disk() = diskView(d);
        } else {
            *vm.add_storage_disks() = diskView(d);
        }
    }
    // The rules in force: those of every group of the machine and of its NICs.
    std::vector<std::string> groups(vm.security_group_ids().begin(), vm.security_group_ids().end());
    // The machine's own groups come first, then those of the NICs in order; this fixes the order
    // of the rules in the answer.
    for (const auto& nic : vm.nics()) groups.insert(groups.end(), nic.security_group_ids().begin(), nic.security_group_ids().end());
    std::set<std::string> seen;
    for (const auto& id : groups) {
        // A group may be set on the machine and on several NICs. Its rules are added once, at its
        // first place in the list.
        if (!seen.insert(id).second) continue;
        const cv1::SecurityGroup* group = store.findSecurityGroup(record.project_id(), id);
        // The machine keeps only group ids, so an id that no longer leads to a group is passed
        // over and the view still succeeds.
        if (!group) continue;
        for (const auto& rule : group->rules()) {
            auto* out = vm.add_rules();
            out->set_id(rule.id());
            // The cast carries the number across from the group's enum to the machine's, so both
            // enums must number their values alike; the same holds for the rule type below.
            out->set_protocol(static_cast<cv1::VM::SecurityGroupRule::Protocol>(rule.protocol()));
            out->set_ports(rule.ports());
            out->set_rule_type(static_cast<cv1::VM::SecurityGroupRule::RuleType>(rule.rule_type()));
            out->set_ip_range_cidr(rule.ip_range_cidr());
            out->set_icmp_type(rule.icmp_type());
        }
    }
    return vm;
}

// Looks up a machine for the other calls. The project is checked first, so an unknown project is
// reported before a missing id. out is written only on success and points at the store's own
// record, so changes through it change the store.
Status needVm(Call& call, const std::string& projectId, const std::string& vmId, const std::string& field,
              ev1::VmRecord** out) {
    EMU_TRY(needProject(call, projectId, nullptr));
    EMU_TRY(requireText(vmId, field));
    ev1::VmRecord* record = call.store.findVm(projectId, vmId);
    if (!record) return notFound("vm " + vmId + " not found");
    *out = record;
    return Status::OK;
}

// The counterpart of needVm for disks, with the same order of checks and the same direct pointer
// into the store. It says nothing about whether the disk is attached; callers check that
// themselves.
Status needDisk(Call& call, const std::string& projectId, const std::string& diskId, const std::string& field,
                ev1::DiskRecord** out) {
    EMU_TRY(needProject(call, projectId, nullptr));
    EMU_TRY(requireText(diskId, field));
    ev1::DiskRecord* record = call.store.findDisk(projectId, diskId);
    if (!record) return notFound("disk " + diskId + " not found");
    *out = record;
    return Status::OK;
}

// Recomputes the hourly price as compute plus boot disk and writes it into the record. With
// made-up prices, 0.10 for compute and 50 GiB at 0.0002 per GiB give 0.10 + 0.01 = 0.11. It must
// run again after each change of machine size or boot disk size.
Status priceMachine(Call& call, ev1::VmRecord* record) {
    const HostConfig* config = catalog().findHostConfigById(record->host_config_id());
    const MarketDataCenter* dc = config ? catalog().findDataCenter(config->dataCenterId) : nullptr;
    if (!config || !dc) return internalError("vm " + record->vm().id() + " is on an unknown machine type");
    const cv1::VM& vm = record->vm();
    auto compute = offerPrice(*config, static_cast<int>(vm.vcpus()), static_cast<int>(vm.memory()),
                              static_cast<int>(vm.gpu_quantity()), 0);
    // An empty total means that some part could not be computed. It ends the loop and leads to the
    // error below, so a partial sum is never stored as the price.
    std::optional<Decimal> total = compute ? std::optional<Decimal>(compute->total) : std::nullopt;
    for (const auto& d : call.store.data().disks()) {
        if (!total) break;
        if (d.disk().project_id() != record->project_id() || d.disk().vm_id() != vm.id() ||
            d.disk().disk_type() != cv1::Disk::DISK_TYPE_BOOT) {
            continue;
        }
        // Local boot disks are priced by the machine type, the others by the data center's rate
        // for network disks.
        const std::string& unit = d.disk().storage_class() == cv1::Disk::STORAGE_CLASS_LOCAL
                                      ? config->storageGibPriceHr
                                      : dc->networkDiskGibPriceHr;
        auto perGib = Decimal::parse(unit);
        auto disk = perGib ? perGib->times(d.disk().size_gib()) : std::nullopt;
        total = disk ? total->plus(*disk) : std::nullopt;
    }
    if (!total) return internalError("the price of vm " + vm.id() + " could not be computed");
    // The text form comes from the trimmed total, the float from the untrimmed one, so the two can
    // differ slightly. checkMaxPrice uses the text.
    record->set_price_hr(total->trimmed(4).text());
    record->mutable_vm()->set_price_hr(static_cast<float>(total->toDouble()));
    return Status::OK;
}

// The answer is filled inside the callback by createVm, which uses the call's store and time.
Status VmService::CreateVM(ServerContext* ctx, const cv1::CreateVMRequest* r, cv1::CreateVMResponse* out) {
    return rt_.write(ctx, *r, kVmService, "CreateVM", [&](Call& call) { return createVm(call, *r, out); });
}

Status VmService::GetVM(ServerContext* ctx, const cv1::GetVMRequest* r, cv1::GetVMResponse* out) {
    return rt_.read(ctx, *r, kVmService, "GetVM", [&](Call& call) {
        ev1::VmRecord* record = nullptr;
        EMU_TRY(needVm(call, r->project_id(), r->id(), "id", &record));
        *out->mutable_vm() = vmView(call.store, *record, call.now);
        return Status::OK;
    });
}

Status VmService::ListVMs(ServerContext* ctx, const cv1::ListVMsRequest* r, cv1::ListVMsResponse* out) {
    return rt_.read(ctx, *r, kVmService, "ListVMs", [&](Call& call) {
        EMU_TRY(needProject(call, r->project_id(), nullptr));
        // An unknown network is an error and not an empty list, so a mistyped id can be told from
        // a network without machines.
        if (!r->network_id().empty() && !call.store.findNetwork(r->project_id(), r->network_id())) {
            return notFound("network " + r->network_id() + " not found");
        }
        for (const auto& record : call.store.data().vms()) {
            if (record.project_id() != r->project_id()) continue;
            if (!r->network_id().empty()) {
                bool onNetwork = false;
                // Gathering the result in one flag lists a machine once at most. Machines on the
                // default range have no NICs, so a network filter leaves them out.
                for (const auto& nic : record.vm().nics()) onNetwork |= nic.network_id() == r->network_id();
                if (!onNetwork) continue;
            }
            *out->add_vms() = vmView(call.store, record, call.now);
        }
        return Status::OK;
    });
}

Status VmService::RebootVM(ServerContext* ctx, const cv1::RebootVMRequest* r, cv1::RebootVMResponse*) {
    return rt_.write(ctx, *r, kVmService, "RebootVM",
                     [&](Call& call) { return changePower(call, r->project_id(), r->id(), Power::Reboot); });
}

Status VmService::StartVM(ServerContext* ctx, const cv1::StartVMRequest* r, cv1::StartVMResponse*) {
    return rt_.write(ctx, *r, kVmService, "StartVM",
                     [&](Call& call) { return changePower(call, r->project_id(), r->id(), Power::Start); });
}

Status VmService::StopVM(ServerContext* ctx, const cv1::StopVMRequest* r, cv1::StopVMResponse*) {
    return rt_.write(ctx, *r, kVmService, "StopVM",
                     [&](Call& call) { return changePower(call, r->project_id(), r->id(), Power::Stop); });
}

Status VmService::TerminateVM(ServerContext* ctx, const cv1::TerminateVMRequest* r, cv1::TerminateVMResponse*) {
    return rt_.write(ctx, *r, kVmService, "TerminateVM", [&](Call& call) { return terminateVm(call, *r); });
}

Status VmService::ResizeVM(ServerContext* ctx, const cv1::ResizeVMRequest* r, cv1::ResizeVMResponse* out) {
    return rt_.write(ctx, *r, kVmService, "ResizeVM", [&](Call& call) { return resizeVm(call, *r, out); });
}

Status VmService::ListVMDisks(ServerContext* ctx, const cv1::ListVMDisksRequest* r, cv1::ListVMDisksResponse* out) {
    return rt_.read(ctx, *r, kVmService, "ListVMDisks", [&](Call& call) {
        ev1::VmRecord* record = nullptr;
        // The lookup only proves that the machine exists. Without it, an unknown id would give an
        // empty list instead of an error.
        EMU_TRY(needVm(call, r->project_id(), r->id(), "id", &record));
        listMachineDisks(call, r->project_id(), r->id(), out->mutable_disks());
        return Status::OK;
    });
}

Status VmService::ResizeVMDisk(ServerContext* ctx, const cv1::ResizeVMDiskRequest* r, cv1::ResizeVMDiskResponse*) {
    return rt_.write(ctx, *r, kVmService, "ResizeVMDisk", [&](Call& call) { return resizeMachineDisk(call, *r); });
}

}  // namespace zarn::emu
