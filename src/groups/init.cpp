// The set-up of the configuration file: choose or enter an API key (a new one
// is verified with the service), pick the context's defaults from the user's
// projects, the data centers and the user's billing accounts, name the context
// and save. Options answer questions ahead (checked against the service's
// choices); with -with-token the key comes from standard input and nothing is
// asked. The file is written once, at the very end, so an
// interruption anywhere leaves it as it was.
#include "groups/init.h"

#include <csignal>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "org/zarn/compute/v1/apikey.grpc.pb.h"
#include "org/zarn/compute/v1/auth.grpc.pb.h"
#include "org/zarn/compute/v1/billingaccount.grpc.pb.h"
#include "org/zarn/compute/v1/project.grpc.pb.h"
#include "org/zarn/compute/v1/vm.grpc.pb.h"
#include "cli/command.h"
#include "config/key_source.h"
#include "core/text.h"
#include "groups/run_terminal.h"
#include "platform/terminal.h"
#include "service/cancel.h"
#include "service/paging.h"
#include "service/resource_id.h"
#include "service/rpc.h"

namespace zarn {
namespace {

namespace v1 = org::zarn::compute::v1;

constexpr OptionDecl kInitOptions[] = {
    textOption("remote-addr", "zarn remote address"),
    switchOption("disable-tls", "disable tls for zarn remote address"),
    textOption("project", "the project to use (skips the question)", {}, ArgKind::ProjectId),
    textOption("data-center", "the data center to use (skips the question)", {}, ArgKind::DataCenterId),
    textOption("billing-account", "the billing account to use (skips the question)", {}, ArgKind::BillingAccountId),
    textOption("name", "the name of the config context (skips the question)"),
    switchOption("with-token", "read the API key from the first line of standard input"),
    textOption("key-command", "a command that prints the API key, kept in the file instead of the key"),
    textOption("store", "where the API key is kept: file or keyring", "file"),
};

// Where a text option's value goes.
std::string* textTarget(std::string_view name, ZarnCtl& app, InitAnswers& answers) {
    if (name == "remote-addr") return &app.keyConfig.remoteAddr;
    if (name == "project") return &answers.project;
    if (name == "data-center") return &answers.dataCenter;
    if (name == "billing-account") return &answers.billingAccount;
    if (name == "name") return &answers.name;
    if (name == "key-command") return &answers.keyCommand;
    if (name == "store") return &answers.store;
    return nullptr;
}

constexpr std::string_view kAddNewKey = "add a new API key";
constexpr std::string_view kSkipThisStep = "skip this step";

// A time as "2024-03-05 10:20:30.25 +0000 UTC": the date, the time of day with
// only the fractional digits needed, and the zero offset.
std::string formatUtc(const google::protobuf::Timestamp& time) {
    using namespace std::chrono;
    const sys_seconds instant{seconds(time.seconds())};
    const sys_days day = floor<days>(instant);
    const year_month_day date{day};
    const hh_mm_ss clock{instant - day};

    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long long>(clock.hours().count()), static_cast<long long>(clock.minutes().count()),
                  static_cast<long long>(clock.seconds().count()));
    std::string result = text;
    if (time.nanos() > 0) {
        char fraction[16];
        std::snprintf(fraction, sizeof fraction, ".%09d", time.nanos());
        std::string digits = fraction;
        while (digits.back() == '0') digits.pop_back();
        result += digits;
    }
    return result + " +0000 UTC";
}

// The confirmation line of a list: the success mark, the faint label and the faint choice.
ItemRenderer confirmationWith(const Styles& styles, std::string label, std::function<std::string(std::size_t)> text) {
    return [&styles, label = std::move(label), text = std::move(text)](std::size_t i) {
        return styles.successMark() + " " + styles.faint(label) + " " + styles.faint(text(i));
    };
}

class InitFlow {
public:
    InitFlow(ZarnCtl& app, const InitAnswers& answers) : app_(app), answers_(answers), terminal_(runTerminal(app)) {}

