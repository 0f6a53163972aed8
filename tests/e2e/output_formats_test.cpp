// Output for people and for scripts: tables and their columns, errors as JSON
// objects, the dry run of the commands that change something, and the trace
// of the calls with its secrets redacted.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "e2e/command_cases.h"
#include "org/zarn/compute/v1/apikey.pb.h"
#include "org/zarn/compute/v1/auth.pb.h"
#include "org/zarn/compute/v1/billingaccount.pb.h"
#include "org/zarn/compute/v1/datacenter.pb.h"
#include "org/zarn/compute/v1/network.pb.h"
#include "org/zarn/compute/v1/objectstorage.pb.h"
#include "org/zarn/compute/v1/project.pb.h"
#include "org/zarn/compute/v1/sshkey.pb.h"
#include "org/zarn/compute/v1/vm.pb.h"
#include "support/ports.h"
#include "support/test_ca.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

// The key under which answers, failures and delays for the project listing are registered. The
// table, error and trace tests share it.
const std::string kListProjects = rpcName("ProjectService", "ListProjects");

// Adds nothing to CommandTest, from which the tests get the server, the home directory and run();
// the separate name groups the table tests in the test report.
class TableTest : public CommandTest {};

// Answers to one method are handed out in the order they are registered. The first "projects list"
// therefore gets the three filled rows and the last one the empty listing, so the cases below
// cannot be reordered freely.
TEST_F(TableTest, EachKindOfAnswerAsText) {
    // A listing with wide and combining characters, a control character and missing fields.
    v1::ListProjectsResponse projects;
    auto* first = projects.add_projects();
    first->set_id("p-1");
    first->set_billing_account_id("ba-1");
    first->set_resource_count(3);
    first->set_create_by("anna");
    // Two wide characters: six bytes in UTF-8 but four columns on a terminal. The ID column is
    // four wide, so this cell gets only the two spaces of the gap, where "p-1" gets three.
    projects.add_projects()->set_id("\xe6\x97\xa5\xe6\x9c\xac");
    auto* third = projects.add_projects();
    // A plain "e" followed by a combining accent, which takes no column of its own. The cell is
    // six bytes long yet four columns wide, the same as the row above.
    third->set_id("cafe\xcc\x81");
    // Starts with a terminal control sequence. The table must show the escape and bell bytes as
    // the visible text \x1b and \a, so that data from the server cannot act on the terminal.
    third->set_create_by("x\x1b]0;owned\x07y");
    server.reply(kListProjects, projects);
    // A single resource, and an empty listing of records.
    v1::GetVMResponse vm;
    // Region, GPU count and external address stay unset. In the row, the missing texts appear as
    // "-" and the missing number as 0.
    vm.mutable_vm()->set_id("web-1");
    vm.mutable_vm()->set_vcpus(4);
    vm.mutable_vm()->set_memory(16);
    vm.mutable_vm()->set_active_state("RUNNING");
    server.reply(vmMethod("GetVM"), vm);
    server.reply(vmMethod("ListVMs"), v1::ListVMsResponse());
    // An empty listing of messages.
    server.reply(kListProjects, v1::ListProjectsResponse());

    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // A single resource is printed as a table of one row, and an empty listing still prints its
    // header. With no rows the columns shrink to the width of their titles.
    const Case cases[] = {
        {{"-o", "table", "projects", "list"},
         "ID    BILLING ACCOUNT ID  RESOURCE COUNT  CREATE BY\n"
         "p-1   ba-1                3               anna\n"
         "\xe6\x97\xa5\xe6\x9c\xac  -                   0               -\n"
         "cafe\xcc\x81  -                   0               x\\x1b]0;owned\\ay\n"},
        {{"-output", "table", "vm", "get", "web-1"},
         "ID     REGION  VCPUS  MEMORY GB  GPU COUNT  ACTIVE STATE  EXTERNAL IP\n"
         "web-1  -       4      16         0          RUNNING       -\n"},
        {{"-o", "table", "vm", "list"}, "ID  REGION  VCPUS  MEMORY GB  GPU COUNT  ACTIVE STATE  EXTERNAL IP\n"},
        {{"-o", "table", "projects", "list"}, "ID  BILLING ACCOUNT ID  RESOURCE COUNT  CREATE BY\n"},
    };
    for (const auto& c : cases) {
        RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.out, c.out) << describe(result);
        EXPECT_EQ(result.err, "");
    }
}

// A path may lead through a list, a nested message or a plain field, and the columns come out in
// the order asked for, not in the order of the default table.
TEST_F(TableTest, ColumnsByDotPathsAndListsAndWithoutHeader) {
    v1::ListBillingAccountsResponse accounts;
    auto* account = accounts.add_billing_accounts();
    account->set_id("ba-1");
    // Two entries in the list, so that "taxIds.type" has two values to show: they are joined as
    // "vat,gst" in one cell. The second account has no entries and gets "-".
    account->add_tax_ids()->set_type("vat");
    account->add_tax_ids()->set_type("gst");
    accounts.add_billing_accounts()->set_id("ba-2");
    server.reply(rpcName("BillingAccountService", "ListBillingAccounts"), accounts);
    v1::ListDataCentersResponse centers;
    auto* center = centers.add_data_centers();
    center->set_id("dc-1");
    // Only the latitude is set. The cell must read 52.5, without padding digits.
    center->mutable_lng_lat()->set_lat(52.5);
    server.reply(rpcName("DataCenterService", "ListDataCenters"), centers);
    v1::GetVMResponse vm;
    vm.mutable_vm()->set_id("web-1");
    vm.mutable_vm()->set_vcpus(2);
    server.reply(vmMethod("GetVM"), vm);

    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // Titles are derived from the path as typed: both the capital letter and the dot in
    // "taxIds.type" become spaces, giving TAX IDS TYPE. Without a header, only the cells decide
    // the width of a column.
    const Case cases[] = {
        {{"-o", "table", "-columns", "id,taxIds.type", "billing-accounts", "list"},
         "ID    TAX IDS TYPE\nba-1  vat,gst\nba-2  -\n"},
        {{"-o", "table", "-no-header", "-columns", "lngLat.lat,id", "data-centers", "list"}, "52.5  dc-1\n"},
        {{"-o", "table", "-columns", "vcpus,id", "vm", "get", "web-1"}, "VCPUS  ID\n2      web-1\n"},
    };
    for (const auto& c : cases) {
        RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.out, c.out) << describe(result);
    }
}

