// The api-keys group end to end: requests, answers (the new key included),
// the local checks with nothing sent, and the one usage text of every set.
#include <google/protobuf/empty.pb.h>
#include <gtest/gtest.h>

#include "e2e/command_cases.h"
#include "org/zarn/compute/v1/apikey.pb.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

// Each method name is used on both sides of a case, for the scripted answer and for the request
// expected to be sent, so the two cannot drift apart.
const std::string kList = rpcName("ApiKeyService", "ListApiKeys");
const std::string kGenerate = rpcName("ApiKeyService", "GenerateApiKey");
const std::string kDelete = rpcName("ApiKeyService", "DeleteApiKey");

// The pattern asks for a lower-case letter first and a letter or digit last, with up to 61
// characters between them, so a NAME has 1 to 63 characters. "CI_Runner" and "1key" fail on their
// first character and "ci-" on its last. The refusal is a returned error, which runMain turns into
// exit status 1, not the 2 of a usage error.
const std::string kNotResourceId =
    "NAME argument must be in resource id format: ^[a-z]([a-z0-9-]{0,61}[a-z0-9])?$\n";

// The tabs bring every help text to column 16: "  create" already fills 8 columns and takes one
// tab, while "  list" fills 6 and takes two. The same text is expected on stdout with status 0
// when help is asked for, and on stderr after an error line with status 2.
const std::string kUsage =
    "api-keys group usage: \"zarnctl [global option...] api-keys <command> [option...] [NAME]\"\n"
    "\ncommands:\n"
    "  create\tcreate an api key with a NAME, the response will contain the api key\n"
    "  delete\tdelete an api key by NAME\n"
    "  list\t\tlist your api keys\n" +
    std::string(kGlobalOptions);

// The half second in nanos is there to show the fraction: 1700000000 s and 500000000 ns print as
// 2023-11-14T22:13:20.500Z, while a whole second prints without one. The default output sorts the
// keys (createTime, id, key), but JSON puts id first, so the two create cases expect different
// orders from this one answer.
const std::string kNewKey = "id: \"ci-runner\" create_time { seconds: 1700000000 nanos: 500000000 } key: \"zk_secret\"";

// The name is pasted between quotes into protobuf text format without escaping, so one holding a
// quote or a backslash must arrive already escaped. The field here is apikey_id, whereas the
// delete request carries its NAME in a field called name.
Sent generateSent(const std::string& name) {
    return {kGenerate, text<v1::GenerateApiKeyRequest>("apikey_id: \"" + name + "\"")};
}

