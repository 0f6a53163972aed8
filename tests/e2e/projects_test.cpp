// The projects group end to end: every page of the list merged into one
// answer, create and delete with their checks, and the group's usage.
#include <gtest/gtest.h>

#include "e2e/both_formats.h"
#include <google/protobuf/empty.pb.h>

#include "org/zarn/compute/v1/project.pb.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

// These method names appear twice in a case row: beside the answer the server is to give, and
// beside the request the run is expected to send.
const std::string kList = rpcName("ProjectService", "ListProjects");
const std::string kCreate = rpcName("ProjectService", "CreateProject");
const std::string kDelete = rpcName("ProjectService", "DeleteProject");

// Shared by the group usage and the usage of a single command, so a new command is added here
// once. The second tab after list keeps the column straight: with tab stops of eight, "  create"
// already fills 8 columns and one tab reaches 16, while "  list" fills 6 and needs two.
const std::string kUsageTail =
    "  create\tcreate a project with provided NAME\n"
    "  delete\tdelete a project by NAME\n"
    "  list\t\tlist projects\n" +
    std::string(kGlobalOptions);

// Must stay below kUsageTail. Strings at namespace scope in one source file are built from top to
// bottom, so a definition above it would read a string that is not yet constructed.
const std::string kGroupUsage =
    "projects group usage: \"zarnctl [global option...] projects <command> [command option...]\"\n"
    "\ncommands:\n" +
    kUsageTail;

// The pattern allows 1 to 63 characters: one letter, up to 61 in the middle and one last letter or
// digit, which rules out a hyphen at the end. My_Project fails on its capitals and underscore,
// 1abc on its leading digit.
const std::string kIdFormat =
    "NAME argument must be in resource id format: ^[a-z]([a-z0-9-]{0,61}[a-z0-9])?$\n";

// Protobuf text format for count projects numbered from first, so (50, 50) gives p-50 to p-99. The
// space after each entry lets a caller append further fields such as page_token directly.
std::string projectsText(int first, int count) {
    std::string text;
    for (int i = first; i < first + count; ++i)
        text += "projects { id: \"p-" + std::to_string(i) + "\" billing_account_id: \"ba\" } ";
    return text;
}

// The merged answer for ids p-0 to p-(count-1). It has to agree with projectsText on the id form
// and on the billing account "ba", since one builds what the server sends and the other what the
// user sees.
std::string projectsJson(int count) {
    std::string json = "{\"projects\":[";
    for (int i = 0; i < count; ++i)
        json += std::string(i ? "," : "") + "{\"id\":\"p-" + std::to_string(i) + "\",\"billingAccountId\":\"ba\"}";
    return json + "]}\n";
}

// The token of one answer must come back in the next request, with the page size still 50, and the
// answer without a token ends the loop. Pages of 50, 50 and 20 projects must print as a single
// list of 120, with neither the tokens nor the server's own page_size in it.
TEST(Projects, ListReadsEveryPageAndPrintsOneAnswer) {
    runCase({"three pages",
             {"projects", "list"},
             {{kList, text<v1::ListProjectsResponse>(projectsText(0, 50) + "page_token: \"t1\"")},
              {kList, text<v1::ListProjectsResponse>(projectsText(50, 50) + "page_token: \"t2\" page_size: 50")},
              {kList, text<v1::ListProjectsResponse>(projectsText(100, 20))}},
             {{kList, text<v1::ListProjectsRequest>("page_size: 50")},
              {kList, text<v1::ListProjectsRequest>("page_token: \"t1\" page_size: 50")},
              {kList, text<v1::ListProjectsRequest>("page_token: \"t2\" page_size: 50")}},
             projectsJson(120),
             "",
             0,
             [] {
                 // JSON is chosen through the context here, not by an option among the arguments.
                 // The lambda is called on the spot because the context has to be changed before
                 // it can be an initializer.
                 auto context = caseContext();
                 context.outputFormat = "json";
                 return context;
             }()});
}