// Headers in words, columns named loosely, and cells that tell the truth:
// prices as their value, numbers and booleans at their defaults as 0 and
// false, a tab and an escape sequence escaped, wide characters aligned.
TEST_F(TableTest, ReadableHeadersLooseColumnsAndHonestCells) {
    v1::ListClustersResponse clusters;
    auto* full = clusters.add_clusters();
    full->set_machine_type("std-a1");
    // The tab has to be printed as the two characters \t. Width is measured on the escaped text,
    // so this cell counts ten columns and widens the column past its nine-letter title.
    full->set_cpu_model("Xeon\tGold");
    full->set_vcpu_per_cpu_thread(2);
    // A price is a message with a value inside it. Naming the price alone must print that value,
    // 0.0145, and the longer path ending in ".value" must give the same text.
    full->mutable_vcpu_price_hr()->set_value("0.0145");
    full->mutable_memory_gib_price_hr()->set_value("0.002");
    full->set_gpu_model("\x1b[31mred");
    // Everything else is left unset in this row, which separates two cases: an absent price is "-"
    // because there is no message, while the thread count is a plain number and shows 0.
    clusters.add_clusters()->set_machine_type("\xe6\x97\xa5\xe6\x9c\xac");
    const std::string kClusters = rpcName("DataCenterService", "ListClusters");
    // One answer for each of the four cluster cases; the fifth case asks for billing accounts
    // instead.
    for (int i = 0; i < 4; ++i) server.reply(kClusters, clusters);
    v1::ListBillingAccountsResponse accounts;
    auto* account = accounts.add_billing_accounts();
    account->set_id("ba-1");
    // The demand flag is deliberately left at its default, so that one row shows both "true" and
    // "false" and proves that an unset flag is not printed as "-".
    account->set_supply_enabled(true);
    server.reply(rpcName("BillingAccountService", "ListBillingAccounts"), accounts);

    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // Case, underscores and camel case make no difference when a column is looked up, and a column
    // named three times is printed three times, not merged. The cases also place -columns and
    // -no-header before as well as after the command words.
    const Case cases[] = {
        {{"-o", "table", "data-centers", "clusters"},
         "MACHINE TYPE  CPU MODEL   VCPU PER CPU THREAD  VCPU PRICE HR  MEMORY GIB PRICE HR  GPU MODEL\n"
         "std-a1        Xeon\\tGold  2                    0.0145         0.002                \\x1b[31mred\n"
         "\xe6\x97\xa5\xe6\x9c\xac          -           0                    -              -                    -\n"},
        // -columns alone prints a table; a name in three spellings is one column.
        {{"data-centers", "clusters", "-columns", "machine_type,MACHINETYPE,machineType"},
         "MACHINE TYPE  MACHINE TYPE  MACHINE TYPE\n"
         "std-a1        std-a1        std-a1\n"
         "\xe6\x97\xa5\xe6\x9c\xac          \xe6\x97\xa5\xe6\x9c\xac          \xe6\x97\xa5\xe6\x9c\xac\n"},
        // The JSON form's path into a price is accepted too.
        {{"-columns", "vcpuPriceHr.value,vcpu_price_hr", "data-centers", "clusters"},
         "VCPU PRICE HR VALUE  VCPU PRICE HR\n"
         "0.0145               0.0145\n"
         "-                    -\n"},
        {{"-no-header", "data-centers", "clusters", "-columns", "machineType"},
         "std-a1\n\xe6\x97\xa5\xe6\x9c\xac\n"},
        {{"-o", "table", "billing-accounts", "list"},
         "ID    DISPLAY NAME  MONTHLY SPEND  SUPPLY ENABLED  DEMAND ENABLED\n"
         "ba-1  -             -              true            false\n"},
    };
    for (const auto& c : cases) {
        RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.out, c.out) << describe(result);
        EXPECT_EQ(result.err, "");
    }
}

