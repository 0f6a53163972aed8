// The interactive set-up of the configuration file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "cli/flags.h"
#include "cli/options.h"
#include "cli/run.h"

namespace zarn {

// The answers given as options. A question answered here is not asked; with
// `withToken` the key is read from standard input and every question left
// without an answer is skipped.
struct InitAnswers {
    bool withToken = false;
    std::string project;
    std::string dataCenter;
    std::string billingAccount;
    std::string name;
    // -key-command: the words of a command that prints the key, kept in the
    // file instead of the key; -store: "file" or "keyring", where a new key is kept.
    std::string keyCommand;
    std::string store = "file";
    std::vector<std::string> keyCommandWords;  // keyCommand split, by checkInitAnswers
};

// init's own options, given among its words.
Options initOptions();

// Registers init's options on the set, bound to the key entry of the record
// (the address and TLS) and to the answers.
void registerInitOptions(ZarnCtl& app, FlagSet& set, InitAnswers& answers);

// The usage error of a combination of options that cannot stand together or
// of a malformed value, if any; fills keyCommandWords.
std::optional<std::string> checkInitAnswers(InitAnswers& answers);

Err runConfigInitCommand(ZarnCtl& app, const InitAnswers& answers = {});

// `init` as typed, words beginning with the word: its options among the words
// (global ones too, which the front has taken already), then the questions and
// the saved context. Asked for, its usage is the global one and its options.
Err runInit(ZarnCtl& app, const std::vector<std::string>& words);

}  // namespace zarn