    Err run() {
        ZARN_TRY(checkContextName());
        ZARN_TRY(loadConfig());
        if (!answers_.keyCommandWords.empty()) {
            ZARN_TRY(keyFromCommand());
        } else if (answers_.withToken) {
            ZARN_TRY(readKeyFromInput());
        } else {
            auto chosen = chooseStoredKey();
            if (!chosen) return chosen.error();
            if (!*chosen) ZARN_TRY(enterNewKey());
        }
        ZARN_TRY(connect());
        ZARN_TRY(authenticate());

        context_.name = keyName_;
        context_.key = keyName_;
        ZARN_TRY(chooseProject());
        ZARN_TRY(chooseDataCenter());
        ZARN_TRY(chooseBillingAccount());
        ZARN_TRY(nameContext());

        ZARN_TRY(save());
        app_.msg(0, "config file saved", app_.configPath);
        return {};
    }

private:
    // The file to extend, or a new one when there is none. A file that exists
    // but cannot be read or decoded is left alone rather than replaced.
    Err loadConfig() {
        LoadFailure failure;
        auto loaded = zarn::loadConfig(app_.configPath, &failure);
        if (loaded) {
            config_ = std::move(*loaded);
            // Said before the questions rather than after all of them.
            ZARN_TRY(checkNotReadOnly(app_.configPath));
            return checkSaveDirectory(app_.configPath);
        }
        if (!failure.notFound) return loadConfigError(loaded.error());
        ZARN_TRY(checkSaveDirectory(app_.configPath));
        app_.msg(0, "creating new config file", app_.configPath);
        config_.configVersion = "v0";
        return {};
    }

    // The key entry and the context go into the file as it is now: other
    // runs may have changed it during the questions.
    Err save() {
        auto key = config_.getKey(keyName_);
        if (!key) return key.error();
        // A new key for the keyring goes there first: the file then names a key that is there.
        if (keyringSecret_) ZARN_TRY(storeApiKey(keyName_, *keyringSecret_));
        Err saved = changeConfigFile(
            app_.configPath,
            [&](Config& config) -> Err {
                config.setKey(*key);
                config.setContext(context_);
                return {};
            },
            true);
        if (saved && keyringSecret_ && !keyringHeldKey_) (void)forgetApiKey(keyName_);
        // A key the keyring held for the entry, now kept elsewhere, goes.
        if (!saved && !keyringSecret_ && keyringHeldKey_) (void)forgetApiKey(keyName_);
        return saved;
    }

    // Whether a stored key was chosen; its key is read when the first call needs it.
    Result<bool> chooseStoredKey() {
        if (config_.keys.empty()) return false;
        const Styles& styles = terminal_.styles();
        SelectList list;
        list.label = "Choose or enter an API key";
        list.labelForm = LabelForm::Plain;
        for (const auto& key : config_.keys) list.items.push_back(key.displayName());
        list.items.emplace_back(kAddNewKey);
        list.confirmation = confirmationWith(styles, "api key:", [&list](std::size_t i) { return list.items[i]; });

        auto chosen = terminal_.select(list);
        if (!chosen) return chosen.error();
        if (chosen->index == config_.keys.size()) return false;
        const KeyConfig& key = config_.keys[chosen->index];
        if (!canTravelAsHeader(key.apiKey)) return keyCharacterError(key.name);
        app_.keyConfig = key;
        keyName_ = key.name;
        return true;
    }

    static Err checkName(const std::string& input) {
        if (isResourceId(input)) return {};
        return Error("context name must be in resource id format: " + std::string(kResourceIdPattern));
    }

    Err checkContextName() const {
        if (answers_.name.empty()) return {};
        return checkName(answers_.name);
    }

    // The first line of standard input, without its line end and the blanks
    // around the key.
    Err readKeyFromInput() {
        auto read = terminal_.readLine(true);
        if (!read && read.error().text() != "^D") return read.error();
        const std::string line = read ? *read : std::string();
        const auto first = line.find_first_not_of(" \t\r");
        const auto last = line.find_last_not_of(" \t\r");
        if (first == std::string::npos) return Error("no API key on standard input");
        return addNewKey(line.substr(first, last - first + 1));
    }