// Cases refused locally list neither answers nor sent requests. Status 1 stands for an error the
// command returned and 2 for a usage error. Designated initializers must follow the order in which
// CommandCase declares its members, so a field added to a case has to go in its proper place.
std::vector<CommandCase> apiKeyCases() {
    // The out-of-range page number is 2 to the power of 32, which cut to 32 bits would become 0
    // and look like an ordinary value; the case expects a refusal and no request. The undefined
    // option is one that list accepts and create does not, which shows that options belong to a
    // single command.
    return {
        {.name = "no command word lists the first page",
         .args = {"api-keys"},
         .answers = {{kList, text<v1::ListApiKeysResponse>(
                                 "api_keys { id: \"laptop\" create_time { seconds: 1700000000 } } "
                                 "api_keys { id: \"ci\" } total_count: 2 page_number: 1 page_size: 10")}},
         .sent = {{kList, text<v1::ListApiKeysRequest>("page_number: 1 page_size: 10")}},
         .out = "apiKeys:\n"
                "    - createTime: \"2023-11-14T22:13:20Z\"\n"
                "      id: laptop\n"
                "    - id: ci\n"
                "pageNumber: 1\n"
                "pageSize: 10\n"
                "totalCount: 2\n"},
        {.name = "list with page options, as JSON",
         .args = {"-json", "api-keys", "list", "-page-number", "3", "-page-size", "25"},
         .answers = {{kList, text<v1::ListApiKeysResponse>("total_count: 2 page_number: 3 page_size: 25")}},
         .sent = {{kList, text<v1::ListApiKeysRequest>("page_number: 3 page_size: 25")}},
         .out = "{\"apiKeys\":[],\"totalCount\":2,\"pageNumber\":3,\"pageSize\":25}\n"},
        {.name = "a page number beyond 32 bits is refused",
         .args = {"api-keys", "list", "-page-number", "4294967296"},
         .err = "page-number is out of range: 4294967296\n",
         .exitCode = 1},
        {.name = "create prints the new key",
         .args = {"api-keys", "create", "ci-runner"},
         .answers = {{kGenerate, text<v1::ApiKey>(kNewKey)}},
         .sent = {generateSent("ci-runner")},
         .out = "createTime: \"2023-11-14T22:13:20.500Z\"\n"
                "id: ci-runner\n"
                "key: zk_secret\n",
         .secretsOnStdout = {"zk_secret"}},
        {.name = "create as JSON",
         .args = {"-json", "api-keys", "create", "ci-runner"},
         .answers = {{kGenerate, text<v1::ApiKey>(kNewKey)}},
         .sent = {generateSent("ci-runner")},
         .out = "{\"id\":\"ci-runner\",\"createTime\":\"2023-11-14T22:13:20.500Z\",\"key\":\"zk_secret\"}\n",
         .secretsOnStdout = {"zk_secret"}},
        {.name = "create refuses a word after NAME",
         .args = {"-json", "api-keys", "create", "ci-runner", "extra"},
         .err = "unexpected argument \"extra\"\n",
         .exitCode = 2},
        {.name = "create with upper case and underscore",
         .args = {"api-keys", "create", "CI_Runner"},
         .err = kNotResourceId,
         .exitCode = 1},
        {.name = "create with a leading digit", .args = {"api-keys", "create", "1key"}, .err = kNotResourceId, .exitCode = 1},
        {.name = "create without NAME",
         .args = {"api-keys", "create"},
         .err = "a NAME argument is required for the create command\n",
         .exitCode = 1},
        {.name = "delete prints nothing",
         .args = {"api-keys", "delete", "ci-runner"},
         .answers = {{kDelete, text<google::protobuf::Empty>()}},
         .sent = {{kDelete, text<v1::DeleteApiKeyRequest>("name: \"ci-runner\"")}}},
        {.name = "delete without NAME",
         .args = {"api-keys", "delete"},
         .err = "a NAME argument is required for the delete command\n",
         .exitCode = 1},
        {.name = "delete with a name outside the format",
         .args = {"api-keys", "delete", "ci-"},
         .err = kNotResourceId,
         .exitCode = 1},
        {.name = "a failed call prints the status message",
         .args = {"api-keys", "delete", "gone"},
         .answers = {failure(kDelete, grpc::StatusCode::NOT_FOUND, "api key not found")},
         .sent = {{kDelete, text<v1::DeleteApiKeyRequest>("name: \"gone\"")}},
         .err = "api key not found\n",
         .exitCode = 1},
        {.name = "progress line at verbosity 2",
         .args = {"-verbose", "2", "api-keys", "create", "ci-runner"},
         .answers = {{kGenerate, text<v1::ApiKey>("id: \"ci-runner\"")}},
         .sent = {generateSent("ci-runner")},
         .out = "id: ci-runner\n",
         .err = verbose2Preamble("generating api-key\n")},
        {.name = "help after a command shows the group usage", .args = {"api-keys", "list", "-h"}, .out = kUsage},
        {.name = "an undefined option shows the group usage",
         .args = {"api-keys", "create", "-page-size", "3", "ci"},
         .err = "flag provided but not defined: -page-size\n" + kUsage,
         .exitCode = 2},
        {.name = "an unknown command word",
         .args = {"api-keys", "rotate"},
         .err = "command not found: rotate\n" + kUsage,
         .exitCode = 2},
    };
}

TEST(ApiKeysTest, Commands) {
    // The vector returned by the call lives until the loop ends, so the reference to each case
    // stays valid. A new row in the table runs without a TEST of its own.
    for (const CommandCase& c : apiKeyCases()) runCase(c);
}

}  // namespace
}  // namespace zarn::test
