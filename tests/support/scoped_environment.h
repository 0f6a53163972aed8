// Environment variables a test sets or clears, put back as they were when the
// test's scope ends. Values are UTF-8 on every system.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>

#include "platform/environment.h"
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/utf16.h"
#endif

namespace zarn {

class ScopedEnvironment {
public:
    // The named variables are cleared for the test.
    explicit ScopedEnvironment(std::initializer_list<const char*> cleared = {}) {
        for (const char* name : cleared) unset(name);
    }
    // A variable that was empty comes back unset, which the program reads alike.
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) write(name, value.empty() ? std::nullopt : std::optional(value));
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value) {
        save(name);
        write(name, value);
    }
    void unset(const std::string& name) {
        save(name);
        write(name, std::nullopt);
    }

private:
    void save(const std::string& name) { saved_.try_emplace(name, environmentVariable(name.c_str())); }

    // No value removes the variable. Windows: the program reads the system's
    // (wide) environment block, which is what this writes.
    static void write(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
        SetEnvironmentVariableW(toUtf16(name).c_str(), value ? toUtf16(*value).c_str() : nullptr);
#else
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
#endif
    }

    std::map<std::string, std::string> saved_;
};

}  // namespace zarn
