// The project service: projects bound to a billing account, token paged.
#pragma once

#include "org/zarn/compute/v1/project.grpc.pb.h"
#include "runtime.h"

namespace zarn::emu {

namespace cv1 = org::zarn::compute::v1;

// Holds no project data of its own: everything goes through the Runtime, which gives each handler
// its store and user.
class ProjectService final : public cv1::ProjectService::Service {
public:
    explicit ProjectService(Runtime& runtime) : rt_(runtime) {}

    grpc::Status CreateProject(grpc::ServerContext*, const cv1::CreateProjectRequest*, cv1::Project*) override;
    grpc::Status DeleteProject(grpc::ServerContext*, const cv1::DeleteProjectRequest*,
                               google::protobuf::Empty*) override;
    grpc::Status ListProjects(grpc::ServerContext*, const cv1::ListProjectsRequest*,
                              cv1::ListProjectsResponse*) override;

private:
    // Borrowed, not owned: the Runtime has to outlive this service, since every method uses it.
    Runtime& rt_;
};

}  // namespace zarn::emu
