// Listings that tell the whole truth: every page with -all, the note when a
// page leaves items out, a listing that never ends cut off, and the items'
// key kept when a listing is empty, read by jq and yq as a script reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "e2e/command_cases.h"
#include "org/zarn/compute/v1/apikey.pb.h"
#include "org/zarn/compute/v1/billingaccount.pb.h"
#include "org/zarn/compute/v1/datacenter.pb.h"
#include "org/zarn/compute/v1/network.pb.h"
#include "org/zarn/compute/v1/objectstorage.pb.h"
#include "org/zarn/compute/v1/project.pb.h"
#include "org/zarn/compute/v1/region.pb.h"
#include "org/zarn/compute/v1/sshkey.pb.h"
#include "org/zarn/compute/v1/vm.pb.h"
#include "support/emulator.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;
using nlohmann::json;

const std::string kListSshKeys = rpcName("SshKeyService", "ListSshKeys");

// A query run by a tool on the text, as a script would: true when the tool
// (jq, or yq for YAML) exits 0 with -e.
bool query(const std::string& tool, const std::string& expression, const std::string& text) {
    // A missing tool fails the test here but does not stop it, since EXPECT lets the function go
    // on.
    const std::string path = located(tool);
    EXPECT_FALSE(path.empty()) << tool << " is not installed";
    // With -e the exit status follows the last result: false and null give a failure, so a
    // comparison that is not true and a key that is missing both return false here.
    RunResult result = Command(path, {"-e", expression}).stdinText(text).run();
    return result.exitCode == 0;
}

// A page of SSH keys key-<first> ... key-<first + count - 1>, announcing total.
v1::ListSshKeysResponse keyPage(int first, int count, int total) {
    // keyPage(4, 3, 7) holds key-4, key-5 and key-6 of 7. A count of 0 makes an empty page that
    // still carries the total, and a total of 0 stands for a service that gives no count.
    v1::ListSshKeysResponse page;
    for (int i = first; i < first + count; ++i) page.add_ssh_keys()->set_id("key-" + std::to_string(i));
    page.set_total_count(total);
    return page;
}

std::vector<std::string> idsOf(const json& keys) {
    std::vector<std::string> ids;
    // A key without an id becomes an empty string instead of an exception, so the comparison fails
    // and prints the whole list.
    for (const auto& key : keys) ids.push_back(key.value("id", ""));
    return ids;
}

// The ids key-1 to key-<count>, which is what consecutive pages from keyPage starting at 1 add up
// to; a count of 0 gives an empty list.
std::vector<std::string> keyIds(int count) {
    std::vector<std::string> ids;
    for (int i = 1; i <= count; ++i) ids.push_back("key-" + std::to_string(i));
    return ids;
}

// Adds to the shared command fixture a way to run a case against a server of its own, so that
// calls and queued replies of one case do not mix with those of the next.
class ListingsTest : public CommandTest {
protected:
    // Points the home at a server of the case's own.
    void writeContextFor(const RecordingServer& other) {
        // The configuration in the home is replaced, so this has to come before the case's run().
        // The project and data center are filled in too.
        TestContext context;
        context.remoteAddr = other.address();
        context.project = "p1";
        context.dataCenter = "dc1";
        home.writeConfig(context);
    }
};

