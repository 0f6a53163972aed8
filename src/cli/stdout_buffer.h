// Standard output as the program writes it: a buffer over the file descriptor
// that keeps the cause of a failed write, so the entry point can report it
// instead of ending with status 0 after output that never arrived.
#pragma once

#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>

namespace zarn {

// The exit status of a run whose reader went away, as a shell reports a
// process ended by SIGPIPE (128 + 13).
inline constexpr int kBrokenPipeStatus = 141;

class FdOutputBuffer : public std::streambuf {
public:
    // onBrokenPipe runs when a write finds the reading end closed (EPIPE);
    // it is expected not to return (the process ends, as SIGPIPE would end it).
    FdOutputBuffer(int fd, void (*onBrokenPipe)());
    ~FdOutputBuffer() override;

    FdOutputBuffer(const FdOutputBuffer&) = delete;
    FdOutputBuffer& operator=(const FdOutputBuffer&) = delete;

    // The errno of the first failed write, or 0. Once a write failed, the
    // rest of the output is dropped and the stream reports failure.
    int writeErrno() const { return errno_; }

protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* data, std::streamsize size) override;
    int sync() override;

private:
    bool drain();
    bool writeAll(const char* data, std::size_t size);

    int fd_;
    void (*onBrokenPipe_)();
    int errno_ = 0;
    std::unique_ptr<char[]> buffer_;  // left uninitialised: untouched pages cost nothing
};

// "write error: <cause>" for a failed write.
std::string writeErrorText(int error);

}  // namespace zarn