    // The first line the -key-command prints, verified as a typed key is.
    Err keyFromCommand() {
        auto key = runKeyCommand(answers_.keyCommandWords, [] { return ProcessContext::get().cancelled(); });
        if (!key) return key.error().wrap("could not get the API key from -key-command", ErrorKind::Config);
        if (!canTravelAsHeader(*key)) return Error("the API key from -key-command holds a character that is not allowed");
        return addNewKey(*key);
    }

    Err enterNewKey() {
        TextPrompt prompt;
        prompt.label = "enter your API key";
        prompt.masked = true;
        prompt.clearAfterEnter = true;
        auto entered = terminal_.prompt(prompt);
        if (!entered) return entered.error().wrap("error prompting for api key");
        return addNewKey(*entered);
    }

    // Verifies the key with the service and adds it to the file's keys.
    Err addNewKey(const std::string& entered) {
        if (!canTravelAsHeader(entered)) return Error("the API key entered holds a character that is not allowed");
        app_.keyConfig.apiKey = entered;
        ZARN_TRY(connect());

        v1::VerifyApiKeyRequest request;
        request.set_key(entered);
        Client<v1::ApiKeyService> stub;
        auto verified = zarn::call(app_.session, stub, &v1::ApiKeyService::Stub::VerifyApiKey, request);
        // A service that cannot be reached says nothing of the key.
        if (!verified && verified.error().kind() == ErrorKind::Connection)
            return verified.error().wrap("could not reach zarn", ErrorKind::Connection);
        if (!verified) return verified.error().wrap("invalid api key");
        app_.msg(0, "API key " + quote(verified->id()) + ", created at " + formatUtc(verified->create_time()));

        KeyConfig key;
        if (!answers_.keyCommandWords.empty()) {
            key.keyCommand = answers_.keyCommandWords;
        } else if (answers_.store == "keyring") {
            key.keyStore = "keyring";
            keyringSecret_ = entered;
        } else {
            key.apiKey = entered;
        }
        key.disableTls = app_.keyConfig.disableTls;
        key.remoteAddr = app_.keyConfig.remoteAddr;
        key.name = verified->id();
        // Said before the questions rather than after all of them.
        if (key.keyStore == "keyring") ZARN_TRY(checkKeyStore(key.name));
        auto replaced = config_.getKey(key.name);
        keyringHeldKey_ = replaced && keySourceOf(*replaced) == KeySource::Keyring;
        config_.setKey(key);
        keyName_ = key.name;
        return {};
    }

    // One connection serves every call; a new key's check has opened it already.
    Err connect() {
        if (app_.session.channel) return {};
        app_.fillSession();
        if (Err err = zarn::connect(app_.session)) return err->wrap("could not reach zarn", ErrorKind::Connection);
        return {};
    }

    Err authenticate() {
        Client<v1::AuthService> stub;
        auto profile = zarn::call(app_.session, stub, &v1::AuthService::Stub::Get, v1::GetAuthRequest());
        if (!profile) return profile.error();
        app_.msg(1, "authenticated as", profile->email_address());
        return {};
    }

    // A question is asked only when no option answers it and the set-up is
    // interactive.
    bool asks(const std::string& answer) const { return answer.empty() && !answers_.withToken; }

    // An answer given as an option must be among the service's choices.
    static Err checkAnswer(const std::string& answer, const std::vector<std::string>& ids, std::string_view what) {
        for (const auto& id : ids)
            if (id == answer) return {};
        return Error("unknown " + std::string(what) + " \"" + answer + "\"");
    }

