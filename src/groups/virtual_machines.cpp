// The virtual-machines group (also `vm`): create machines, list and inspect
// them, start, stop, reset, resize and delete them, save and manage private
// images, and list and resize a machine's disks. One call per command.
#include "org/zarn/compute/v1/vm.grpc.pb.h"

#include "groups/resource_commands.h"
#include "groups/common_options.h"
#include "groups/numbered_pages.h"
#include "groups/record_kinds.h"
#include "groups/metadata.h"
#include "groups/vm_files.h"
#include "groups/vm_ssh.h"
#include "groups/waiting.h"
#include "platform/program.h"
#include "service/rpc.h"
#include "cli/command.h"

namespace zarn {
namespace {

namespace v1 = org::zarn::compute::v1;
using Stub = v1::VMService::Stub;

// Each command of the group gets this by reference. The waits are built from the app through
// vmWatch and do not use this client.
struct VmGroup {
    Client<v1::VMService> client;
};

// The row printed for a machine by list and get.
Record vmListItem(const v1::VM& vm) {
    // The public image wins when both ids are set, and with neither the cell is empty. The
    // reference points into vm, which outlives the building of the row.
    const std::string& image = vm.public_image_id().empty() ? vm.private_image_id() : vm.public_image_id();
    // vmRecordKind takes its columns from this list and names seven of these ids as defaults, so a
    // renamed id has to change there too. The braces in std::uint64_t{...} refuse a narrowing
    // conversion, so a field that became signed would stop the build instead of printing a wrong
    // number.
    return {
        {"id", "id", vm.id(), true},
        {"region", "region", vm.region_id(), true},
        {"externalIP", "externalIP", vm.external_ip_address(), true},
        {"internalIP", "internalIP", vm.internal_ip_address(), true},
        {"vcpus", "vcpus", std::uint64_t{vm.vcpus()}, true},
        {"memoryGb", "memoryGb", std::uint64_t{vm.memory()}, true},
        {"gpuClass", "gpuClass", vm.gpu_model(), true},
        {"gpuCount", "gpuCount", std::uint64_t{vm.gpu_quantity()}, true},
        {"activeState", "activeState", vm.active_state(), true},
        {"initState", "initState", vm.init_state(), true},
        {"image", "image", image, true},
    };
}

Err listVms(CommandCall& call, VmGroup& group) {
    const std::string& project = call.text("project");
    ZARN_TRY(requireOption(project, "project"));
    call.app.msg(2, "listing virtual machines");
    v1::ListVMsRequest request;
    request.set_project_id(project);
    auto answer = zarn::call(call.app.session, group.client, &Stub::ListVMs, request);
    if (!answer) return answer.error();
    std::vector<Record> items;
    for (const auto& vm : answer->vms()) items.push_back(vmListItem(vm));
    // The columns come from the kind and not from the rows, so they are known even when the
    // project has no machines.
    const RecordKind kind = vmRecordKind();
    return call.app.print(items, kind.columns, kind.defaults);
}

// Prints the machine as a list of one row with the columns of list. The has_vm test is needed
// because protobuf reads an absent message as a default one, which would print as a row of blanks
// and zeros.
Err printVm(ZarnCtl& app, const v1::GetVMResponse& answer) {
    if (!answer.has_vm()) return Error("virtual machine not found in the answer");
    return app.print(std::vector<Record>{vmListItem(answer.vm())}, vmRecordKind().columns, vmRecordKind().defaults,
                     false);
}

// The machine named by --project and the VM ID argument, for get and describe.
Result<v1::GetVMResponse> fetchVm(CommandCall& call, VmGroup& group, const char* command) {
    // The project is checked before the argument, and the argument before args.front(), which is
    // undefined on an empty list. Whether the answer holds a machine is left to the caller:
    // printVm tests it for get, describeVm tests it itself.
    const auto& args = call.args();
    const std::string& project = call.text("project");
    ZARN_TRY(requireOption(project, "project"));
    ZARN_TRY(requireArg(args, "VM ID", command));
    call.app.msg(2, "getting virtual machine");
    v1::GetVMRequest request;
    request.set_project_id(project);
    request.set_id(args.front());
    return zarn::call(call.app.session, group.client, &Stub::GetVM, request);
}

Err getVm(CommandCall& call, VmGroup& group) {
    auto answer = fetchVm(call, group, "get");
    if (!answer) return answer.error();
    return printVm(call.app, *answer);
}

// Every field of the machine as the service sends it (machine type, data
// center, prices, metadata, disks, network interfaces), the VM itself
// without its wrapper.
Err describeVm(CommandCall& call, VmGroup& group) {
    auto answer = fetchVm(call, group, "describe");
    if (!answer) return answer.error();
    if (!answer->has_vm()) return Error("virtual machine not found in the answer");
    return call.app.print(answer->vm());
}

// The machine as a wait leaves it, printed as get prints it.
ResourceWatch watchVm(ZarnCtl& app, const std::string& project, const std::string& id) {
    // The lambda keeps app by reference, so the returned watch must not outlive it. powerCommand
    // and createVm both use it within a single statement.
    return vmWatch(app, project, id, [&app](const v1::GetVMResponse& answer) { return printVm(app, answer); });
}

// start, stop and reset: an ID command whose -wait waits for the state it leads to.
template <class Request, class Response>
Err powerCommand(CommandCall& call, VmGroup& group, std::string_view missingId, std::string_view progress,
                 const std::string& settled,
                 grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*)) {
    const auto& args = call.args();
    const std::string& project = call.text("project");
    // Read here but checked only after project and ID; the check still comes before the request,
    // so a bad wait option is refused while the machine's state is unchanged.
    const WaitOptions waiting = waitOptions(call);
    ZARN_TRY(requireOption(project, "project"));
    ZARN_TRY(requireId(args, missingId));
    ZARN_TRY(waiting.check());
    call.app.msg(2, progress);
    // Request and Response are deduced from the method pointer, so another power command needs
    // only its texts, its settled state and a method whose request has a project id and an id.
    Request request;
    request.set_project_id(project);
    request.set_id(args.front());
    auto answer = zarn::call(call.app.session, group.client, method, request);
    if (!answer) return answer.error();
    // A wait prints the machine once settled instead of this answer.
    if (!waiting.wait) return call.app.print(*answer);
    // args.front() is known to exist here, since requireId has passed. The id goes into the label
    // of the wait as well as into the watch.
    const std::string& id = args.front();
    return waitIfAsked(call.app, waiting, {"vm " + id, settled}, watchVm(call.app, project, id));
}

Err startVm(CommandCall& call, VmGroup& group) {
    return powerCommand(call, group, "a VM ID argument is required", "starting virtual machine", "running",
                        &Stub::StartVM);
}

Err stopVm(CommandCall& call, VmGroup& group) {
    return powerCommand(call, group, "a VM ID argument is required", "stopping virtual machine", "stopped",
                        &Stub::StopVM);
}

// A reset machine comes back up, so the state waited for is "running", as for start, though the
// service's method is RebootVM.
Err resetVm(CommandCall& call, VmGroup& group) {
    return powerCommand(call, group, "a VM ID argument is required for the reset command",
                        "resetting virtual machine", "running", &Stub::RebootVM);
}

// The machine as it is now, or with -wait once it is running.
Result<v1::VM> machineToReach(CommandCall& call, VmGroup& group, const std::string& project, const std::string& id,
                              const WaitOptions& waiting) {
    // A dry run does not poll, even with -wait: it falls through to the single read below.
    if (waiting.wait && !call.app.dryRunning()) {
        v1::VM vm;
        // In place of the printing that watchVm does, this callback keeps the answer's machine in
        // the local vm, which it holds by reference.
        ResourceWatch watch = vmWatch(call.app, project, id, [&vm](const v1::GetVMResponse& answer) -> Err {
            vm = answer.vm();
            return {};
        });
        ZARN_TRY(waitFor(call.app.session, {"vm " + id, "running"}, waiting.timeout, watch.probe));
        // vm is filled only when the callback runs, so it may be returned only after both the wait
        // and this step have succeeded.
        ZARN_TRY(watch.printSettled());
        return vm;
    }
    v1::GetVMRequest request;
    request.set_project_id(project);
    request.set_id(id);
    auto answer = zarn::call(call.app.session, group.client, &Stub::GetVM, request);
    if (!answer) return answer.error();
    return answer->vm();
}

// Works in three stages: local checks of the options and of the ssh program, then the machine is
// read or waited for, then the command line is built and either printed or run. Input that can be
// refused locally is refused before the service is asked.
Err sshVm(CommandCall& call, VmGroup& group) {
    const auto& args = call.args();
    const std::string& project = call.text("project");
    const WaitOptions waiting = waitOptions(call);
    const SshOptions ssh{call.text("user"), call.text("identity"), call.number("port")};
    ZARN_TRY(requireOption(project, "project"));
    ZARN_TRY(requireId(args, "a VM ID argument is required"));
    ZARN_TRY(waiting.check());
    ZARN_TRY(ssh.check());
    const std::string& id = args.front();
    ZARN_TRY(checkHostKeyAlias(project, id));
    const std::string program = sshProgram();
    // A missing ssh is known before anything is asked; a dry run runs none.
    std::string path;
    if (!call.app.dryRunning()) {
        auto found = findProgram(program);
        if (!found) return Error("could not run ssh: " + found.error().text());
        // path stays empty on a dry run, which returns before runSsh would use it.
        path = *found;
    }
    // Taken before the first wait so that both waits share one timeout. A steady clock does not
    // jump when the system time is set.
    const auto started = std::chrono::steady_clock::now();
    auto vm = machineToReach(call, group, project, id, waiting);
    if (!vm) return vm.error();
    // Comes before the external address is read, because the command line and the port wait are
    // both built on that address.
    ZARN_TRY(checkReachable(*vm, id));
    const std::string& address = vm->external_ip_address();
    const auto line = sshCommandLine(program, project, id, ssh, address, call.passedOn());
    // The dry run needs the machine's address for the line it prints, so it stops only here,
    // before the port wait and the ssh process.
    if (call.app.dryRunning()) {
        call.app.out() << sshCommandJson(line) << '\n';
        return {};
    }
    // A machine can be running before its SSH server accepts connections, so -wait goes on to the
    // port.
    if (waiting.wait) {
        // Only the rest of the timeout is given to the port wait. With a timeout of 300 s and 40 s
        // spent until the machine ran, 260 s are left; if the first wait used up everything, left
        // can be zero or less.
        const auto left = waiting.timeout - (std::chrono::steady_clock::now() - started);
        ZARN_TRY(waitForSshPort(call.app, id, address, ssh.port, left));
    }
    return runSsh(call.app, path, line);
}

Err deleteVm(CommandCall& call, VmGroup& group) {
    return projectIdCommand(call, group.client, "a VM ID argument is required for the delete command",
                            "deleting virtual machine", &Stub::TerminateVM);
}

// Shares projectIdCommand with the two delete commands around it; Answer::Listing marks the reply
// as a listing, which the deletes do not ask for.
Err listVmDisks(CommandCall& call, VmGroup& group) {
    return projectIdCommand(call, group.client, "a VM ID argument is required to list disks",
                            "listing vm disks", &Stub::ListVMDisks, Answer::Listing);
}

Err deleteImage(CommandCall& call, VmGroup& group) {
    return projectIdCommand(call, group.client, "a ID argument is required",
                            "deleting disk image", &Stub::DeletePrivateVMImage);
}

Err resizeVm(CommandCall& call, VmGroup& group) {
    const auto& args = call.args();
    const std::string& project = call.text("project");
    ZARN_TRY(requireOption(project, "project"));
    ZARN_TRY(requireArg(args, "VM ID", "resize"));
    // The options arrive as 64-bit numbers and are narrowed here, to unsigned, whereas setSizes
    // narrows to signed for create. Both conversions are done before the request is built, so a
    // failed one sends nothing.
    auto vcpuCount = toUint32("vcpus", call.number("vcpus"));
    if (!vcpuCount) return vcpuCount.error();
    auto memory = toUint32("memoryGib", call.number("memoryGib"));
    if (!memory) return memory.error();
    call.app.msg(2, "resizing virtual machine");
    v1::ResizeVMRequest request;
    request.set_project_id(project);
    request.set_id(args.front());
    request.set_vcpus(*vcpuCount);
    request.set_memory_gib(*memory);
    return outAnswer(call.app, zarn::call(call.app.session, group.client, &Stub::ResizeVM, request));
}

Err resizeVmDisk(CommandCall& call, VmGroup& group) {
    const auto& args = call.args();
    const std::string& project = call.text("project");
    const std::string& disk = call.text("disk");
    const std::int64_t size = call.number("size");
    ZARN_TRY(requireOption(project, "project"));
    ZARN_TRY(requireOption(disk, "disk"));
    // Zero stands for a missing -size, so an explicit 0 gets the same message. The test is on the
    // 64-bit value, before it is narrowed.
    if (size == 0) return Error("size is a required argument");
    ZARN_TRY(requireArg(args, "VM ID", "resize-disk"));
    // The name passed along matches the option, so that an error can point to it. A failure here
    // comes before the request is built.
    auto sizeGib = toInt32("size", size);
    if (!sizeGib) return sizeGib.error();
    call.app.msg(2, "resizing virtual machine disk");
    v1::ResizeVMDiskRequest request;
    request.set_project_id(project);
    request.set_id(args.front());
    request.set_disk_id(disk);
    request.set_size_gib(*sizeGib);
    return outAnswer(call.app, zarn::call(call.app.session, group.client, &Stub::ResizeVMDisk, request));
}

// Two ids of the same type are in play: -vm is the machine the image is taken from, and the
// argument is the id of the new image. They go to set_vm_id and set_id, and swapping them would
// still compile.
Err saveImage(CommandCall& call, VmGroup& group) {
    const auto& args = call.args();
    const std::string& project = call.text("project");
    const std::string& vm = call.text("vm");
    ZARN_TRY(requireOption(project, "project"));
    ZARN_TRY(requireOption(vm, "vm"));
    ZARN_TRY(requireId(args, "a ID argument is required"));
    call.app.msg(2, "saving disk image");
    v1::CreatePrivateVMImageRequest request;
    request.set_project_id(project);
    request.set_vm_id(vm);
    request.set_id(args.front());
    return outAnswer(call.app, zarn::call(call.app.session, group.client, &Stub::CreatePrivateVMImage, request));
}

Err listImages(CommandCall& call, VmGroup& group) {
    const std::string& project = call.text("project");
    ZARN_TRY(requireOption(project, "project"));
    // Bad paging options are refused here, before the progress message and the first request.
    auto pages = pageChoice(call);
    if (!pages) return pages.error();
    call.app.msg(2, "listing virtual machine images");
    v1::ListPrivateVMImagesRequest request;
    request.set_project_id(project);
    return listNumberedPages(call, group.client, &Stub::ListPrivateVMImages, request, *pages);
}

// ---- create -----------------------------------------------------------------

struct CreateOptions {
    std::string project;
    std::string dataCenter;
    std::string machineType;
    std::string image;
    // The numbers are kept as the 64-bit values the options give; setBootDisk and setSizes narrow
    // them and report a failure under the option's name.
    std::int64_t bootDiskSize = 0;
    std::string bootDiskClass;
    std::string startScriptFile;
    bool disableProjectSshKeys = false;
    std::string authorizedSshKeys;
    std::string id;
    std::int64_t vcpus = 0;
    std::int64_t gpus = 0;
    std::int64_t memory = 0;
    std::vector<std::string> securityGroups;
    std::string network;
    bool networkPublicIp = false;
    // A reference and not a copy, so these options must not outlive what they were read from.
    // createVm keeps them as a local for the length of the call.
    const Metadata& metadata;
    WaitOptions waiting;
};

// Fills CreateOptions by position, so the order here must match the order of its members.
// Neighbours of one type can be swapped without a compile error: vcpus, gpus and memory are all
// std::int64_t, and exchanging the last two would ask for GPUs by the amount of memory.
CreateOptions createOptions(const CommandCall& call) {
    return {
        call.text("project"),
        call.text("data-center"),
        call.text("machine-type"),
        call.text("image"),
        call.number("boot-disk-size"),
        call.text("boot-disk-class"),
        call.text("start-script-file"),
        call.on("disable-project-ssh-keys"),
        call.text("authorized-ssh-keys"),
        call.text("id"),
        call.number("vcpus"),
        call.number("gpus"),
        call.number("memory"),
        call.texts("security-group"),
        call.text("network"),
        call.on("network-public-ip"),
        call.custom<Metadata>("metadata"),
        waitOptions(call),
    };
}

// The boot disk for exactly "local" or "network"; none for the empty class.
Err setBootDisk(const CreateOptions& o, v1::CreateVMRequest& request) {
    // With no class the request gets no boot disk message at all, and the size is not looked at.
    if (o.bootDiskClass.empty()) return {};
    // Left without a value on purpose of the branches below: two of them set it and the third
    // returns, so it is set wherever it is read.
    v1::Disk::StorageClass storageClass;
    if (o.bootDiskClass == "local") {
        storageClass = v1::Disk::STORAGE_CLASS_LOCAL;
    } else if (o.bootDiskClass == "network") {
        storageClass = v1::Disk::STORAGE_CLASS_NETWORK;
    } else {
        return Error("invalid boot disk class \"" + o.bootDiskClass + "\": must be local or network");
    }
    // Converted before mutable_boot_disk, because that call creates the message in the request; a
    // failed conversion therefore leaves no half-filled disk behind.
    auto size = toInt32("boot-disk-size", o.bootDiskSize);
    if (!size) return size.error();
    v1::Disk& disk = *request.mutable_boot_disk();
    disk.set_size_gib(*size);
    disk.set_storage_class(storageClass);
    return {};
}

// All three numbers are converted before the first is stored, so a failure leaves the request's
// sizes as they were. When several are bad, the first in the order vcpus, memory, gpus is the one
// reported.
Err setSizes(const CreateOptions& o, v1::CreateVMRequest& request) {
    auto vcpus = toInt32("vcpus", o.vcpus);
    if (!vcpus) return vcpus.error();
    auto memory = toInt32("memory", o.memory);
    if (!memory) return memory.error();
    auto gpus = toInt32("gpus", o.gpus);
    if (!gpus) return gpus.error();
    request.set_vcpus(*vcpus);
    request.set_memory_gib(*memory);
    request.set_gpus(*gpus);
    return {};
}

// With a network the security groups travel inside its one NIC, otherwise in
// the request's own list.
void setNetwork(const CreateOptions& o, v1::CreateVMRequest& request) {
    const auto& groups = o.securityGroups;
    // Without a network there is no NIC to carry a public address, so networkPublicIp has no
    // effect on this path.
    if (o.network.empty()) {
        for (const auto& id : groups) request.add_security_group_ids(id);
        return;
    }
    // add_nics appends an entry, so this must run once per request to keep to one NIC. With
    // network "net-a" and groups "web" and "db", that NIC holds both groups and the request's own
    // list stays empty; without a network it is the other way round.
    v1::CreateVMRequest::NIC& nic = *request.add_nics();
    nic.set_network_id(o.network);
    nic.set_assign_public_ip(o.networkPublicIp);
    for (const auto& id : groups) nic.add_security_group_ids(id);
}

// Everything that can fail locally comes before the one CreateVM call: required options, wait
// options, the key file, the sizes and the start script. An error in any of them therefore leaves
// no machine behind.
Err createVm(CommandCall& call, VmGroup& group) {
    const CreateOptions o = createOptions(call);
    ZARN_TRY(requireOption(o.project, "project"));
    ZARN_TRY(requireOption(o.id, "id"));
    ZARN_TRY(requireOption(o.dataCenter, "data-center"));
    ZARN_TRY(requireOption(o.machineType, "machine-type"));
    ZARN_TRY(requireOption(o.image, "image"));
    ZARN_TRY(o.waiting.check());

    v1::CreateVMRequest request;
    // The switch governs only the project's keys. Keys from -authorized-ssh-keys are added below
    // in either case, so the switch together with a key file leaves just the file's keys.
    request.set_ssh_key_source(o.disableProjectSshKeys ? v1::CreateVMRequest::SSH_KEY_SOURCE_NONE
                                                       : v1::CreateVMRequest::SSH_KEY_SOURCE_PROJECT);
    if (!o.authorizedSshKeys.empty()) {
        auto keys = readAuthorizedKeys(o.authorizedSshKeys);
        if (!keys) return keys.error();
        for (auto& key : *keys) request.add_custom_ssh_keys(std::move(key));
    }
    ZARN_TRY(setBootDisk(o, request));
    request.set_boot_disk_image_id(o.image);
    request.set_data_center_id(o.dataCenter);
    request.set_machine_type(o.machineType);
    request.set_project_id(o.project);
    request.set_vm_id(o.id);
    ZARN_TRY(setSizes(o, request));
    for (const auto& [key, value] : o.metadata.map()) (*request.mutable_metadata())[key] = value;
    setNetwork(o, request);
    if (!o.startScriptFile.empty()) {
        // The file is read here and its content travels in the request; the service never sees the
        // path.
        auto script = readStartScript(o.startScriptFile);
        if (!script) return script.error();
        request.set_start_script(std::move(*script));
    }

    call.app.msg(2, "creating virtual machine");
    auto answer = zarn::call(call.app.session, group.client, &Stub::CreateVM, request);
    // The reply is checked for an error but not printed. The machine's row appears only with
    // -wait, through watchVm.
    if (!answer) return answer.error();
    if (!call.app.dryRunning()) call.app.msg(0, "virtual machine created");  // a dry run made nothing
    return waitIfAsked(call.app, o.waiting, {"vm " + o.id, "running"}, watchVm(call.app, o.project, o.id));
}

// createOptions looks these options up by name, so each name it uses must be declared here. The
// defaults are texts, parsed like typed values: without the options a machine is asked for with 1
// vcpu and 2 GiB of memory. The metadata entry makes a Metadata object, the same type that
// createOptions asks for with call.custom<Metadata>.
constexpr OptionDecl kCreateOptions[] = {
    kProjectOption,
    contextOption("data-center", "data center to deploy the VM to", ContextDefault::DataCenter,
                  ArgKind::DataCenterId),
    textOption("machine-type", "machine type from search", {}, ArgKind::MachineType),
    textOption("image", "operating system image on the boot disk", {}, ArgKind::BootImageId),
    intOption("boot-disk-size", "size of boot disk in gib"),
    textOption("boot-disk-class", "storage type for boot disk (local/network)"),
    textOption("start-script-file", "file containing a script to run on startup", {}, ArgKind::File),
    switchOption("disable-project-ssh-keys", "do not add project collaborators ssh keys to the vm"),
    textOption("authorized-ssh-keys", "ssh key file set in authorized_keys format", {}, ArgKind::File),
    textOption("id", "id for the VM i.e. my-vm"),
    intOption("vcpus", "number of vcpus", "1"),
    intOption("gpus", "number of gpus"),
    intOption("memory", "amount of memory in Gib", "2"),
    {"security-group", OptionType::TextList, "security group id (can be provided multiple times)", {},
     ContextDefault::None, ArgKind::SecurityGroupId},
    textOption("network", "network to attach to", {}, ArgKind::NetworkId),
    switchOption("network-public-ip", "assign public IP if using a network"),
    {"metadata", OptionType::Custom,
     "additional metadata for vm as comma seperated key value pairs foo=bar,baz=bat", {}, ContextDefault::None,
     ArgKind::Text, [] { return std::unique_ptr<FlagValue>(std::make_unique<Metadata>()); }},
    waitOption("wait until the virtual machine is running"),
    kTimeoutOption,
};
// Used by start and reset. The help text has to agree with the settled state that startVm and
// resetVm pass to powerCommand.
constexpr OptionDecl kUntilRunning[] = {kProjectOption, waitOption("wait until the virtual machine is running"),
                                        kTimeoutOption};
// The counterpart for stop, differing from kUntilRunning only in the state its help names; stopVm
// passes "stopped".
constexpr OptionDecl kUntilStopped[] = {kProjectOption, waitOption("wait until the virtual machine is stopped"),
                                        kTimeoutOption};
// Declares its own dry-run switch, with a help text that fits ssh, where the changing commands
// wrap their options in kChanging.
constexpr OptionDecl kSshOptions[] = {
    kProjectOption,
    textOption("user", "the user to log in as", "root"),
    textOption("identity", "the private key file ssh authenticates with", {}, ArgKind::File),
    intOption("port", "the machine's SSH port", "22"),
    waitOption("wait until the virtual machine is running and its SSH port answers"),
    kTimeoutOption,
    {"dry-run", OptionType::Switch, "print the ssh command line, and run nothing"},
};
constexpr OptionDecl kSaveImageOptions[] = {kProjectOption, textOption("vm", "vm", {}, ArgKind::VmId)};
constexpr OptionDecl kListImagesOptions[] = {kProjectOption, kAllOption, kPageNumberOption, kPageSizeOption};
// size has no default here; the test for zero in resizeVmDisk is what makes it required.
constexpr OptionDecl kResizeDiskOptions[] = {kProjectOption, textOption("disk", "disk", {}, ArgKind::DiskId),
                                             intOption("size", "storage size in Gib")};
// The memory option is memoryGib here but memory in create. resizeVm looks it up by this name and
// passes the same name to toUint32.
constexpr OptionDecl kResizeOptions[] = {kProjectOption, intOption("vcpus", "number of vcpus"),
                                         intOption("memoryGib", "memory in Gib")};
// Shared by the commands that take just a machine. ssh spells out its own, because it also accepts
// arguments after "--".
constexpr Positionals kVmId = reads({"VM ID", ArgKind::VmId});

// A handler may look up only options found in its own row's list: powerCommand reads the wait
// options, for instance, so start, stop and reset need lists that include -wait and the timeout.
constexpr Command<VmGroup> kCommands[] = {
    {"create", createVm, {}, kChanging<kCreateOptions>, "create a virtual machine"},
    {"delete", deleteVm, kVmId, kChanging<kProjectOnly>, "delete a virtual machine by ID"},
    {"describe", describeVm, kVmId, kProjectOnly, "show every field of a virtual machine"},
    {"get", getVm, kVmId, kProjectOnly, "get a virtual machine by ID"},
    {"list", listVms, {}, kProjectOnly, "list virtual machines in a project"},
    {"reset", resetVm, kVmId, kChanging<kUntilRunning>, "reset a virtual machine by ID"},
    {"ssh", sshVm, reads({"VM ID", ArgKind::VmId}, {"-- SSH ARGUMENT...", ArgKind::PassedOn, true}), kSshOptions,
     "connect to a virtual machine with ssh"},
    {"start", startVm, kVmId, kChanging<kUntilRunning>, "start a virtual machine by ID"},
    {"stop", stopVm, kVmId, kChanging<kUntilStopped>, "stop a virtual machine by ID"},
    {"save-image", saveImage, reads({"ID"}), kChanging<kSaveImageOptions>, "create private image from disk"},
    {"list-images", listImages, {}, kListImagesOptions, "list private images"},
    {"delete-image", deleteImage, reads({"ID", ArgKind::ImageId}), kChanging<kProjectOnly>, "delete private image"},
    {"list-disks", listVmDisks, kVmId, kProjectOnly, "list disks attached to vm"},
    {"resize-disk", resizeVmDisk, kVmId, kChanging<kResizeDiskOptions>, "resize disk attached to vm"},
    {"resize", resizeVm, kVmId, kChanging<kResizeOptions>, "resize a virtual machine by ID", Listing::Unlisted},
};

constexpr Group<VmGroup> kGroup{
    .name = "virtual-machines",
    .alias = "vm",
    .help = "manage VM resources in a project",
    .basic = true,
    .defaultCommand = "list",
    .commands = kCommands,
    .frame = {"virtual-machines usage: \"zarnctl [global option...] [virtual-machines|vm] <command> [command option...]\"",
               "virtual-machines", "[virtual-machines|vm]"},
    .helpColumn = 24,
};

}  // namespace

// Builds the columns from the row of an empty machine, so they cannot drift from what vmListItem
// prints. The default columns are a subset, named by id, and in an order of their own.
RecordKind vmRecordKind() {
    auto columns = vmListItem(v1::VM{});
    return {"VM summary", columns, {"id", "region", "vcpus", "memoryGb", "gpuCount", "activeState", "externalIP"},
            "vm list, vm get"};
}

// Brings this group's kind together with three defined elsewhere; a new kind has to be added here
// to be part of the result.
std::vector<RecordKind> recordKinds() {
    return {vmRecordKind(), searchRecordKind(), contextRecordKind(), permissionRecordKind()};
}

// The one way into the group from outside the unnamed namespace. kGroup is passed as a template
// argument, so it has to remain a compile-time constant.
GroupEntry virtualMachinesGroup() { return entryOf<kGroup>(); }

}  // namespace zarn
