/*
 * Works out which of three places holds a key entry's API key, then fetches, stores or deletes it
 * there. keySourceOf makes the choice that fetchApiKey and hasApiKey follow; fetchApiKey runs the
 * command or reads the keyring and checks the result before handing it out. Reading, writing and
 * deleting a keyring secret all pass the entry's name, so the calls must be given the same name to
 * meet the same secret. splitCommandWords turns a typed command line into the kind of word list
 * runKeyCommand takes.
 */
#include "config/key_source.h"

#include "core/text.h"
#include "platform/child_program.h"
#include "platform/keyring.h"

namespace zarn {

// A command wins if both fields are set. The text of keyStore is not compared here: anything but
// empty selects the keyring.
KeySource keySourceOf(const KeyConfig& key) {
    if (!key.keyCommand.empty()) return KeySource::Command;
    if (!key.keyStore.empty()) return KeySource::Keyring;
    return KeySource::File;
}

std::string_view keySourceName(KeySource source) {
    switch (source) {
        case KeySource::Keyring: return "keyring";
        case KeySource::Command: return "command";
        case KeySource::File: break;
    }
    return "file";
}

bool hasApiKey(const KeyConfig& key) { return !key.apiKey.empty() || keptOutsideFile(key); }

Error keyFetchError(const std::string& entryName, const Error& cause) {
    return cause.wrap("could not get the API key of key entry " + quote(entryName), ErrorKind::Config);
}

Error keyCharacterError(const std::string& entryName) {
    return Error("the API key of key entry " + quote(entryName) + " holds a character that is not allowed",
                 ErrorKind::Config);
}

Result<std::string> runKeyCommand(const std::vector<std::string>& words, const std::function<bool()>& cancelled) {
    auto line = firstOutputLine(words, kKeyCommandLimit, cancelled);
    if (!line) return line.error();
    if (line->empty()) return Error(quote(words.front()) + " printed no key");
    return *line;
}

Result<std::string> fetchApiKey(const KeyConfig& key, const std::function<bool()>& cancelled) {
    // Stands as the result for a File entry, whose case below fetches nothing, so callers must ask
    // keptOutsideFile first.
    Result<std::string> fetched = Error("the key entry keeps its key in the file");
    switch (keySourceOf(key)) {
        case KeySource::Command: fetched = runKeyCommand(key.keyCommand, cancelled); break;
        case KeySource::Keyring: fetched = readKeyringSecret(key.name, unlockPromptForThisRun(cancelled)); break;
        case KeySource::File: break;
    }
    if (!fetched) return keyFetchError(key.name, fetched.error());
    // Checked here, after the switch, so that one test covers both the command's output and the
    // keyring's secret.
    if (!canTravelAsHeader(*fetched)) return keyCharacterError(key.name);
    return fetched;
}

Err storeApiKey(const std::string& entryName, const std::string& key) {
    if (Err err = writeKeyringSecret(entryName, key, unlockPromptForThisRun())) return keyFetchError(entryName, *err);
    return {};
}

Err checkKeyStore(const std::string& entryName) {
    if (Err err = checkKeyringWritable(unlockPromptForThisRun())) return keyFetchError(entryName, *err);
    return {};
}

Err forgetApiKey(const std::string& entryName) {
    if (Err err = deleteKeyringSecret(entryName, unlockPromptForThisRun()))
        return err->wrap("could not delete the API key of key entry " + quote(entryName), ErrorKind::Config);
    return {};
}

Result<std::vector<std::string>> splitCommandWords(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    // Tells an empty quoted word from no word: a '' b gives three words, the second empty, which
    // testing word for emptiness would lose.
    bool inWord = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool hasNext = i + 1 < text.size();
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            // A backslash as the very last character has nothing to escape; it fails the next test
            // and is kept as itself by the final branch.
            inWord = false;
        } else if (c == '\\' && hasNext) {
            // An escaped line end joins the lines; any other character stands for itself.
            if (text[i + 1] != '\n') {
                word += text[i + 1];
                inWord = true;
            }
            ++i;
        } else if (c == '\'') {
            const auto end = text.find('\'', i + 1);
            if (end == std::string_view::npos) return Error("an unterminated single quote");
            word.append(text.substr(i + 1, end - i - 1));
            inWord = true;
            // Rests on the closing quote, which the loop's ++i then passes. The word stays open,
            // so a'b c'd is the single word ab cd.
            i = end;
        } else if (c == '"') {
            std::size_t j = i + 1;
            for (; j < text.size() && text[j] != '"'; ++j) {
                // Within double quotes a backslash escapes only these (a line end: joined).
                constexpr std::string_view kEscaped = "\"\\$`\n";
                // Before any other character the backslash stays: "a\$b" gives a$b, but "a\db"
                // keeps all four characters.
                if (text[j] == '\\' && j + 1 < text.size() && kEscaped.find(text[j + 1]) != std::string_view::npos) {
                    ++j;
                    if (text[j] == '\n') continue;
                }
                word += text[j];
            }
            if (j >= text.size()) return Error("an unterminated double quote");
            inWord = true;
            i = j;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    if (words.empty()) return Error("no program named");
    return words;
}

}  // namespace zarn
