#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/console.h"

namespace zarn {

std::vector<std::string> commandLineWords(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

void reserveStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        // open returns the lowest free descriptor, which is this one.
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ::open("/dev/null", O_RDONLY);
    }
}

void ignoreBrokenPipeSignal() { std::signal(SIGPIPE, SIG_IGN); }

void prepareConsole() {}

}  // namespace zarn