TEST(Projects, Commands) {
    // Rows are positional: title, arguments, answers, expected requests, JSON output, YAML output,
    // error text, progress text, exit code, context. The last two may be left out, but a row that
    // sets the context must also write its exit code, as the one with contextWithoutIds() does. In
    // the failing second page row, project "a" has already arrived and still must not be printed,
    // so output has to wait for the last page.
    const FormatCase cases[] = {
        {"no command word lists",
         {"projects"},
         {{kList, text<v1::ListProjectsResponse>("projects { id: \"a\" }")}},
         {{kList, text<v1::ListProjectsRequest>("page_size: 50")}},
         "{\"projects\":[{\"id\":\"a\"}]}\n",
         "projects:\n    - id: a\n",
         "",
         "requesting project list"},
        {"an empty first page prints an empty answer",
         {"projects", "list"},
         {{kList, text<v1::ListProjectsResponse>()}},
         {{kList, text<v1::ListProjectsRequest>("page_size: 50")}},
         "{\"projects\":[]}\n",
         "projects: []\n",
         "",
         "requesting project list"},
        {"a failing second page prints nothing",
         {"projects", "list"},
         {{kList, text<v1::ListProjectsResponse>("projects { id: \"a\" } page_token: \"t\"")},
          failure(kList, grpc::StatusCode::INTERNAL, "service is down")},
         {{kList, text<v1::ListProjectsRequest>("page_size: 50")},
          {kList, text<v1::ListProjectsRequest>("page_token: \"t\" page_size: 50")}},
         "",
         "",
         "service is down\n",
         "requesting project list",
         1},
        {"create with a billing account",
         {"projects", "create", "-billing-account", "ba-1", "my-proj"},
         {{kCreate, text<v1::Project>("id: \"my-proj\" billing_account_id: \"ba-1\"")}},
         {{kCreate, text<v1::CreateProjectRequest>("project { id: \"my-proj\" billing_account_id: \"ba-1\" }")}},
         "{\"id\":\"my-proj\",\"billingAccountId\":\"ba-1\"}\n",
         "billingAccountId: ba-1\nid: my-proj\n",
         "",
         "creating project"},
        {"an option after NAME is read as an option",
         {"projects", "create", "my-proj", "-billing-account", "ba-1"},
         {{kCreate, text<v1::Project>("id: \"my-proj\" billing_account_id: \"ba-1\"")}},
         {{kCreate, text<v1::CreateProjectRequest>("project { id: \"my-proj\" billing_account_id: \"ba-1\" }")}},
         "{\"id\":\"my-proj\",\"billingAccountId\":\"ba-1\"}\n",
         "billingAccountId: ba-1\nid: my-proj\n",
         "",
         "creating project"},
        {"without a context the billing account is sent empty",
         {"projects", "create", "a"},
         {{kCreate, text<v1::Project>("id: \"a\"")}},
         {{kCreate, text<v1::CreateProjectRequest>("project { id: \"a\" }")}},
         "{\"id\":\"a\"}\n",
         "id: a\n",
         "",
         "creating project",
         0,
         contextWithoutIds()},
        {"delete prints nothing",
         {"projects", "delete", "old"},
         {{kDelete, text<google::protobuf::Empty>()}},
         {{kDelete, text<v1::DeleteProjectRequest>("id: \"old\"")}},
         "",
         "",
         "",
         "deleting project"},
        {"create without NAME",
         {"projects", "create"},
         {},
         {},
         "",
         "",
         "a NAME argument is required for the create command\n",
         "",
         1},
        {"delete without NAME", {"projects", "delete"}, {}, {}, "", "", "a NAME argument is required for the delete command\n", "", 1},
        {"create with a name out of format", {"projects", "create", "My_Project"}, {}, {}, "", "", kIdFormat, "", 1},
        {"delete with a name out of format", {"projects", "delete", "1abc"}, {}, {}, "", "", kIdFormat, "", 1},
        {"an unknown command word",
         {"projects", "remove", "x"},
         {},
         {},
         "",
         "",
         "command not found: remove\n" + kGroupUsage,
         "",
         2},
    };
    for (const auto& c : cases) runInBothFormats(c);
}

// The same kind of text goes to different places: a mistake puts the usage on standard error with
// exit code 2, while a request for help puts it on standard output with 0. Both runs expect no
// request.
TEST(Projects, CommandUsageAndUnknownOption) {
    runCase({"unknown option",
             {"projects", "create", "-bogus", "x"},
             {},
             {},
             "",
             "flag provided but not defined: -bogus\n"
             "projects create usage: \"zarnctl [global option...] projects create [command option...]\"\n"
             "\ncommand options:\n"
             "  -billing-account string\n"
             "    \tbilling account (default \"ba-ctx\")\n"
             "  -dry-run\n"
             "    \tprint the requests that would change something, and send none\n"
             "\nother commands:\n" +
                 kUsageTail,
             2});
    runCase({"help on the group", {"projects", "-h"}, {}, {}, kGroupUsage, "", 0});
}

}  // namespace
}  // namespace zarn::test
