// The network service: networks of a project and security groups with rules.
#pragma once

#include "org/zarn/compute/v1/network.grpc.pb.h"
#include "runtime.h"

namespace zarn::emu {

namespace cv1 = org::zarn::compute::v1;

// Adapts gRPC calls to the runtime. The class holds no data beyond a reference, so networks live
// in the runtime's store and outlast a service object. gRPC may call these methods from several
// threads at once, so a member added here would need its own protection.
class NetworkService final : public cv1::NetworkService::Service {
public:
    // Keeps a reference, not a copy: the runtime must outlive the service.
    explicit NetworkService(Runtime& runtime) : rt_(runtime) {}

    // The name may come in id or network_id, and the answer carries no network.
    grpc::Status CreateNetwork(grpc::ServerContext*, const cv1::CreateNetworkRequest*,
                               cv1::CreateNetworkResponse*) override;
    grpc::Status GetNetwork(grpc::ServerContext*, const cv1::GetNetworkRequest*, cv1::GetNetworkResponse*) override;
    grpc::Status ListNetworks(grpc::ServerContext*, const cv1::ListNetworksRequest*,
                              cv1::ListNetworksResponse*) override;
    // Fails while a machine of the project is attached, so detach or delete machines first.
    grpc::Status DeleteNetwork(grpc::ServerContext*, const cv1::DeleteNetworkRequest*,
                               cv1::DeleteNetworkResponse*) override;
    // Start and stop share one implementation and differ in a flag. Asking for the state a network
    // is already in is an error, not a quiet success.
    grpc::Status StartNetwork(grpc::ServerContext*, const cv1::StartNetworkRequest*,
                              cv1::StartNetworkResponse*) override;
    grpc::Status StopNetwork(grpc::ServerContext*, const cv1::StopNetworkRequest*,
                             cv1::StopNetworkResponse*) override;

    // security_groups.cpp
    grpc::Status CreateSecurityGroup(grpc::ServerContext*, const cv1::CreateSecurityGroupRequest*,
                                     cv1::CreateSecurityGroupResponse*) override;
    grpc::Status GetSecurityGroup(grpc::ServerContext*, const cv1::GetSecurityGroupRequest*,
                                  cv1::GetSecurityGroupResponse*) override;
    grpc::Status ListSecurityGroups(grpc::ServerContext*, const cv1::ListSecurityGroupsRequest*,
                                    cv1::ListSecurityGroupsResponse*) override;
    grpc::Status UpdateSecurityGroup(grpc::ServerContext*, const cv1::UpdateSecurityGroupRequest*,
                                     cv1::UpdateSecurityGroupResponse*) override;
    grpc::Status DeleteSecurityGroup(grpc::ServerContext*, const cv1::DeleteSecurityGroupRequest*,
                                     cv1::DeleteSecurityGroupResponse*) override;

private:
    Runtime& rt_;
};

// Passed to the runtime with the method name on each network call. Being inline, it is one object
// across the source files that include this header.
inline constexpr const char* kNetworkService = "NetworkService";

// Checks the rules of a group and gives every rule without an id a new one.
grpc::Status prepareRules(google::protobuf::RepeatedPtrField<cv1::SecurityGroup::Rule>* rules);
// The iptables port syntax: "80", "8000:8080", "22,80,443".
bool isPortList(const std::string& ports);

}  // namespace zarn::emu
