// The object-storage group against the recording server: its eight commands
// (and generate-user-key for add-user-key), list-buckets as the default, the
// checks on the positional words, the empty answers, and the usage texts.
#include <gtest/gtest.h>

#include <google/protobuf/empty.pb.h>

#include "e2e/both_formats.h"
#include "org/zarn/compute/v1/objectstorage.pb.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

// Supplies the service part of the name, so the constants below differ only in the method. It has
// to be defined before them because their initializers call it.
std::string method(const std::string& name) { return rpcName("ObjectStorageService", name); }

// The answer to this call is the well-known google.protobuf.Empty, not a response type of the
// service's own as the two delete calls have, hence the extra include.
const std::string kActivate = method("Activate");
// The answer is the bucket message itself with no wrapper around it, so its fields stand at the
// top level of the expected output.
const std::string kGetBucket = method("GetObjectStorageBucket");
// Reached by list-buckets and by the bare group name. Neither request carries page fields,
// although the answer may report a page number and size.
const std::string kListBuckets = method("ListObjectStorageBuckets");
// Command words and method names differ in this group: add-user calls Create, and remove-user
// calls Delete.
const std::string kCreateUser = method("CreateObjectStorageUser");
// Both add-user-key and generate-user-key are expected to send this call with the same request and
// to print the same output.
const std::string kGenerateKey = method("GenerateObjectStorageKey");
const std::string kDeleteUser = method("DeleteObjectStorageUser");
// The one request in the group built from two positional words: the user's id and then the access
// key.
const std::string kDeleteKey = method("DeleteObjectStorageKey");
// Takes no positional word. The project and data center come from the context, and a context
// without them leads to a request with both fields unset.
const std::string kSessionKey = method("GetObjectStorageSessionKey");

const std::string kPattern = "^[a-z]([a-z0-9-]{0,61}[a-z0-9])?$";

// This string already ends with the global options, so a usage text built from it must not append
// them again. The alias generate-user-key is not listed, though the program accepts it.
// remove-user-key is long enough to need one tab where the others have two, and the comparison
// depends on that spacing.
const std::string kCommandLines =
    "  activate\t\tactivate object storage for a project\n"
    "  get-bucket\t\tget object storage bucket\n"
    "  list-buckets\t\tlist object storage buckets\n"
    "  add-user\t\tadd an object storage user to a project\n"
    "  add-user-key\t\tadd an object storage key to an object storage user\n"
    "  remove-user\t\tdelete an object storage user from a project\n"
    "  remove-user-key\tdelete an object storage key from an object storage user\n"
    "  session-key\t\tget a temporary object storage key for a project\n" +
    std::string(kGlobalOptions);

// Expected on stderr after the unknown word buckets, with exit code 2. No suggestion line comes
// between the error and this text, unlike the restart case of the networks group.
const std::string kGroupUsage =
    "object-storage group usage: \"zarnctl [global option...] object-storage <command> [command option...]\"\n"
    "\ncommands:\n" +
    kCommandLines;

// The options text has to end with a newline, because the newline that follows it then makes the
// blank line before the other commands. Callers join the option blocks in alphabetical order, for
// example data-center, dry-run, project for activate, and a different order would fail the
// comparison.
std::string commandUsage(const std::string& command, const std::string& options) {
    return "object-storage " + command + " usage: \"zarnctl [global option...] object-storage " + command +
           " [command option...]\"\n"
           "\ncommand options:\n" +
           options + "\nother commands:\n" + kCommandLines;
}

// Part of the usage for activate and add-user-key, which change something, and left out for
// get-bucket, which only reads.
const std::string kDryRunOption =
    "  -dry-run\n"
    "    \tprint the requests that would change something, and send none\n";
// The default shown is the context's project, the same p-ctx that the requests carry when -project
// is not given.
const std::string kProjectOption =
    "  -project string\n"
    "    \tproject (default \"p-ctx\")\n";
// Belongs to activate but not to get-bucket, where giving -data-center is an error with exit code
// 2 even though the bucket in the answer has a data center.
const std::string kDataCenterOption =
    "  -data-center string\n"
    "    \tdata center (default \"dc-ctx\")\n";

// The message type cannot be deduced from the two strings, so each caller names it. Any request
// with the string fields project_id and id fits, which here covers getting a bucket, creating and
// deleting a user, and generating a key.
template <class Request>
MessagePtr projectAndId(const std::string& project, const std::string& id) {
    // The values are pasted between quotes without escaping, so a quote or backslash in one would
    // change how the text is parsed. With p2 and backup the result is project_id: "p2" id:
    // "backup".
    return text<Request>("project_id: \"" + project + "\" id: \"" + id + "\"");
}