// auth list: one row per permission across its three lists, in their order.
TEST_F(TableTest, AuthListIsOneRowPerPermission) {
    const std::string kList = rpcName("AuthService", "ListUserPermissions");
    v1::ListUserPermissionsResponse answer;
    // Fills an entry of whichever of the three lists it is given. The user id is made from the
    // first letter of the address, so an address starting with "a" gives "u-a", which keeps the
    // expected rows short.
    auto add = [](auto* permission, const std::string& email, const std::string& role, v1::Role enumRole) {
        permission->set_user_id("u-" + email.substr(0, 1));
        permission->set_user_email(email);
        // The role is stored twice, as text and as an enum value. The default ROLE column shows
        // the text "owner", and the permission-role column shows the enum's name "OWNER", so the
        // two can be told apart in the output.
        permission->set_role(role);
        permission->set_permission_role(enumRole);
    };
    add(answer.add_project_permissions(), "ann@example.com", "owner", v1::OWNER);
    add(answer.add_project_permissions(), "bob@example.com", "viewer", v1::VIEWER);
    add(answer.add_data_center_permissions(), "cy@example.com", "editor", v1::EDITOR);
    add(answer.add_billing_account_permissions(), "dee@example.com", "owner", v1::OWNER);
    // The first two cases get the filled answer and the last two the empty one, in the order of
    // the table below.
    for (int i = 0; i < 2; ++i) server.reply(kList, answer);
    for (int i = 0; i < 2; ++i) server.reply(kList, v1::ListUserPermissionsResponse());

    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // FOR is not a field of a permission: it says which of the three lists the row came from, yet
    // it can be requested like an ordinary column. For the empty answer, the header alone remains,
    // and with -no-header nothing is printed at all.
    const Case cases[] = {
        {{"-o", "table", "auth", "list"},
         "FOR              USER EMAIL       ROLE\n"
         "project          ann@example.com  owner\n"
         "project          bob@example.com  viewer\n"
         "data-center      cy@example.com   editor\n"
         "billing-account  dee@example.com  owner\n"},
        {{"auth", "list", "-columns", "FOR,user_id,permission-role"},
         "FOR              USER ID  PERMISSION ROLE\n"
         "project          u-a      OWNER\n"
         "project          u-b      VIEWER\n"
         "data-center      u-c      EDITOR\n"
         "billing-account  u-d      OWNER\n"},
        {{"-o", "table", "auth", "list"}, "FOR  USER EMAIL  ROLE\n"},
        {{"-no-header", "auth", "list"}, ""},
    };
    for (const auto& c : cases) {
        RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.out, c.out) << describe(result);
    }
}

// Where a format is named matters. One from the configuration file gives way to -columns or
// -no-header, while one from the environment conflicts with -columns and ends the run as a usage
// error.
TEST_F(TableTest, TheTableOptionsChooseATableUnlessAFormatIsNamed) {
    v1::ListProjectsResponse projects;
    projects.add_projects()->set_id("p-1");
    // Two answers for the two runs that succeed.
    for (int i = 0; i < 2; ++i) server.reply(kListProjects, projects);
    // The file's format does not count against -columns.
    TestContext context;
    context.remoteAddr = server.address();
    context.outputFormat = "json";
    home.writeConfig(context);
    RunResult fileJson = run({"-columns", "id", "projects", "list"});
    EXPECT_EQ(fileJson.out, "ID\np-1\n") << describe(fileJson);
    // Without -columns the default columns are used: id, billing account, resource count and
    // creator, of which only the first is set here.
    RunResult noHeader = run({"projects", "list", "-no-header"});
    EXPECT_EQ(noHeader.out, "p-1  -  0  -\n") << describe(noHeader);
    // A format named in the environment does.
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"ZARNCTL_OUTPUT", "yaml"},
                                      std::pair<std::string, std::string>{"ZARNCTL_JSON", "1"}}) {
        RunResult named = home.zarnctl({"-columns", "id", "projects", "list"}).env(name, value).run();
        EXPECT_EQ(named.exitCode, 2) << describe(named);
        EXPECT_EQ(named.out, "");
    }
}

// Three ways of choosing a format, one run each: a variable with no option beside it, -json
// together with "-o table", and the configuration file.
TEST_F(TableTest, FormatFromTheEnvironmentAndTheFileAndJsonWins) {
    v1::ListProjectsResponse projects;
    projects.add_projects()->set_id("p-1");
    for (int i = 0; i < 3; ++i) server.reply(kListProjects, projects);
    RunResult fromEnv = home.zarnctl({"projects", "list"}).env("ZARNCTL_OUTPUT", "table").run();
    EXPECT_EQ(fromEnv.out, "ID   BILLING ACCOUNT ID  RESOURCE COUNT  CREATE BY\np-1  -                   0               -\n")
        << describe(fromEnv);
    RunResult jsonWins = run({"-json", "-o", "table", "projects", "list"});
    // The whole answer is printed as one object with its "projects" field, and fields without a
    // value are left out, whereas the table prints "-" and 0 for them.
    EXPECT_EQ(jsonWins.out, "{\"projects\":[{\"id\":\"p-1\"}]}\n") << describe(jsonWins);

    TestContext context;
    context.remoteAddr = server.address();
    context.outputFormat = "table";
    home.writeConfig(context);
    RunResult fromFile = run({"-no-header", "-columns", "id", "projects", "list"});
    EXPECT_EQ(fromFile.out, "p-1\n") << describe(fromFile);
}

// No answers are scripted, since none of these runs may get as far as a call. The counter at the
// end covers all of them together.
TEST_F(TableTest, BadOutputOptionsAreUsageErrorsBeforeAnythingIsSent) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Format names are matched exactly, so "TABLE" is refused. A conflict with -json is itself
    // reported as JSON. In "id,,name" the second name is empty, and for an unknown name the error
    // lists the columns that would work.
    const Case cases[] = {
        {{"-o", "xml", "projects", "list"}, "invalid output format \"xml\": must be yaml, json or table\n"},
        {{"-output", "TABLE", "projects", "list"}, "invalid output format \"TABLE\": must be yaml, json or table\n"},
        {{"-o", "yaml", "-columns", "id", "projects", "list"}, "-columns applies to table output only (-output table)\n"},
        {{"-o", "yaml", "-no-header", "projects", "list"}, "-no-header applies to table output only (-output table)\n"},
        {{"-json", "-no-header", "projects", "list"},
         R"j({"error":{"message":"-no-header applies to table output only (-output table)","kind":"usage"}})j" "\n"},
        {{"-o", "table", "-columns", "id,,name", "projects", "list"},
         "invalid -columns \"id,,name\": a column name is empty\n"},
        {{"-o", "table", "-columns", "id,owner", "projects", "list"},
         "unknown column \"owner\": the columns of this answer are id, billingAccountId, resourceCount, createBy\n"},
    };
    for (const auto& c : cases) {
        RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, 2) << describe(result);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err) << describe(result);
    }
    // The check matters more for a command that changes something: if the column were looked up
    // only when printing, the project would already exist by the time the run failed.
    RunResult write = run({"-o", "table", "-columns", "id,owner", "projects", "create", "shop"});
    EXPECT_EQ(write.exitCode, 2) << describe(write);
    EXPECT_EQ(write.err,
              "unknown column \"owner\": the columns of this answer are id, billingAccountId, resourceCount, createBy\n");
    EXPECT_EQ(server.callCount(), 0u);
}