    // A list of ids with "skip this step" last; the chosen id, or nothing when skipped.
    Result<std::optional<std::string>> chooseId(const std::string& label, const std::string& confirmation,
                                                std::vector<std::string> ids) {
        SelectList list;
        list.label = label;
        list.items = std::move(ids);
        list.items.emplace_back(kSkipThisStep);
        list.confirmation =
            confirmationWith(terminal_.styles(), confirmation, [&list](std::size_t i) { return list.items[i]; });
        auto chosen = terminal_.select(list);
        if (!chosen) return chosen.error();
        if (chosen->text == kSkipThisStep) return std::optional<std::string>();
        return std::optional<std::string>(chosen->text);
    }

    Err chooseProject() {
        if (answers_.project.empty() && !asks(answers_.project)) return {};
        Client<v1::ProjectService> stub;
        std::vector<std::string> ids;
        ZARN_TRY(forEachPageOf(app_.session, stub, &v1::ProjectService::Stub::ListProjects, v1::ListProjectsRequest(),
              [&](const v1::ListProjectsResponse& page) {
                for (const auto& project : page.projects()) ids.push_back(project.id());
            }));
        if (!answers_.project.empty()) {
            ZARN_TRY(checkAnswer(answers_.project, ids, "project"));
            context_.projectId = answers_.project;
            return {};
        }
        if (ids.empty()) return {};
        auto chosen = chooseId("Choose a project", "project:", std::move(ids));
        if (!chosen) return chosen.error();
        if (*chosen) context_.projectId = **chosen;
        return {};
    }

    Err chooseDataCenter() {
        if (answers_.dataCenter.empty() && !asks(answers_.dataCenter)) return {};
        Client<v1::VMService> stub;
        auto listed = zarn::call(app_.session, stub, &v1::VMService::Stub::ListVMDataCenters, v1::ListVMDataCentersRequest());
        if (!listed) return listed.error();
        std::vector<std::string> ids;
        for (const auto& dataCenter : listed->data_centers()) ids.push_back(dataCenter.id());
        if (!answers_.dataCenter.empty()) {
            ZARN_TRY(checkAnswer(answers_.dataCenter, ids, "data center"));
            context_.dataCenterId = answers_.dataCenter;
            return {};
        }
        if (ids.empty()) return {};
        auto chosen = chooseId("Choose a data center", "data center:", std::move(ids));
        if (!chosen) return chosen.error();
        if (*chosen) context_.dataCenterId = **chosen;
        return {};
    }

    Err chooseBillingAccount() {
        if (answers_.billingAccount.empty() && !asks(answers_.billingAccount)) return {};
        Client<v1::BillingAccountService> stub;
        std::vector<v1::BillingAccount> accounts;
        ZARN_TRY(forEachPageOf(app_.session, stub, &v1::BillingAccountService::Stub::ListBillingAccounts, v1::ListBillingAccountsRequest(),
              [&](const v1::ListBillingAccountsResponse& page) {
                for (const auto& account : page.billing_accounts()) accounts.push_back(account);
            }));
        if (!answers_.billingAccount.empty()) {
            std::vector<std::string> ids;
            for (const auto& account : accounts) ids.push_back(account.id());
            ZARN_TRY(checkAnswer(answers_.billingAccount, ids, "billing account"));
            context_.billingAccountId = answers_.billingAccount;
            return {};
        }
        if (accounts.empty()) return {};
        const std::size_t realAccounts = accounts.size();
        v1::BillingAccount& skip = accounts.emplace_back();
        skip.set_id(std::string(kSkipThisStep));
        skip.set_display_name(std::string(kSkipThisStep));

        const Styles& styles = terminal_.styles();
        // The id follows the name only where the two differ.
        auto idSuffix = [&accounts](std::size_t i, auto style) {
            const auto& account = accounts[i];
            return account.display_name() == account.id() ? std::string() : " " + style(account.id());
        };
        SelectList list;
        list.label = "Choose a billing account";
        for (std::size_t i = 0; i < accounts.size(); ++i) {
            list.items.push_back(accounts[i].display_name() + idSuffix(i, [](const std::string& id) { return id; }));
        }
        list.otherRow = [&](std::size_t i) {
            return "  " + accounts[i].display_name() +
                   idSuffix(i, [&styles](const std::string& id) { return styles.faint(id); });
        };
        list.activeRow = [&](std::size_t i) {
            return styles.pointerMark() + " " + styles.underline(accounts[i].display_name()) +
                   idSuffix(i, [&styles](const std::string& id) { return styles.yellow(id); });
        };
        list.confirmation =
            confirmationWith(styles, "billing account:", [&accounts](std::size_t i) { return accounts[i].display_name(); });

        auto chosen = terminal_.select(list);
        if (!chosen) return chosen.error();
        if (chosen->index < realAccounts) context_.billingAccountId = accounts[chosen->index].id();
        return {};
    }

