// Where a key entry's API key lives: in the file (key), printed by a program
// of the user's (key-command), or in the system's credential store
// (key-store: keyring). A key kept outside the file is fetched when the first
// call needs it and held in memory only; every failure is an error, never a
// fall-back to another place.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/error.h"

namespace zarn {

enum class KeySource { File, Keyring, Command };

KeySource keySourceOf(const KeyConfig& key);
// "file", "keyring" or "command", as config list shows it.
std::string_view keySourceName(KeySource source);

// Whether the entry has a key at hand: a key in the file, a command or a store.
bool hasApiKey(const KeyConfig& key);
// Whether the key is fetched at the first call rather than read from the file.
inline bool keptOutsideFile(const KeyConfig& key) { return keySourceOf(key) != KeySource::File; }

// The longest a key command may take.
inline constexpr std::chrono::seconds kKeyCommandLimit{10};

// Runs a key command: the first line it prints, or why there is none
// ("PROGRAM printed no key" for an empty one).
Result<std::string> runKeyCommand(const std::vector<std::string>& words, const std::function<bool()>& cancelled);

// The key of an entry kept by a command or the credential store. Failures read
// "could not get the API key of key entry NAME: CAUSE" (a configuration
// error); a key a request header cannot carry is refused as one from the file
// is. The cancel check ends a key command that runs.
Result<std::string> fetchApiKey(const KeyConfig& key, const std::function<bool()>& cancelled);

// Keeps a new key of the entry in the credential store; failures read as
// fetchApiKey's. Removes it again (a key not there is no error): "could not
// delete the API key of key entry NAME: CAUSE".
Err storeApiKey(const std::string& entryName, const std::string& key);
// Fails as storeApiKey would when the store cannot take a key now.
Err checkKeyStore(const std::string& entryName);
Err forgetApiKey(const std::string& entryName);

// The failure of a store or a command for an entry, in the form above.
Error keyFetchError(const std::string& entryName, const Error& cause);

// "the API key of key entry NAME holds a character that is not allowed".
Error keyCharacterError(const std::string& entryName);

// The words of a -key-command value, split as a shell splits them (blanks
// between words, single and double quotes, backslashes) with no expansion of
// any kind. An unterminated quote or no word at all is an error.
Result<std::vector<std::string>> splitCommandWords(std::string_view text);

}  // namespace zarn