// Like the table fixture, it adds no state and serves to group its tests.
class JsonErrorTest : public CommandTest {};

TEST_F(JsonErrorTest, EachKindIsOneObjectWithTheSameExitStatus) {
    // The only case that reaches the server is the one asking for "web-9". The quotation marks in
    // this message test the escaping, as they must appear as \" inside the JSON string.
    server.fail(vmMethod("GetVM"), grpc::StatusCode::NOT_FOUND, "no such vm \"web-9\"");
    struct Case {
        std::vector<std::string> args;
        std::string err;
        int exitCode;
    };
    // The kind and the exit status go together: "usage" ends with 2, while "service", "config" and
    // "local" end with 1. A "code" appears only for the error the service returned. Asking with
    // "-o json" gives the same objects as -json.
    const Case cases[] = {
        {{"-json", "vm", "strat"}, R"({"error":{"message":"command not found: strat","kind":"usage"}})" "\n", 2},
        {{"-o", "json", "vm", "get", "-bogus"},
         R"({"error":{"message":"flag provided but not defined: -bogus","kind":"usage"}})" "\n", 2},
        {{"-json", "vmm", "list"}, R"({"error":{"message":"unknown group \"vmm\"","kind":"usage"}})" "\n", 2},
        {{"-json", "vm", "get", "web-9"},
         R"({"error":{"message":"no such vm \"web-9\"","kind":"service","code":"NotFound"}})" "\n", 1},
        {{"-json", "-config", "@HOME@/missing-dir/zarn.yml", "-context", "nope", "projects", "list"},
         R"({"error":{"message":"could not resolve current context from config: context \"nope\" not found","kind":"config"}})"
         "\n",
         1},
        {{"-json", "vm", "create", "-id", "v1", "-machine-type", "mt", "-image", "img", "-start-script-file",
          "@HOME@/missing.sh"},
         R"({"error":{"message":"could not read start-script file: open @HOME@/missing.sh: no such file or directory",)"
         R"("kind":"local"}})" "\n",
         1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // The home directory's path is known only at run time, so the table holds a placeholder.
        // It is replaced in copies of both the arguments and the expected error, because the error
        // quotes the path.
        for (auto& arg : args) replaceAll(arg, "@HOME@", home.path());
        std::string err = c.err;
        replaceAll(err, "@HOME@", home.path());
        RunResult result = run(args);
        EXPECT_EQ(result.exitCode, c.exitCode) << describe(result);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, err) << describe(result);
    }
}

// Standard output that cannot be written to ends the run as before (status 1),
// its cause told as an error object.
TEST_F(JsonErrorTest, AFailedWriteToStandardOutputIsAnObjectToo) {
    v1::ListProjectsResponse projects;
    projects.add_projects()->set_id("p-1");
    server.reply(kListProjects, projects);
    // Writing to /dev/full fails on Linux with "no space left on device", which gives a repeatable
    // write error without filling a disk.
    const std::string noSpace = R"({"error":{"message":"write error: no space left on device","kind":"local"}})" "\n";
    struct Case {
        std::string redirection;
        std::vector<std::string> args;
        std::string err;
    };
    // The ">&-" redirection closes standard output, so the write fails with a bad descriptor
    // instead of a full device. In the last case the format is a table, and the error stays a
    // plain line.
    const Case cases[] = {
        {"> /dev/full", {"-json", "projects", "list"}, noSpace},
        {"> /dev/full", {"-o", "json", "version"}, noSpace},
        {">&-", {"-json", "config", "current"},
         R"({"error":{"message":"write error: bad file descriptor","kind":"local"}})" "\n"},
        {"> /dev/full", {"-o", "table", "version"}, "write error: no space left on device\n"},
    };
    for (const auto& c : cases) {
        RunResult result = runRedirected(c.redirection, c.args);
        EXPECT_EQ(result.exitCode, 1) << c.redirection << " " << describe(result);
        EXPECT_EQ(result.err, c.err) << c.redirection << " " << describe(result);
    }
    // Only "projects list" needs the server; the version and the current context are printed
    // without a call.
    EXPECT_EQ(server.callCount(), 1u);
}

TEST_F(JsonErrorTest, ConnectionAndInterruptedErrors) {
    TestContext context;
    // Nothing listens on this port, so the connection is refused at once and the test does not
    // have to wait for a timeout.
    context.remoteAddr = "127.0.0.1:" + std::to_string(closedPort());
    home.writeConfig(context);
    RunResult refused = run({"-json", "projects", "list"});
    EXPECT_EQ(refused.exitCode, 1) << describe(refused);
    // The port differs from run to run, so the start and the end of the object are checked
    // separately and the part between them is left open.
    EXPECT_TRUE(refused.err.starts_with(R"({"error":{"message":"could not connect to 127.0.0.1:)")) << refused.err;
    EXPECT_TRUE(refused.err.ends_with(R"(: connection refused","kind":"connection"}})" "\n")) << refused.err;

    // Replaces the configuration that pointed at the closed port, so that the second half of the
    // test talks to the fixture's server again.
    writeContext("p1", "dc1");
    Reply hanging;
    // The answer is held back until the call is cancelled, which keeps the program waiting for as
    // long as the test needs.
    hanging.delay = kUntilCancelled;
    server.script(kListProjects, hanging);
    // start() is used in place of run() because the test has to act while the program is still
    // running.
    auto process = home.zarnctl({"-json", "projects", "list"}).start();
    // The signal may only be sent once the call has arrived. Sent earlier, it could hit the
    // program while it was still starting, and the result would depend on timing.
    ASSERT_TRUE(server.waitForCalls(1));
    process->signal(SIGINT);
    RunResult interrupted = process->wait();
    // By shell convention a process ended by a signal reports 128 plus its number; SIGINT is 2,
    // which gives 130.
    EXPECT_EQ(interrupted.exitCode, 130) << describe(interrupted);
    EXPECT_EQ(interrupted.err, R"({"error":{"message":"context canceled","kind":"interrupted"}})" "\n");
}