    Err nameContext() {
        if (!answers_.name.empty() || answers_.withToken) {
            context_.name = answers_.name.empty() ? keyName_ : answers_.name;
            return {};
        }
        const Styles& styles = terminal_.styles();
        TextPrompt prompt;
        prompt.label = "name the config context";
        prompt.defaultText = keyName_;
        prompt.check = checkName;
        prompt.confirmation = [&styles](const std::string& input) {
            return styles.successMark() + " context: " + input;
        };
        auto name = terminal_.prompt(prompt);
        if (!name) return name.error();
        context_.name = *name;
        return {};
    }

    ZarnCtl& app_;
    const InitAnswers& answers_;
    Terminal terminal_;
    Config config_;
    std::string keyName_;
    ContextConfig context_;
    // A new key that the keyring keeps, written there when the file is saved.
    std::optional<std::string> keyringSecret_;
    bool keyringHeldKey_ = false;  // the entry replaced kept its key there already
};

}  // namespace

Options initOptions() { return kInitOptions; }

void registerInitOptions(ZarnCtl& app, FlagSet& set, InitAnswers& answers) {
    for (const OptionDecl& option : kInitOptions) {
        std::string name(option.name), help(option.help);
        if (option.type == OptionType::Switch) {
            bool& on = option.name == "disable-tls" ? app.keyConfig.disableTls : answers.withToken;
            set.boolVar(on, name, false, help);
        } else if (std::string* text = textTarget(option.name, app, answers)) {
            set.stringVar(*text, name, std::string(option.def), help);
        }
    }
}

std::optional<std::string> checkInitAnswers(InitAnswers& answers) {
    if (answers.store != "file" && answers.store != "keyring")
        return "invalid -store " + quote(clipWord(answers.store)) + ": must be file or keyring";
    if (answers.keyCommand.empty()) return std::nullopt;
    if (answers.withToken) return "-key-command and -with-token cannot be used together";
    if (answers.store == "keyring") return "-key-command and -store keyring cannot be used together";
    auto words = splitCommandWords(answers.keyCommand);
    if (!words) return "invalid -key-command: " + words.error().text();
    answers.keyCommandWords = std::move(*words);
    return std::nullopt;
}

Err runConfigInitCommand(ZarnCtl& app, const InitAnswers& answers) {
    return InitFlow(app, answers).run();
}

Err runInit(ZarnCtl& app, const std::vector<std::string>& words) {
    FlagSet set("init");
    // Asked for, the usage lists init's own options after the global ones.
    set.setUsage([&app, &set](std::ostream& os) {
        app.globalFlagSet->usage(os);
        if (!set.helpRequested()) return;
        os << "\ninit options:\n";
        set.printDefaults(os);
    });
    InitAnswers answers;
    registerInitOptions(app, set, answers);
    set.setInterspersed(true);
    set.setOtherNames(app.globalFlagSet->names());
    ZARN_TRY(set.parse(std::vector<std::string>(words.begin() + 1, words.end())));
    ZARN_TRY(refuseLeftoverWords(set.args(), 0));
    if (auto problem = checkInitAnswers(answers)) return Error(*problem, ErrorKind::Usage);
    return runConfigInitCommand(app, answers);
}

}  // namespace zarn
