/*
 * Creates a uniquely named directory, fills it with files on request and deletes it in the
 * destructor. Relative names are resolved against path_ by file(), which the read, write and query
 * helpers share. A configuration is built as YAML text from a TestContext and goes through
 * writeFile, so that missing directories and the final mode are handled in one place.
 */
#include "support/temp_home.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace zarn::test {

namespace {

std::string tempRoot() {
    // An empty TMPDIR counts as unset; taken literally it would put the home directly under the
    // root directory.
    const char* dir = std::getenv("TMPDIR");
    return (dir != nullptr && *dir != '\0') ? dir : "/tmp";
}

// Tests may leave directories without write or search permission; give them
// back to the owner so the removal can go through.
void makeRemovable(const fs::path& root) {
    std::error_code ignored;
    // The root comes first because the iterator cannot list a directory its owner may not read or
    // search. Below it, each directory likewise gets its rights back before the iterator steps
    // into it.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(root, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Changing permissions through a symbolic link would alter its target, which may lie
        // outside the home.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
}

// A YAML double-quoted scalar, so any text reads back unchanged.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // The text a"b\c becomes "a\"b\\c".
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

TempHome::TempHome() {
    std::string pattern = tempRoot() + "/zarn-home-XXXXXX";
    // mkdtemp replaces the X's in the string's own buffer, so pattern holds the real path
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("temp home: mkdtemp: " + std::string(std::strerror(errno)));
    }
    path_ = pattern;
}

TempHome::~TempHome() {
    // Errors are dropped here, since an exception leaving a destructor would end the test process.
    std::error_code ignored;
    makeRemovable(path_);
    fs::remove_all(path_, ignored);
}

std::string TempHome::file(const std::string& relative) const { return path_ + "/" + relative; }

void TempHome::writeFile(const std::string& relative, const std::string& content, mode_t mode) const {
    fs::path target = file(relative);
    fs::create_directories(target.parent_path());
    {
        std::ofstream stream(target, std::ios::binary | std::ios::trunc);
        stream << content;
        // The flush brings out errors that buffering would hide, such as a full disk.
        if (!stream.flush()) throw std::runtime_error("temp home: cannot write " + target.string());
    }
    // Set after writing: the mode may forbid writing, and umask must not narrow it.
    if (chmod(target.c_str(), mode) != 0) {
        throw std::runtime_error("temp home: chmod " + target.string());
    }
}

std::optional<std::string> TempHome::readFile(const std::string& relative) const {
    std::ifstream stream(file(relative), std::ios::binary);
    if (!stream) return std::nullopt;
    std::ostringstream content;
    content << stream.rdbuf();
    // An existing but empty file gives an empty string, which callers can tell from nullopt.
    return content.str();
}

std::optional<mode_t> TempHome::fileMode(const std::string& relative) const {
    struct stat info;
    if (stat(file(relative).c_str(), &info) != 0) return std::nullopt;
    // The mask strips the file type and keeps the set-id and sticky bits: 0100600 for a regular
    // file becomes 0600.
    return info.st_mode & 07777;
}

bool TempHome::exists(const std::string& relative) const {
    std::error_code ignored;
    return fs::exists(file(relative), ignored);
}

std::string TempHome::configPath() const { return file(".config/zarn/zarn.yml"); }

void TempHome::writeConfig(const TestContext& context) const {
    // Registered before the key reaches the disk, so it is known by the time a command reads this
    // configuration.
    registerSecret(context.apiKey);
    std::ostringstream yaml;
    yaml << "keys:\n"
         << "    - key: " << quoted(context.apiKey) << "\n";
    if (context.disableTls) yaml << "      disable-tls: true\n";
    // The key's name appears again in the context's key field below; the two must match for the
    // context to find its key.
    yaml << "      name: " << quoted(context.keyName) << "\n";
    if (!context.remoteAddr.empty()) yaml << "      remote-addr: " << quoted(context.remoteAddr) << "\n";
    yaml << "configVersion: v0\n"
         << "contexts:\n"
         << "    - name: " << quoted(context.contextName) << "\n"
         << "      key: " << quoted(context.keyName) << "\n";
    // Empty fields are left out altogether, so a test can tell a missing setting from one that is
    // set.
    auto optional = [&](const char* key, const std::string& value) {
        if (!value.empty()) yaml << "      " << key << ": " << quoted(value) << "\n";
    };
    optional("billing-account", context.billingAccount);
    optional("data-center", context.dataCenter);
    optional("project", context.project);
    optional("region", context.region);
    yaml << "current-context: " << quoted(context.contextName) << "\n";
    if (!context.outputFormat.empty()) yaml << "output:\n    format: " << quoted(context.outputFormat) << "\n";
    writeFile(".config/zarn/zarn.yml", yaml.str(), 0600);
}

void TempHome::writeConfigFor(int port) const {
    TestContext context;
    context.remoteAddr = "127.0.0.1:" + std::to_string(port);
    writeConfig(context);
}

Command TempHome::zarnctl(std::vector<std::string> args) const {
    // The command refers to this directory by path, so the TempHome must outlive the run.
    return Command(ZARNCTL_BIN, std::move(args)).home(path_).scanForSecrets();
}

}  // namespace zarn::test
