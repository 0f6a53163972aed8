// The billing account service and the data center service (for those who
// host capacity on the market).
#pragma once

#include "org/zarn/compute/v1/billingaccount.grpc.pb.h"
#include "org/zarn/compute/v1/datacenter.grpc.pb.h"
#include "runtime.h"

namespace zarn::emu {

namespace cv1 = org::zarn::compute::v1;

// Serves the catalog's single billing account. It keeps no state of its own besides the runtime
// reference.
class BillingAccountService final : public cv1::BillingAccountService::Service {
public:
    explicit BillingAccountService(Runtime& runtime) : rt_(runtime) {}
    grpc::Status ListBillingAccounts(grpc::ServerContext*, const cv1::ListBillingAccountsRequest*,
                                     cv1::ListBillingAccountsResponse*) override;

private:
    // Held by reference and not owned, so the runtime must outlive this service.
    Runtime& rt_;
};

// Creating a data center changes the store that the other calls read, so a new one shows up in
// later gets and lists. Its methods only forward to helpers in the source file, which hold the
// checks and the logic.
class DataCenterService final : public cv1::DataCenterService::Service {
public:
    explicit DataCenterService(Runtime& runtime) : rt_(runtime) {}
    grpc::Status CreateDataCenter(grpc::ServerContext*, const cv1::CreateDataCenterRequest*,
                                  cv1::DataCenter*) override;
    grpc::Status GetDataCenter(grpc::ServerContext*, const cv1::GetDataCenterRequest*, cv1::DataCenter*) override;
    grpc::Status ListClusters(grpc::ServerContext*, const cv1::ListClustersRequest*,
                              cv1::ListClustersResponse*) override;
    grpc::Status ListDataCenters(grpc::ServerContext*, const cv1::ListDataCentersRequest*,
                                 cv1::ListDataCentersResponse*) override;
    grpc::Status ListHosts(grpc::ServerContext*, const cv1::ListHostsRequest*, cv1::ListHostsResponse*) override;

private:
    // Not owned here either; the runtime has to live as long as calls can arrive.
    Runtime& rt_;
};

}  // namespace zarn::emu
