// The object-storage group: activate object storage for a project, manage its
// users and their access keys, show or list buckets, get a session key. Keys
// and session keys are printed as the answer: showing them is the point.
#include "org/zarn/compute/v1/objectstorage.grpc.pb.h"

#include "groups/resource_commands.h"
#include "groups/common_options.h"
#include "service/resource_id.h"
#include "service/rpc.h"
#include "cli/command.h"

namespace zarn {
namespace {

namespace v1 = org::zarn::compute::v1;
using Stub = v1::ObjectStorageService::Stub;

// The state shared by the command functions below: each gets it by reference and calls the service
// through its client.
struct ObjectStorageGroup {
    Client<v1::ObjectStorageService> client;
};

// activate and session-key: a project and a data center, no positional words.
template <class Request, class Response>
Err dataCenterCommand(CommandCall& call, ObjectStorageGroup& group, std::string_view progress,
                      grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Response*)) {
    // Nothing is checked here before the call: project and data center go into the request just as
    // the options hold them.
    call.app.msg(2, progress);
    Request request;
    request.set_project_id(call.text("project"));
    request.set_data_center_id(call.text("data-center"));
    // outAnswer prints the response or passes the call's error on unchanged, so the template needs
    // no error branch of its own.
    return outAnswer(call.app, zarn::call(call.app.session, group.client, method, request));
}

Err activate(CommandCall& call, ObjectStorageGroup& group) {
    // The stub method fixes Request and Response, so a further command of this shape needs only
    // its progress line and method, provided its request has a project_id and a data_center_id.
    return dataCenterCommand(call, group, "activating project", &Stub::Activate);
}

Err getBucket(CommandCall& call, ObjectStorageGroup& group) {
    // The bucket's NAME is checked in resource id format and sent as the request's id next to the
    // project.
    return projectNameCommand(call, group.client, "get-bucket", "getting bucket", &Stub::GetObjectStorageBucket);
}

Err listBuckets(CommandCall& call, ObjectStorageGroup& group) {
    call.app.msg(2, "listing buckets");
    v1::ListObjectStorageBucketsRequest request;  // no paging values: the service's first page
    request.set_project_id(call.text("project"));
    // Answer::Listing makes the buckets field print even when the project has none; the default
    // kind would treat the answer as a single resource.
    return outAnswer(call.app, zarn::call(call.app.session, group.client, &Stub::ListObjectStorageBuckets, request), Answer::Listing);
}

Err addUser(CommandCall& call, ObjectStorageGroup& group) {
    return projectNameCommand(call, group.client, "add-user", "adding user", &Stub::CreateObjectStorageUser);
}

// Serves two command words, add-user-key and generate-user-key. The word passed on is fixed, so a
// NAME error names add-user-key under either of them.
Err addUserKey(CommandCall& call, ObjectStorageGroup& group) {
    return projectNameCommand(call, group.client, "add-user-key", "adding user key", &Stub::GenerateObjectStorageKey);
}

Err removeUser(CommandCall& call, ObjectStorageGroup& group) {
    // Unlike the delete commands of networks and projects, this one prints the service's answer.
    return projectNameCommand(call, group.client, "remove-user", "removing user", &Stub::DeleteObjectStorageUser);
}

// Takes two positional words, the user's ID and then the access key, so it builds its request
// itself: projectNameCommand passes on only the first word.
Err removeUserKey(CommandCall& call, ObjectStorageGroup& group) {
    const auto& args = call.args();
    // Both are sent as typed: access keys are the service's own format.
    if (args.empty()) return Error("an id argument is required for the remove-user-key command");
    // The two counts are tested apart so that the message names the missing word: no words reports
    // the id, one word reports the access key.
    if (args.size() < 2) return Error("an access-key argument is required for the remove-user-key command");
    call.app.msg(2, "removing user key");
    v1::DeleteObjectStorageKeyRequest request;
    request.set_project_id(call.text("project"));
    // The order must agree with the reads({"ID"}, {"ACCESS-KEY", ...}) declaration in kCommands;
    // swapped, the access key would be sent as the user's id.
    request.set_id(args[0]);
    request.set_access_key(args[1]);
    return outAnswer(call.app, zarn::call(call.app.session, group.client, &Stub::DeleteObjectStorageKey, request));
}

Err sessionKey(CommandCall& call, ObjectStorageGroup& group) {
    return dataCenterCommand(call, group, "getting session key", &Stub::GetObjectStorageSessionKey);
}

// Shared by activate and session-key, the two commands that go through dataCenterCommand and read
// both options.
constexpr OptionDecl kDataCenterOptions[] = {kDataCenterOption, kProjectOption};

// session-key takes its options through kChanging like the add and remove commands, though its
// help says "get"; only get-bucket and list-buckets pass theirs bare.
constexpr Command<ObjectStorageGroup> kCommands[] = {
    {"activate", activate, {}, kChanging<kDataCenterOptions>, "activate object storage for a project"},
    {"get-bucket", getBucket, reads({"NAME"}), kProjectOnly, "get object storage bucket"},
    {"list-buckets", listBuckets, {}, kProjectOnly, "list object storage buckets"},
    {"add-user", addUser, reads({"NAME"}), kChanging<kProjectOnly>, "add an object storage user to a project"},
    {"add-user-key", addUserKey, reads({"NAME"}), kChanging<kProjectOnly>, "add an object storage key to an object storage user"},
    {"remove-user", removeUser, reads({"NAME"}), kChanging<kProjectOnly>, "delete an object storage user from a project"},
    {"remove-user-key", removeUserKey, reads({"ID"}, {"ACCESS-KEY", ArgKind::AccessKey}), kChanging<kProjectOnly>,
     "delete an object storage key from an object storage user"},
    {"session-key", sessionKey, {}, kChanging<kDataCenterOptions>, "get a temporary object storage key for a project"},
    {"generate-user-key", addUserKey, reads({"NAME"}), kChanging<kProjectOnly>,
     "add an object storage key to an object storage user", Listing::Unlisted},
};

// defaultCommand must be spelled like an entry of kCommands, here the read-only list-buckets.
constexpr Group<ObjectStorageGroup> kGroup{
    .name = "object-storage",
    .help = "manage object storage resources for the project",
    .defaultCommand = "list-buckets",
    .commands = kCommands,
    .frame = {"object-storage group usage: \"zarnctl [global option...] object-storage <command> [command option...]\"",
               "object-storage", "object-storage"},
    .helpColumn = 24,
};

}  // namespace

GroupEntry objectStorageGroup() { return entryOf<kGroup>(); }

}  // namespace zarn