// Covers the commands that work on the project or its buckets. Cases that expect a call also give
// a progress text, and those that stop at a local check or at help give none.
TEST(ObjectStorageTest, ActivateBucketsAndSessionKey) {
    // The expected output follows the protobuf JSON mapping: 64-bit integers are quoted, so
    // size_bytes 1048576 becomes "1048576", while total_count stays a plain 2. Bucket b2 has no
    // size and so no sizeBytes key, but an empty bucket list is still printed as []. Help is plain
    // text, so its json and yaml expectations are equal. In the case without ids the refusal is
    // the server's answer, which shows that the program sends the request without checking the ids
    // first.
    const FormatCase cases[] = {
        {.name = "activate with the context's project and data center prints the empty answer",
         .args = {"object-storage", "activate"},
         .answers = {reply(kActivate, text<google::protobuf::Empty>())},
         .sent = {{kActivate, text<v1::ActivateRequest>(R"(project_id: "p-ctx" data_center_id: "dc-ctx")")}},
         .json = "{}\n",
         .yaml = "{}\n",
         .progress = "activating project"},
        {.name = "activate in another data center",
         .args = {"object-storage", "activate", "-data-center", "dc-2"},
         .answers = {reply(kActivate, text<google::protobuf::Empty>())},
         .sent = {{kActivate, text<v1::ActivateRequest>(R"(project_id: "p-ctx" data_center_id: "dc-2")")}},
         .json = "{}\n",
         .yaml = "{}\n",
         .progress = "activating project"},
        {.name = "get-bucket",
         .args = {"object-storage", "get-bucket", "b1"},
         .answers = {reply(kGetBucket, text<v1::ObjectStorageBucket>(
                                      R"(project_id: "p-ctx" id: "b1" data_center_id: "dc-ctx"
                                         endpoint: "https://s3.dc-ctx.example" object_count: 12
                                         size_bytes: 1048576)"))},
         .sent = {{kGetBucket, projectAndId<v1::GetObjectStorageBucketRequest>("p-ctx", "b1")}},
         .json = R"({"projectId":"p-ctx","id":"b1","dataCenterId":"dc-ctx","endpoint":"https://s3.dc-ctx.example",)"
                 R"("objectCount":"12","sizeBytes":"1048576"})" "\n",
         .yaml = "dataCenterId: dc-ctx\n"
                 "endpoint: https://s3.dc-ctx.example\n"
                 "id: b1\n"
                 "objectCount: \"12\"\n"
                 "projectId: p-ctx\n"
                 "sizeBytes: \"1048576\"\n",
         .progress = "getting bucket"},
        {.name = "get-bucket needs NAME",
         .args = {"object-storage", "get-bucket"},
         .err = "a NAME argument is required for the get-bucket command\n",
         .exitCode = 1},
        {.name = "get-bucket NAME in resource id format",
         .args = {"object-storage", "get-bucket", "Bucket.1"},
         .err = "NAME argument must be in resource id format: " + kPattern + "\n",
         .exitCode = 1},
        {.name = "no command word lists buckets, without paging values",
         .args = {"object-storage"},
         .answers = {reply(kListBuckets, text<v1::ListObjectStorageBucketsResponse>(
                                        R"(buckets { id: "b1" size_bytes: 10 } buckets { id: "b2" }
                                           total_count: 2 page_number: 1 page_size: 20)"))},
         .sent = {{kListBuckets, text<v1::ListObjectStorageBucketsRequest>(R"(project_id: "p-ctx")")}},
         .json = R"({"buckets":[{"id":"b1","sizeBytes":"10"},{"id":"b2"}],"totalCount":2,"pageNumber":1,)"
                 R"("pageSize":20})" "\n",
         .yaml = "buckets:\n"
                 "    - id: b1\n"
                 "      sizeBytes: \"10\"\n"
                 "    - id: b2\n"
                 "pageNumber: 1\n"
                 "pageSize: 20\n"
                 "totalCount: 2\n",
         .progress = "listing buckets"},
        {.name = "list-buckets in another project",
         .args = {"object-storage", "list-buckets", "-project", "p2"},
         .answers = {reply(kListBuckets, text<v1::ListObjectStorageBucketsResponse>())},
         .sent = {{kListBuckets, text<v1::ListObjectStorageBucketsRequest>(R"(project_id: "p2")")}},
         .json = "{\"buckets\":[]}\n",
         .yaml = "buckets: []\n",
         .progress = "listing buckets"},
        {.name = "session-key",
         .args = {"object-storage", "session-key"},
         .answers = {reply(kSessionKey, text<v1::GetObjectStorageSessionKeyResponse>(
                                       R"(session_name: "sess-1" access_key: "ASIA1" secret_key: "sk-session-secret"
                                          session_token: "tok-session-token" endpoint: "https://s3.example")"))},
         .sent = {{kSessionKey,
                   text<v1::GetObjectStorageSessionKeyRequest>(R"(project_id: "p-ctx" data_center_id: "dc-ctx")")}},
         .json = R"({"sessionName":"sess-1","accessKey":"ASIA1","secretKey":"sk-session-secret","sessionToken":"tok-session-token",)"
                 R"("endpoint":"https://s3.example"})" "\n",
         .yaml = "accessKey: ASIA1\n"
                 "endpoint: https://s3.example\n"
                 "secretKey: sk-session-secret\n"
                 "sessionName: sess-1\n"
                 "sessionToken: tok-session-token\n",
         .progress = "getting session key",
         .secretsOnStdout = {"sk-session-secret", "tok-session-token"}},
        {.name = "session-key without ids sends them empty; the refusal comes back",
         .args = {"object-storage", "session-key"},
         .answers = {failure(kSessionKey, grpc::StatusCode::INVALID_ARGUMENT, "project_id is required")},
         .sent = {{kSessionKey, text<v1::GetObjectStorageSessionKeyRequest>()}},
         .err = "project_id is required\n",
         .progress = "getting session key",
         .exitCode = 1,
         .context = contextWithoutIds()},
        {.name = "an unknown command word",
         .args = {"object-storage", "buckets"},
         .err = "command not found: buckets\n" + kGroupUsage,
         .exitCode = 2},
        {.name = "help on activate lists both options with the context's defaults",
         .args = {"object-storage", "activate", "-h"},
         .json = commandUsage("activate", kDataCenterOption + kDryRunOption + kProjectOption),
         .yaml = commandUsage("activate", kDataCenterOption + kDryRunOption + kProjectOption)},
        {.name = "get-bucket has no data center option",
         .args = {"object-storage", "get-bucket", "-data-center", "dc-2", "b1"},
         .err = "flag provided but not defined: -data-center\n" + commandUsage("get-bucket", kProjectOption),
         .exitCode = 2},
    };
    // A case holds separate json and yaml texts but a single err and a single list of requests, so
    // the output format must not change what is sent or what an error says.
    for (const FormatCase& c : cases) runInBothFormats(c);
}

// Covers the commands that take a user or a key. The add commands and remove-user require NAME in
// resource id format, while remove-user-key passes its words on unchecked apart from requiring
// both.
TEST(ObjectStorageTest, UsersAndKeys) {
    // The secret holds a slash, a plus and an equals sign on purpose: the expected outputs repeat
    // them unchanged, so any escaping by a printer would fail the comparison.
    const std::string kKeyText = R"(id: "backup" access_key: "AKIA1" secret_key: "s3cr3t/+=")";
    // The newline is a separate ordinary literal because a backslash and n inside a raw string
    // would stay two characters. The compiler joins the two pieces into one string.
    const std::string kKeyJson = R"({"id":"backup","accessKey":"AKIA1","secretKey":"s3cr3t/+="})" "\n";
    // YAML keys are sorted by name, so accessKey comes first here, while the JSON keeps id first
    // as in the message. The secret needs no quotes in YAML.
    const std::string kKeyYaml = "accessKey: AKIA1\nid: backup\nsecretKey: s3cr3t/+=\n";
    // Neighbouring cases show where the checks differ. Backup_1 is refused by add-user but sent as
    // typed by remove-user-key. A leading dash makes -backup an option, so that case expects exit
    // code 2 and the usage text, whereas backup- reaches the format check and gives exit code 1.
    // With no words at all remove-user-key complains about the id, and with one word about the
    // access key, which fixes the order of those checks. An error from the alias names
    // add-user-key.
    const FormatCase cases[] = {
        {.name = "add-user",
         .args = {"object-storage", "add-user", "backup"},
         .answers = {reply(kCreateUser, text<v1::ObjectStorageUser>(R"(id: "backup")"))},
         .sent = {{kCreateUser, projectAndId<v1::CreateObjectStorageUserRequest>("p-ctx", "backup")}},
         .json = R"({"id":"backup"})" "\n",
         .yaml = "id: backup\n",
         .progress = "adding user"},
        {.name = "add-user refused by the service",
         .args = {"object-storage", "add-user", "-project", "p2", "backup"},
         .answers = {failure(kCreateUser, grpc::StatusCode::ALREADY_EXISTS, "user backup exists")},
         .sent = {{kCreateUser, projectAndId<v1::CreateObjectStorageUserRequest>("p2", "backup")}},
         .err = "user backup exists\n",
         .progress = "adding user",
         .exitCode = 1},
        {.name = "add-user needs NAME",
         .args = {"object-storage", "add-user"},
         .err = "a NAME argument is required for the add-user command\n",
         .exitCode = 1},
        {.name = "add-user NAME in resource id format",
         .args = {"object-storage", "add-user", "Backup_1"},
         .err = "NAME argument must be in resource id format: " + kPattern + "\n",
         .exitCode = 1},
        {.name = "add-user-key prints the key with its secret",
         .args = {"object-storage", "add-user-key", "backup"},
         .answers = {reply(kGenerateKey, text<v1::ObjectStorageKey>(kKeyText))},
         .sent = {{kGenerateKey, projectAndId<v1::GenerateObjectStorageKeyRequest>("p-ctx", "backup")}},
         .json = kKeyJson,
         .yaml = kKeyYaml,
         .progress = "adding user key",
         .secretsOnStdout = {"s3cr3t/+="}},
        {.name = "generate-user-key is the same command",
         .args = {"object-storage", "generate-user-key", "backup"},
         .answers = {reply(kGenerateKey, text<v1::ObjectStorageKey>(kKeyText))},
         .sent = {{kGenerateKey, projectAndId<v1::GenerateObjectStorageKeyRequest>("p-ctx", "backup")}},
         .json = kKeyJson,
         .yaml = kKeyYaml,
         .progress = "adding user key",
         .secretsOnStdout = {"s3cr3t/+="}},
        {.name = "generate-user-key's message names the command it is",
         .args = {"object-storage", "generate-user-key"},
         .err = "a NAME argument is required for the add-user-key command\n",
         .exitCode = 1},
        {.name = "a NAME that begins with a dash is read as an option",
         .args = {"object-storage", "add-user-key", "-backup"},
         .err = "flag provided but not defined: -backup\n" + commandUsage("add-user-key", kDryRunOption + kProjectOption),
         .exitCode = 2},
        {.name = "add-user-key NAME in resource id format",
         .args = {"object-storage", "add-user-key", "backup-"},
         .err = "NAME argument must be in resource id format: " + kPattern + "\n",
         .exitCode = 1},
        {.name = "remove-user prints the empty answer",
         .args = {"object-storage", "remove-user", "backup"},
         .answers = {reply(kDeleteUser, text<v1::DeleteObjectStorageUserResponse>())},
         .sent = {{kDeleteUser, projectAndId<v1::DeleteObjectStorageUserRequest>("p-ctx", "backup")}},
         .json = "{}\n",
         .yaml = "{}\n",
         .progress = "removing user"},
        {.name = "remove-user needs NAME",
         .args = {"object-storage", "remove-user"},
         .err = "a NAME argument is required for the remove-user command\n",
         .exitCode = 1},
        {.name = "remove-user NAME in resource id format",
         .args = {"object-storage", "remove-user", "1backup"},
         .err = "NAME argument must be in resource id format: " + kPattern + "\n",
         .exitCode = 1},
        {.name = "remove-user-key sends both words as typed and prints the empty answer",
         .args = {"object-storage", "remove-user-key", "Backup_1", "AK/+=1"},
         .answers = {reply(kDeleteKey, text<v1::DeleteObjectStorageKeyResponse>())},
         .sent = {{kDeleteKey, text<v1::DeleteObjectStorageKeyRequest>(
                                   R"(project_id: "p-ctx" id: "Backup_1" access_key: "AK/+=1")")}},
         .json = "{}\n",
         .yaml = "{}\n",
         .progress = "removing user key"},
        {.name = "remove-user-key needs an id",
         .args = {"object-storage", "remove-user-key"},
         .err = "an id argument is required for the remove-user-key command\n",
         .exitCode = 1},
        {.name = "remove-user-key needs an access key",
         .args = {"object-storage", "remove-user-key", "backup"},
         .err = "an access-key argument is required for the remove-user-key command\n",
         .exitCode = 1},
    };
    // The cases are independent of each other: each brings its own answers and expected requests,
    // so a new one can be added at any place in the table.
    for (const FormatCase& c : cases) runInBothFormats(c);
}

}  // namespace
}  // namespace zarn::test