TEST_F(ListingsTest, AllAsksEveryPageInOrderAndPrintsOneAnswer) {
    // Queues the pages in the order they will be asked for: first takes 1, 6, 11, 16 and 21, and
    // 24 - first is the number of keys left, so the pages hold 5, 5, 5, 5 and 3 keys, 23 in all.
    for (int first = 1; first <= 23; first += 5) server.reply(kListSshKeys, keyPage(first, std::min(5, 24 - first), 23));
    RunResult result = run({"-json", "ssh-keys", "list", "-all", "-page-size", "5"});
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(result.err, "");
    // The fifth page brings the sum to the announced 23, so there must be no sixth request to find
    // out that the list has ended.
    ASSERT_EQ(server.callCount(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        auto request = server.request<v1::ListSshKeysRequest>(i);
        // Pages are numbered from 1, while the recorded requests are indexed from 0.
        EXPECT_EQ(request.page_number(), static_cast<int>(i) + 1);
        EXPECT_EQ(request.page_size(), 5);
    }
    json answer = json::parse(result.out);
    // The order counts as well: sorted as text, key-10 would come before key-2, so this shows that
    // the items stay as the service sent them.
    EXPECT_EQ(idsOf(answer["sshKeys"]), keyIds(23));
    EXPECT_EQ(answer["totalCount"], 23);
    // The merged answer is no single page, so the fields that describe a page must be gone.
    EXPECT_FALSE(answer.contains("pageNumber"));
    EXPECT_FALSE(answer.contains("pageSize"));
}

TEST_F(ListingsTest, WhenAllStops) {
    struct Case {
        std::string name;
        std::vector<v1::ListSshKeysResponse> pages;
        std::vector<std::string> args;  // after ssh-keys list -all
        // Expected both as the number of items printed and as the totalCount of the answer.
        std::size_t items;
    };
    // In the first case 3 items are far fewer than the 100 asked for, but 3 and then 6 are below
    // the count of 7, so the listing goes on until 7. In the second, 2 items fill a page of size 2
    // and the single item after them ends it. In the third, 2 of 9 have come when an empty page
    // ends the listing.
    const Case cases[] = {
        // A service that caps its page size below the one asked for: the count decides.
        {"short pages until the count is reached", {keyPage(1, 3, 7), keyPage(4, 3, 7), keyPage(7, 1, 7)}, {}, 7},
        // Without a count, a page shorter than asked is the last.
        {"no count: a short page ends it", {keyPage(1, 2, 0), keyPage(3, 1, 0)}, {"-page-size", "2"}, 3},
        {"an empty page ends it, whatever the count", {keyPage(1, 2, 9), keyPage(3, 0, 9)}, {}, 2},
        {"an empty listing", {keyPage(1, 0, 0)}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so that callCount() starts from zero.
        RecordingServer pages;
        writeContextFor(pages);
        for (const auto& page : c.pages) pages.reply(kListSshKeys, page);
        std::vector<std::string> args{"-json", "ssh-keys", "list", "-all"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult result = run(args);
        ASSERT_EQ(result.exitCode, 0) << describe(result);
        // As many calls as queued pages: fewer would mean that the listing stopped too early, more
        // that it missed its end.
        EXPECT_EQ(pages.callCount(), c.pages.size());
        json answer = json::parse(result.out);
        EXPECT_EQ(idsOf(answer["sshKeys"]), keyIds(static_cast<int>(c.items)));
        // The total is what was really collected: in the case that announces 9 and delivers 2, the
        // answer says 2.
        EXPECT_EQ(answer["totalCount"], c.items);
        // Without -page-size, -all asks for 100 items a page; the one case with arguments asks for
        // 2.
        EXPECT_EQ(pages.request<v1::ListSshKeysRequest>(0).page_size(), c.args.empty() ? 100 : 2);
    }
}

TEST_F(ListingsTest, AListingThatNeverEndsStopsAtOneHundredPages) {
    struct Case {
        std::string name;
        int total;
    };
    // Full pages without a count, and a count that the pages never reach.
    for (const Case& c : {Case{"no count", 0}, Case{"a count never reached", 1000000}}) {
        SCOPED_TRACE(c.name);
        RecordingServer endless;
        writeContextFor(endless);
        // Each page holds one key and the size asked for is 1, so every page is full and the
        // short-page rule cannot end the listing; only the limit on pages can.
        for (int i = 1; i <= 100; ++i) endless.reply(kListSshKeys, keyPage(i, 1, c.total));
        RunResult result = run({"ssh-keys", "list", "-all", "-page-size", "1"});
        EXPECT_EQ(result.exitCode, 1) << describe(result);
        // The keys already collected are not printed, so a script cannot take a cut-off list for a
        // whole one.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "the service's list did not end after 100 pages\n");
        // The run gives up after the hundredth answer, without a further request.
        EXPECT_EQ(endless.callCount(), 100u);
    }
}

TEST_F(ListingsTest, AllWithAPageNumberIsRefusedBeforeAnyCall) {
    RunResult result = run({"ssh-keys", "list", "-all", "-page-number", "2"});
    EXPECT_EQ(result.exitCode, 2) << describe(result);
    EXPECT_EQ(result.out, "");
    // The two flags contradict each other, so this is a usage error with exit status 2, unlike the
    // status 1 of a listing that fails while it runs.
    EXPECT_EQ(result.err, "-all and -page-number cannot be used together\n");
    server.expectNoCalls();
}

TEST_F(ListingsTest, TheNoteFollowsAPageThatLeavesItemsOut) {
    struct Case {
        std::vector<std::string> args;
        int shown, total;
        std::string err;
    };
    // The note appears when the page holds fewer items than the total and no page number was
    // given; 10 of 10 leaves nothing out. It goes to standard error in every format, so JSON on
    // standard output stays parseable.
    const Case cases[] = {
        {{"ssh-keys", "list"}, 10, 12, "showing 10 of 12; -all lists every one\n"},
        {{"-json", "ssh-keys", "list"}, 10, 12, "showing 10 of 12; -all lists every one\n"},
        {{"-o", "table", "ssh-keys", "list", "-page-size", "3"}, 3, 12, "showing 3 of 12; -all lists every one\n"},
        {{"ssh-keys", "list"}, 10, 10, ""},
        // A page chosen by number is what the user asked for.
        {{"ssh-keys", "list", "-page-number", "1"}, 10, 12, ""},
    };
    for (const auto& c : cases) {
        // The reply alone sets how many items come back, since the recording server sends what is
        // queued. All cases share the fixture's server, so each queues exactly the one reply its
        // run takes.
        server.reply(kListSshKeys, keyPage(1, c.shown, c.total));
        RunResult result = run(c.args);
        EXPECT_EQ(result.exitCode, 0) << describe(result);
        EXPECT_EQ(result.err, c.err) << describe(result);
    }
}

// Every listing command with an empty answer: the items' key is there in
// JSON and in YAML, as an empty list.
TEST_F(ListingsTest, EmptyListingsKeepTheirKeyInJsonAndYaml) {
    struct Case {
        std::vector<std::string> args;
        std::string method;
        MessagePtr empty;
        std::string key;
    };
    // The key belongs to the answer and not to the command's name: "images" stands for private and
    // for public images, and "disks" for one VM's disks and for all disks, each from a different
    // method.
    const Case cases[] = {
        {{"projects", "list"}, rpcName("ProjectService", "ListProjects"), text<v1::ListProjectsResponse>(), "projects"},
        {{"networks", "list"}, rpcName("NetworkService", "ListNetworks"), text<v1::ListNetworksResponse>(), "networks"},
        {{"security-groups", "list"}, rpcName("NetworkService", "ListSecurityGroups"),
         text<v1::ListSecurityGroupsResponse>(), "securityGroups"},
        {{"ssh-keys", "list"}, kListSshKeys, text<v1::ListSshKeysResponse>(), "sshKeys"},
        {{"api-keys", "list"}, rpcName("ApiKeyService", "ListApiKeys"), text<v1::ListApiKeysResponse>(), "apiKeys"},
        {{"vm", "list-images"}, vmMethod("ListPrivateVMImages"), text<v1::ListPrivateVMImagesResponse>(), "images"},
        {{"vm", "list-disks", "web-1"}, vmMethod("ListVMDisks"), text<v1::ListVMDisksResponse>(), "disks"},
        {{"disks", "list"}, vmMethod("ListDisks"), text<v1::ListDisksResponse>(), "disks"},
        {{"disks", "list-snapshots", "-disk", "d1"}, vmMethod("ListDiskSnapshots"),
         text<v1::ListDiskSnapshotsResponse>(), "snapshots"},
        {{"data-centers", "list"}, rpcName("DataCenterService", "ListDataCenters"), text<v1::ListDataCentersResponse>(),
         "dataCenters"},
        {{"data-centers", "clusters"}, rpcName("DataCenterService", "ListClusters"), text<v1::ListClustersResponse>(),
         "clusters"},
        {{"data-centers", "hosts"}, rpcName("DataCenterService", "ListHosts"), text<v1::ListHostsResponse>(), "hosts"},
        {{"billing-accounts", "list"}, rpcName("BillingAccountService", "ListBillingAccounts"),
         text<v1::ListBillingAccountsResponse>(), "billingAccounts"},
        {{"object-storage", "list-buckets"}, rpcName("ObjectStorageService", "ListObjectStorageBuckets"),
         text<v1::ListObjectStorageBucketsResponse>(), "buckets"},
        {{"search", "images"}, vmMethod("ListPublicVMImages"), text<v1::ListPublicVMImagesResponse>(), "images"},
        {{"search", "regions"}, rpcName("RegionService", "ListRegions"), text<v1::ListRegionsResponse>(), "regions"},
        {{"search", "data-centers"}, vmMethod("ListVMDataCenters"), text<v1::ListVMDataCentersResponse>(),
         "dataCenters"},
    };
    for (const auto& c : cases) {
        for (const bool asJson : {true, false}) {
            SCOPED_TRACE(c.args[0] + " " + c.args[1] + (asJson ? " [json]" : " [yaml]"));
            // Queued inside the inner loop because the JSON run and the YAML run each make a call
            // of their own.
            server.reply(c.method, *c.empty);
            std::vector<std::string> args = c.args;
            // -json is put before the command's words; without it the output is YAML, which is why
            // the other run goes to yq.
            if (asJson) args.insert(args.begin(), "-json");
            RunResult result = run(args);
            ASSERT_EQ(result.exitCode, 0) << describe(result);
            // A missing key reads as null, which is not equal to an empty list, so this fails both
            // when the key is dropped and when it is null.
            EXPECT_TRUE(query(asJson ? "jq" : "yq", "." + c.key + " == []", result.out)) << result.out;
            // And a script's loop over the items runs no times without failing.
            EXPECT_TRUE(query(asJson ? "jq" : "yq", "[." + c.key + "[]] | length == 0", result.out)) << result.out;
        }
    }
}

// The emulator with 23 keys: a page of 10 and the note, or all 23 with -all.
TEST(ListingsAgainstTheEmulator, TwentyThreeSshKeys) {
    Emulator emulator;
    ASSERT_TRUE(emulator.started()) << emulator.describeStart();
    TempHome home;
    home.writeConfig(emulator.context());
    // Before anything exists: every listing of a fresh account is empty, its key kept.
    struct Empty {
        std::vector<std::string> args;
        std::string key;
    };
    // "projects" has to stay first: the project "shop", which the later entries name, is created
    // only after that listing was seen empty.
    const Empty empties[] = {
        {{"projects", "list"}, "projects"},
        {{"ssh-keys", "list"}, "sshKeys"},
        {{"networks", "list", "-project", "shop"}, "networks"},
        {{"security-groups", "list", "-project", "shop", "-data-center", "us-east-1"}, "securityGroups"},
        {{"vm", "list-images", "-project", "shop"}, "images"},
        {{"disks", "list", "-project", "shop"}, "disks"},
        {{"object-storage", "list-buckets", "-project", "shop"}, "buckets"},
    };
    for (const auto& e : empties) {
        for (const bool asJson : {true, false}) {
            std::vector<std::string> args = e.args;
            if (asJson) args.insert(args.begin(), "-json");
            RunResult listed = home.zarnctl(args).run();
            EXPECT_EQ(listed.exitCode, 0) << describe(listed);
            EXPECT_TRUE(query(asJson ? "jq" : "yq", "." + e.key + " == []", listed.out)) << describe(listed);
        }
        // This runs after both formats of the projects listing have been checked, since the new
        // project would make the second one non-empty.
        if (e.args[0] == "projects") ASSERT_EQ(home.zarnctl({"projects", "create", "-billing-account", "ba-demo", "shop"}).run().exitCode, 0);
    }

    const std::string keygen = located("ssh-keygen");
    ASSERT_FALSE(keygen.empty());
    for (int i = 1; i <= 23; ++i) {
        const std::string path = home.file("key-" + std::to_string(i));
        // The empty passphrase keeps ssh-keygen from asking for one. The comment, "key 1" to "key
        // 23", is different for each key, and the check for repeated keys below relies on that.
        RunResult made = Command(keygen, {"-q", "-t", "ed25519", "-N", "", "-C", "key " + std::to_string(i), "-f", path}).run();
        ASSERT_EQ(made.exitCode, 0) << describe(made);
        RunResult added = home.zarnctl({"ssh-keys", "add", "-file", path + ".pub"}).run();
        ASSERT_EQ(added.exitCode, 0) << describe(added);
    }

    RunResult page = home.zarnctl({"-json", "ssh-keys", "list"}).run();
    ASSERT_EQ(page.exitCode, 0) << describe(page);
    // Neither a page size nor -all was given, so the emulator's answer holds 10 of the 23 keys and
    // the note has to say so.
    EXPECT_EQ(page.err, "showing 10 of 23; -all lists every one\n");
    EXPECT_TRUE(query("jq", ".sshKeys | length == 10", page.out)) << page.out;
    // The total counts all keys of the account, not the 10 on this page.
    EXPECT_TRUE(query("jq", ".totalCount == 23", page.out)) << page.out;

    // The same checks with and without a page size, because the size of the pages must not show in
    // the merged answer.
    for (const std::vector<std::string>& all :
         {std::vector<std::string>{"-json", "ssh-keys", "list", "-all"},
          std::vector<std::string>{"-json", "ssh-keys", "list", "-all", "-page-size", "5"}}) {
        RunResult every = home.zarnctl(all).run();
        ASSERT_EQ(every.exitCode, 0) << describe(every);
        EXPECT_EQ(every.err, "");
        EXPECT_TRUE(query("jq", ".sshKeys | length == 23", every.out)) << every.out;
        // A length of 23 would also hold if one key came twice and another were missing; 23
        // different comments rule that out.
        EXPECT_TRUE(query("jq", "[.sshKeys[].comment] | unique | length == 23", every.out)) << every.out;
        // The inner parentheses are needed because a pipe binds more loosely than "and" in jq;
        // without them "not" would apply to the whole condition.
        EXPECT_TRUE(query("jq", ".totalCount == 23 and (has(\"pageNumber\") | not)", every.out)) << every.out;
    }
    RunResult yaml = home.zarnctl({"ssh-keys", "list", "-all"}).run();
    EXPECT_TRUE(query("yq", ".sshKeys | length == 23", yaml.out)) << yaml.out;
    RunResult table = home.zarnctl({"-o", "table", "ssh-keys", "list", "-all"}).run();
    // One line for each of the 23 keys and one for the heading.
    EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 24) << table.out;
    // Stopped by hand and last, so that the emulator's own exit status is checked after it has
    // served every run.
    EXPECT_EQ(emulator.stop().exitCode, 0);
}

}  // namespace
}  // namespace zarn::test