// Groups the dry-run tests and adds nothing to the shared fixture.
class DryRunTest : public CommandTest {};

// Every command that changes something, run with -dry-run: standard output
// holds only the request lines, standard error nothing at the default
// verbosity (no "created" line for what was not made), and the server sees
// no write. The reads a command makes first are answered.
TEST_F(DryRunTest, EveryChangingCommandPrintsOnlyItsRequestsAndSendsNoWrite) {
    const std::string kGetGroup = rpcName("NetworkService", "GetSecurityGroup");
    // One command with the single request it must print. The remaining members describe what the
    // run may do besides printing.
    struct Case {
        // The arguments may use a short form such as "vm", while the usage text is headed
        // "virtual-machines". The long form is needed to match the two at the end of the test.
        std::string group;  // as the usage names it
        std::vector<std::string> args;
        std::string method;  // of the one request line
        // Full names of the calls that may really be sent. Empty for most rows, so that the number
        // of calls expected from a run is simply the size of this list.
        std::vector<std::string> reads = {};
    };
    // The rows for start, create and network creation that contain -wait matter in particular:
    // with nothing really changed, there is nothing to wait for, and the run still has to end
    // after printing its request.
    const Case cases[] = {
        {"virtual-machines", {"vm", "create", "-id", "web-1", "-machine-type", "std-a1", "-image", "img-1", "-wait"},
         "VMService/CreateVM"},
        {"virtual-machines", {"vm", "delete", "web-1"}, "VMService/TerminateVM"},
        {"virtual-machines", {"vm", "start", "-wait", "web-1"}, "VMService/StartVM"},
        {"virtual-machines", {"vm", "stop", "web-1"}, "VMService/StopVM"},
        {"virtual-machines", {"vm", "reset", "web-1"}, "VMService/RebootVM"},
        {"virtual-machines", {"vm", "resize", "-vcpus", "8", "web-1"}, "VMService/ResizeVM"},
        {"virtual-machines", {"vm", "save-image", "-vm", "web-1", "d-1"}, "VMService/CreatePrivateVMImage"},
        {"virtual-machines", {"vm", "delete-image", "img-2"}, "VMService/DeletePrivateVMImage"},
        {"virtual-machines", {"vm", "resize-disk", "-disk", "d-1", "-size", "20", "web-1"}, "VMService/ResizeVMDisk"},
        {"projects", {"projects", "create", "shop"}, "ProjectService/CreateProject"},
        {"projects", {"projects", "delete", "shop"}, "ProjectService/DeleteProject"},
        {"api-keys", {"api-keys", "create", "ci"}, "ApiKeyService/GenerateApiKey"},
        {"api-keys", {"api-keys", "delete", "ci"}, "ApiKeyService/DeleteApiKey"},
        {"auth", {"auth", "add", "-project", "p1", "-role", "viewer", "jane@example.com"},
         "AuthService/AddUserPermission"},
        {"auth", {"auth", "remove", "-project", "p1", "-role", "viewer", "5f0c2a9e-8d1b-4c3e-9a7f-2b6d4e8c1a30"},
         "AuthService/RemoveUserPermission"},
        {"data-centers", {"data-centers", "create", "-region", "r1", "-controller", "c1", "-billing-account", "ba-1",
                          "my-dc"},
         "DataCenterService/CreateDataCenter"},
        {"disks", {"disks", "create-storage", "-size-gib", "10", "data-1"}, "VMService/CreateStorageDisk"},
        {"disks", {"disks", "delete", "data-1"}, "VMService/DeleteStorageDisk"},
        {"disks", {"disks", "attach", "-vm", "web-1", "data-1"}, "VMService/AttachStorageDisk"},
        {"disks", {"disks", "detach", "data-1"}, "VMService/DetachStorageDisk"},
        {"disks", {"disks", "create-snapshot", "-vm", "web-1", "-disk", "data-1", "snap-1"},
         "VMService/CreateDiskSnapshot"},
        {"disks", {"disks", "revert-snapshot", "-vm", "web-1", "-disk", "data-1", "-snapshot", "snap-1"},
         "VMService/RevertDisk"},
        {"disks", {"disks", "delete-snapshot", "-vm", "web-1", "-disk", "data-1", "-snapshot", "snap-1"},
         "VMService/DeleteDiskSnapshot"},
        {"networks", {"networks", "create", "-prefix", "10.0.0.0/24", "-wait", "net-1"}, "NetworkService/CreateNetwork"},
        {"networks", {"networks", "delete", "net-1"}, "NetworkService/DeleteNetwork"},
        {"networks", {"networks", "start", "net-1"}, "NetworkService/StartNetwork"},
        {"networks", {"networks", "stop", "net-1"}, "NetworkService/StopNetwork"},
        {"security-groups", {"security-groups", "create", "fw"}, "NetworkService/CreateSecurityGroup"},
        {"security-groups", {"security-groups", "delete", "fw"}, "NetworkService/DeleteSecurityGroup"},
        {"security-groups", {"security-groups", "add-rule", "-security-group", "fw", "-ports", "443"},
         "NetworkService/UpdateSecurityGroup", {kGetGroup}},
        {"security-groups", {"security-groups", "delete-rule", "-security-group", "fw", "r-1"},
         "NetworkService/UpdateSecurityGroup", {kGetGroup}},
        {"object-storage", {"object-storage", "activate"}, "ObjectStorageService/Activate"},
        {"object-storage", {"object-storage", "add-user", "backup"}, "ObjectStorageService/CreateObjectStorageUser"},
        {"object-storage", {"object-storage", "add-user-key", "backup"}, "ObjectStorageService/GenerateObjectStorageKey"},
        {"object-storage", {"object-storage", "generate-user-key", "backup"},
         "ObjectStorageService/GenerateObjectStorageKey"},
        {"object-storage", {"object-storage", "remove-user", "backup"}, "ObjectStorageService/DeleteObjectStorageUser"},
        {"object-storage", {"object-storage", "remove-user-key", "backup", "AK1"},
         "ObjectStorageService/DeleteObjectStorageKey"},
        {"object-storage", {"object-storage", "session-key"}, "ObjectStorageService/GetObjectStorageSessionKey"},
        {"ssh-keys", {"ssh-keys", "add", "-file", "@HOME@/key.pub"}, "SshKeyService/CreateSshKey"},
        {"ssh-keys", {"ssh-keys", "delete", "0b6c7c8e-2f0e-4a8e-9d5e-6b1f3c2a9d10"}, "SshKeyService/DeleteSshKey"},
    };
    const std::string key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl me@host\n";
    home.writeFile("key.pub", key);
    v1::GetSecurityGroupResponse group;
    group.mutable_security_group()->set_id("fw");
    // The group already holds rule r-1, so that delete-rule finds the rule it is told to remove.
    auto* rule = group.mutable_security_group()->add_rules();
    rule->set_id("r-1");
    rule->set_ports("22");

    std::set<std::string> covered;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // Every read is answered with the security group, so a new row that reads something else
        // needs its own kind of answer here.
        for (const auto& read : c.reads) server.reply(read, group);
        std::vector<std::string> args = c.args;
        // Position 2 is right behind the group and command words: {"vm", "delete", "web-1"}
        // becomes {"vm", "delete", "-dry-run", "web-1"}. Each row therefore needs at least those
        // two words.
        args.insert(args.begin() + 2, "-dry-run");
        for (auto& arg : args) replaceAll(arg, "@HOME@", home.path());
        // The fixture's server lives through the whole loop and keeps counting, so the calls of
        // one run are the difference between two readings.
        const std::size_t before = server.callCount();
        RunResult result = run(args);
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(result.out.starts_with("{\"method\":\"" + c.method + "\",\"request\":{")) << result.out;
        // Ending in "}" and a newline while holding exactly one newline means that the output is a
        // single line: the request and nothing after it.
        EXPECT_TRUE(result.out.ends_with("}\n") && std::count(result.out.begin(), result.out.end(), '\n') == 1)
            << result.out;
        // For most rows this means no call at all. For the two rule commands it allows the one
        // read, so an update sent as well would make the difference 2.
        EXPECT_EQ(server.callCount() - before, c.reads.size());
        // Builds the same text as a heading in the usage file, for example "virtual-machines
        // create". It uses the row's own arguments, where the command word is at index 1.
        covered.insert(c.group + " " + c.args[1]);
    }
    // Every command whose usage lists -dry-run is in the table; vm ssh's dry
    // run prints the command line it would run and has tests of its own, and
    // ssh-keys init's dialogue is the test below.
    std::ifstream golden(std::string(ZARN_SOURCE_DIR) + "/tests/e2e/golden/usage.txt");
    std::string line, section;
    std::set<std::string> changing;
    while (std::getline(golden, line)) {
        // A heading looks like "== projects create ==". Dropping three characters at each end
        // leaves "projects create": the line has 21 characters, and 21 - 6 = 15 are kept from
        // position 3.
        if (line.starts_with("== ")) section = line.substr(3, line.size() - 6);
        if (line == "  -dry-run" && section != "virtual-machines ssh" && section != "ssh-keys init")
            changing.insert(section);
    }
    // Without this check, an unreadable file or a changed layout would leave the set empty, and
    // the loop below would pass without comparing anything.
    ASSERT_FALSE(changing.empty());
    // The comparison runs one way only: a command in the usage must have a row, but a row with no
    // match in the usage is not reported.
    for (const auto& command : changing) EXPECT_TRUE(covered.count(command)) << command << " is not in the table";
}

