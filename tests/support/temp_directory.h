// A directory of its own for one test under the system's temporary folder,
// removed with everything in it when the test's scope ends.
#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace zarn::test {

class TempDirectory {
public:
    explicit TempDirectory(const std::string& prefix) {
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::filesystem::path candidate = base / (prefix + "-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate)) {
                path_ = utf8(candidate);
                return;
            }
        }
        throw std::runtime_error("no free name for a temporary directory under " + utf8(base));
    }

    // Rights a test took away are given back first, so that everything goes.
    ~TempDirectory() {
        std::error_code ec;
        for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ec)) {
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ec);
        std::filesystem::remove_all(path_, ec);
    }

    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& relative) const { return path_ + "/" + relative; }

    // The program keeps paths in UTF-8 on every system; the library's paths
    // are read and made as such.
    static std::filesystem::path fromUtf8(const std::string& text) {
        return std::filesystem::path(std::u8string(text.begin(), text.end()));
    }
    static std::string utf8(const std::filesystem::path& path) {
        std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    }

private:
    std::string path_;
};

}  // namespace zarn::test
