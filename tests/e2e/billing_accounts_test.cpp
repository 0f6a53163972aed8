// The billing-accounts group against the recording server: list over every
// page, the default command, failures, and the one usage text.
#include <gtest/gtest.h>

#include "e2e/both_formats.h"
#include "org/zarn/compute/v1/billingaccount.pb.h"

namespace zarn::test {
namespace {

namespace v1 = org::zarn::compute::v1;

// The same name scripts the answers and states the expected requests, so a case can't answer one
// method while expecting another.
const std::string kList = rpcName("BillingAccountService", "ListBillingAccounts");

// Expected on standard error after the message when a command word or flag is unknown (exit 2),
// and alone on standard output for -h (exit 0). The literals join at compile time, so the single +
// already has a std::string on its right.
const std::string kUsage =
    "billing-accounts usage: \"zarnctl [global option...] billing-accounts list\"\n"
    "\ncommands:\n"
    "  list\tlist available billing accounts\n" +
    std::string(kGlobalOptions);

// The token is pasted between quotes in text format, so it must hold no quote or backslash. A
// non-empty token makes the command ask for another page, an empty one ends the list. The tax IDs
// stand as t-2 before t-1 and the expected outputs keep that order, so sorting them would fail the
// cases.
MessagePtr firstPage(const std::string& token) {
    return text<v1::ListBillingAccountsResponse>(
        R"(billing_accounts { id: "ba-1" create_time { seconds: 1704164645 } demand_enabled: true
                              display_name: "Main" monthly_spend: "12.50"
                              tax_ids { id: "t-2" type: "eu_vat" value: "DE1" }
                              tax_ids { id: "t-1" type: "gb_vat" value: "GB2" } }
           billing_accounts { id: "ba-2" supply_enabled: true stripe_ref: "cus_9" create_by: "ann" }
           page_size: 50 page_token: ")" +
        token + "\"");
}

// The page size is 50 in every expected request, though no case passes one on the command line.
MessagePtr request(const std::string& token) {
    return text<v1::ListBillingAccountsRequest>("page_token: \"" + token + "\" page_size: 50");
}

// Left open after the second account: a case adds "]}" to close it, or a comma and a third account
// first. 1704164645 seconds in firstPage is 2024-01-02T03:04:05Z here.
const std::string kTwoAccountsJson =
    R"({"billingAccounts":[{"id":"ba-1","createTime":"2024-01-02T03:04:05Z","demandEnabled":true,)"
    R"("displayName":"Main","monthlySpend":"12.50","taxIds":[{"id":"t-2","type":"eu_vat","value":"DE1"},)"
    R"({"id":"t-1","type":"gb_vat","value":"GB2"}]},)"
    R"({"id":"ba-2","supplyEnabled":true,"stripeRef":"cus_9","createBy":"ann"})";

// Complete as it stands, since a block list needs no closing; a further account is just appended.
// Keys are in alphabetical order here, unlike the JSON. The time and "12.50" are quoted so that
// YAML readers keep them as strings.
const std::string kTwoAccountsYaml =
    "billingAccounts:\n"
    "    - createTime: \"2024-01-02T03:04:05Z\"\n"
    "      demandEnabled: true\n"
    "      displayName: Main\n"
    "      id: ba-1\n"
    "      monthlySpend: \"12.50\"\n"
    "      taxIds:\n"
    "        - id: t-2\n"
    "          type: eu_vat\n"
    "          value: DE1\n"
    "        - id: t-1\n"
    "          type: gb_vat\n"
    "          value: GB2\n"
    "    - createBy: ann\n"
    "      id: ba-2\n"
    "      stripeRef: cus_9\n"
    "      supplyEnabled: true\n";

TEST(BillingAccountsTest, Commands) {
    // Cases without answers and sent must be settled before any call, so they name no progress
    // line either. In the failing-page case json and yaml stay empty: the first page has arrived
    // by then, yet standard output must show none of it.
    const FormatCase cases[] = {
        {.name = "list reads every page and prints one answer without paging fields",
         .args = {"billing-accounts", "list"},
         .answers = {reply(kList, firstPage("next-1")),
                     reply(kList, text<v1::ListBillingAccountsResponse>(R"(billing_accounts { id: "ba-3" }
                                                                      page_size: 50)"))},
         .sent = {{kList, request("")}, {kList, request("next-1")}},
         .json = kTwoAccountsJson + R"(,{"id":"ba-3"}]})" "\n",
         .yaml = kTwoAccountsYaml + "    - id: ba-3\n",
         .progress = "requesting billing-accounts list"},
        {.name = "no command word lists",
         .args = {"billing-accounts"},
         .answers = {reply(kList, firstPage(""))},
         .sent = {{kList, request("")}},
         .json = kTwoAccountsJson + "]}\n",
         .yaml = kTwoAccountsYaml,
         .progress = "requesting billing-accounts list"},
        {.name = "list refuses a positional word",
         .args = {"billing-accounts", "list", "extra"},
         .err = "unexpected argument \"extra\"\n",
         .exitCode = 2},
        {.name = "a failing later page prints nothing of the earlier ones",
         .args = {"billing-accounts", "list"},
         .answers = {reply(kList, firstPage("next-1")),
                     failure(kList, grpc::StatusCode::INTERNAL, "billing is down")},
         .sent = {{kList, request("")}, {kList, request("next-1")}},
         .err = "billing is down\n",
         .progress = "requesting billing-accounts list",
         .exitCode = 1},
        {.name = "an unknown command word",
         .args = {"billing-accounts", "show"},
         .err = "command not found: show\n" + kUsage,
         .exitCode = 2},
        {.name = "help on the list command prints the same usage text",
         .args = {"billing-accounts", "list", "-h"},
         .json = kUsage,
         .yaml = kUsage},
        {.name = "list has no options",
         .args = {"billing-accounts", "list", "-all"},
         .err = "flag provided but not defined: -all\n" + kUsage,
         .exitCode = 2},
    };
    // Seven cases make fourteen runs. The err texts above are for default verbosity; the YAML run
    // puts its preamble in front of them.
    for (const FormatCase& c : cases) runInBothFormats(c);
}

}  // namespace
}  // namespace zarn::test