// ssh-keys init chooses a key in a dialogue; its dry run ends with the
// request line instead of "Added ... key to your account".
TEST_F(DryRunTest, SshKeysInitSaysNothingWasAdded) {
    // Gives the dialogue a key to offer; the "1" typed on standard input picks it.
    home.writeFile(".ssh/id_ed25519.pub",
                   "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl me@host\n");
    RunResult result = home.zarnctl({"ssh-keys", "init", "-dry-run"}).stdinText("1\n").run();
    EXPECT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(result.out.find("Added"), std::string::npos) << result.out;
    // The dialogue is printed to standard output too, so only the end is compared. The leading
    // newline makes sure that the request starts on a line of its own. The key's comment is
    // extended by the path of the file it came from.
    EXPECT_TRUE(result.out.ends_with("\n{\"method\":\"SshKeyService/CreateSshKey\",\"request\":{\"sshKey\":{\"publicKey\":"
                                     "\"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl "
                                     "me@host (" + home.file(".ssh/id_ed25519.pub") + ")\"}}}\n"))
        << result.out;
    server.expectNoCalls();
}

// Two sides of the option: a changing command may still read what it needs to build its request,
// and a command that only reads does not accept the option.
TEST_F(DryRunTest, ReadsAreMadeAndCommandsThatChangeNothingRefuseIt) {
    v1::GetSecurityGroupResponse current;
    current.mutable_security_group()->set_id("fw");
    current.mutable_security_group()->add_rules()->set_ports("22");
    server.reply(rpcName("NetworkService", "GetSecurityGroup"), current);
    RunResult rule = run({"security-groups", "add-rule", "-dry-run", "-security-group", "fw", "-ports", "443"});
    EXPECT_EQ(rule.exitCode, 0) << describe(rule);
    // The update carries the whole group. The rule for port 22 that was read is kept and comes
    // first, and the new one follows with its protocol and direction filled in. The project and
    // data center come from the context, as the scripted answer leaves them out.
    EXPECT_EQ(rule.out,
              R"({"method":"NetworkService/UpdateSecurityGroup","request":{"securityGroup":{"projectId":"p1",)"
              R"("dataCenterId":"dc1","id":"fw","rules":[{"ports":"22"},{"protocol":"PROTOCOL_ALL","ports":"443",)"
              R"("ruleType":"RULE_TYPE_INBOUND"}]}}})" "\n");

    v1::ListSshKeysResponse keys;
    // Meant for the plain listing further down; the run with -dry-run stops before it would use
    // this answer.
    server.reply(rpcName("SshKeyService", "ListSshKeys"), keys);
    RunResult list = run({"ssh-keys", "list", "-dry-run"});
    EXPECT_EQ(list.exitCode, 2) << describe(list);
    EXPECT_TRUE(list.err.starts_with("flag provided but not defined: -dry-run\n")) << list.err;
    RunResult listed = run({"ssh-keys", "list"});
    EXPECT_EQ(listed.exitCode, 0) << describe(listed);
    // Placed before the group word, the option would have to be a global one, and it is not, so
    // this is a usage error as well.
    RunResult global = run({"-dry-run", "projects", "list"});
    EXPECT_EQ(global.exitCode, 2) << describe(global);
    // The full list of calls in order: the read made by add-rule and the one accepted listing. The
    // update and the two refused runs have left no entry.
    EXPECT_EQ(server.methods(), (std::vector<std::string>{rpcName("NetworkService", "GetSecurityGroup"),
                                                          rpcName("SshKeyService", "ListSshKeys")}));
}

// Groups the tests of the call trace; the TLS case further down stands apart because it needs a
// server with a certificate.
class TraceTest : public CommandTest {};

TEST_F(TraceTest, DebugWritesEveryCallWithSecretsRedactedAtEachVerbosity) {
    v1::ApiKey key;
    key.set_id("ci");
    key.set_key("zk_generated_secret");
    // The same lines are expected at each level, so -debug does not depend on -verbose in either
    // direction.
    for (const char* verbosity : {"0", "1", "2"}) {
        v1::ListProjectsResponse projects;
        projects.add_projects()->set_id("p-1");
        projects.add_projects()->set_id("p-2");
        server.reply(kListProjects, projects);
        RunResult result = run({"-debug", "-verbose", verbosity, "projects", "list"});
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        // The trace contains durations, which change from run to run. The lines are therefore
        // searched for in pieces that stop before the time or start after it.
        EXPECT_NE(result.err.find("zarnctl: address " + server.address() + ", plaintext\n"), std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("zarnctl: connected to " + server.address() + " in "), std::string::npos)
            << result.err;
        // The header is shown to be present while its value is hidden. The text stops after the
        // name of the page size field, so the size itself is not fixed by this test.
        EXPECT_NE(result.err.find("zarnctl: call ProjectService/ListProjects authorization=\"<redacted>\" request "
                                  "{\"pageSize\":"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("zarnctl: done ProjectService/ListProjects status OK in "), std::string::npos)
            << result.err;
        // The count comes from the answer: two projects were added above.
        EXPECT_NE(result.err.find(", 2 items\n"), std::string::npos) << result.err;
    }
    server.reply(rpcName("ApiKeyService", "GenerateApiKey"), key);
    // Debugging is requested twice, by option and by variable, and the run must still succeed. The
    // generated key is the command's result, so the test declares that this one value may appear
    // on standard output.
    RunResult created =
        home.zarnctl({"-debug", "api-keys", "create", "ci"}).env("ZARNCTL_DEBUG", "1").allowSecretOnStdout("zk_generated_secret").run();
    EXPECT_EQ(created.exitCode, 0) << describe(created);
    EXPECT_NE(created.err.find("zarnctl: done ApiKeyService/GenerateApiKey status OK"), std::string::npos);
}

TEST_F(TraceTest, DebugFileIsPrivateAndAppendedAndUnwritableOneIsRefused) {
    v1::ListProjectsResponse projects;
    projects.add_projects()->set_id("p-1");
    server.reply(kListProjects, projects);
    // The second run gets this failure, so the file ends up with one successful and one refused
    // call.
    server.fail(kListProjects, grpc::StatusCode::PERMISSION_DENIED, "not yours");
    const std::string path = home.file("trace.log");
    RunResult first = run({"-debug-file", path, "projects", "list"});
    EXPECT_EQ(first.exitCode, 0) << describe(first);
    // With a debug file named, the trace goes there and standard error stays empty.
    EXPECT_EQ(first.err, "");
    RunResult second = run({"-verbose", "2", "-debug-file", path, "projects", "list"});
    EXPECT_EQ(second.exitCode, 1);
    // Readable and writable by the owner alone.
    EXPECT_EQ(home.fileMode("trace.log"), std::optional<mode_t>(0600));
    auto text = home.readFile("trace.log");
    ASSERT_TRUE(text);
    // Per run: configuration, address, the connection, the call and its end.
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 10) << *text;
    EXPECT_NE(text->find("status OK"), std::string::npos) << *text;
    EXPECT_NE(text->find("status PermissionDenied \"not yours\""), std::string::npos) << *text;
    // The API key of the context must not reach the file.
    EXPECT_EQ(text->find("test-api-key"), std::string::npos);

    // A directory cannot be appended to, whoever runs the test.
    RunResult refused = run({"-debug-file", home.path(), "projects", "list"});
    EXPECT_EQ(refused.exitCode, 1) << describe(refused);
    EXPECT_EQ(refused.err, "could not open debug file: open " + home.path() + ": Is a directory\n");
    // Only the first two runs called the server: when the debug file cannot be opened, the program
    // stops before it sends the request.
    EXPECT_EQ(server.callCount(), 2u);
}

// The text has lines starting as given, in this order (other lines between them).
void expectLinesInOrder(const std::string& text, const std::vector<std::string>& starts) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    // getline drops the newline, and it is put back so that an expected start can end in "\n" and
    // thereby demand the whole line, not just its beginning.
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    // Carries over from one expected start to the next, so the text is walked through once and a
    // line found earlier cannot match later.
    std::size_t next = 0;
    for (const auto& start : starts) {
        while (next < lines.size() && !lines[next].starts_with(start)) ++next;
        // A failure leaves this function only; the calling test goes on with its remaining checks.
        ASSERT_LT(next, lines.size()) << "no line starting \"" << start << "\" in order in\n" << text;
        // Moves past the line just matched, so that one line cannot stand for two expected ones.
        ++next;
    }
}

// Over TLS the trace says where the trusted roots came from, how the
// connection was made and whose certificate the server showed, whether it was
// accepted or refused; the key of the context stays out of it.
TEST(TraceOverTls, TheConnectionLinesNameTheRootsAndTheServerCertificate) {
    TempHome home;
    TestCa ca(home.file("ca"));
    // A second authority that the program is never told to trust. Its extra name part,
    // "elsewhere", makes its certificates recognizable by their issuer.
    TestCa unknown(home.file("unknown"), {"elsewhere"});
    struct Case {
        std::string name;
        // A reference, not a copy: its address is compared with that of ca further down, and both
        // authorities outlive the table.
        const TestCa& signer;
        std::string variable;  // where the trusted CA is named
        std::string roots;     // the trace's words for it
        bool accepted;
    };
    // A directory holding the trusted certificate under an ordinary file name, for the case that
    // names a directory instead of a file.
    home.writeFile("certs/test-ca.pem", ca.certPem());
    // In the third case the trusted root is the same as in the first, but the server's certificate
    // was signed by the other authority. Only the signer differs, so it alone explains the
    // refusal.
    const Case cases[] = {
        {"roots from SSL_CERT_FILE", ca, "SSL_CERT_FILE", "SSL_CERT_FILE " + ca.certPath(), true},
        {"roots from SSL_CERT_DIR", ca, "SSL_CERT_DIR", "SSL_CERT_DIR " + home.file("certs"), true},
        {"a certificate of an unknown CA", unknown, "SSL_CERT_FILE", "SSL_CERT_FILE " + ca.certPath(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingServer server(c.signer.issueLocalhost().pem);
        // No answer is prepared for the refused case, because the call must not get that far.
        if (c.accepted) {
            v1::ListProjectsResponse projects;
            projects.add_projects()->set_id("p-1");
            server.reply(kListProjects, projects);
        }
        TestContext context;
        // The host is given by name because the certificate is issued for localhost, and the name
        // in the address has to agree with it.
        context.remoteAddr = "localhost:" + std::to_string(server.port());
        context.disableTls = false;
        // A distinctive value, so that the search at the end cannot be satisfied or missed by
        // accident.
        context.apiKey = "sekrit-trace-key";
        home.writeConfig(context);

        RunResult result = home.zarnctl({"-debug", "projects", "list"})
                               .env(c.variable, c.variable == "SSL_CERT_DIR" ? home.file("certs") : ca.certPath())
                               .run();
        // The issuer tells the two authorities apart; the second one adds its organizational unit
        // to the common name they share.
        const std::string issuer = &c.signer == &ca ? "CN=zarn test CA" : "CN=zarn test CA,OU=elsewhere";
        // These lines are expected in both outcomes. Entries ending in a newline must match a
        // complete line, and the one for the connection stops before its duration. The certificate
        // is named even when it is then refused, which is when a user most needs to see it.
        std::vector<std::string> lines = {
            "zarnctl: address " + context.remoteAddr + ", TLS\n",
            "zarnctl: trusted roots from " + c.roots + "\n",
            "zarnctl: connected to " + context.remoteAddr + " in ",
            "zarnctl: server certificate subject CN=localhost, issuer " + issuer + "\n",
        };
        if (c.accepted) {
            EXPECT_EQ(result.exitCode, 0) << describe(result);
            // The text stops after "TLSv1." so that the negotiated minor version stays open.
            lines.push_back("zarnctl: TLS handshake done, TLSv1.");
            lines.push_back("zarnctl: call ProjectService/ListProjects authorization=\"<redacted>\" request ");
            lines.push_back("zarnctl: done ProjectService/ListProjects status OK in ");
        } else {
            EXPECT_EQ(result.exitCode, 1) << describe(result);
            // Placed last in the list, so the final error has to come after the line that
            // describes the certificate.
            lines.push_back("could not connect to " + context.remoteAddr +
                            ": certificate signed by unknown authority\n");
            EXPECT_EQ(result.err.find("TLS handshake done"), std::string::npos) << result.err;
            // The refusal happens before a request is sent, so the key in the request's header
            // does not reach a server that could not prove its identity.
            EXPECT_EQ(server.callCount(), 0u);
        }
        expectLinesInOrder(result.err, lines);
        EXPECT_EQ(result.err.find("sekrit-trace-key"), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace zarn::test
