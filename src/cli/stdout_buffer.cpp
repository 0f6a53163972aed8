/*
 * Collects output in a 16 KiB put area and passes it to a file descriptor with write(). Texts that
 * fit are copied in by xsputn; a larger one goes out directly after a drain, which keeps the bytes
 * in order. The first failure stays in errno_, after which writeAll sends nothing and overflow,
 * xsputn and sync report failure.
 */
#include "cli/stdout_buffer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace zarn {
namespace {

// Large enough that a typical answer leaves in one write; larger texts (a
// whole listing) bypass it.
constexpr std::size_t kCapacity = 16 * 1024;

}  // namespace

FdOutputBuffer::FdOutputBuffer(int fd, void (*onBrokenPipe)())
    : fd_(fd), onBrokenPipe_(onBrokenPipe), buffer_(new char[kCapacity]) {
    setp(buffer_.get(), buffer_.get() + kCapacity);
}

FdOutputBuffer::~FdOutputBuffer() { drain(); }

bool FdOutputBuffer::writeAll(const char* data, std::size_t size) {
    while (size > 0 && errno_ == 0) {
        const ssize_t written = ::write(fd_, data, size);
        // A short write advances and loops for the rest; an EINTR leaves data and size alone and
        // tries again.
        if (written >= 0) {
            data += written;
            size -= static_cast<std::size_t>(written);
        } else if (errno != EINTR) {
            errno_ = errno;
            if (errno_ == EPIPE && onBrokenPipe_) onBrokenPipe_();
        }
    }
    return errno_ == 0;
}

bool FdOutputBuffer::drain() {
    const bool ok = writeAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    // The area is emptied even when the write failed, so the pending bytes are dropped and not
    // sent twice.
    setp(buffer_.get(), buffer_.get() + kCapacity);
    return ok;
}

FdOutputBuffer::int_type FdOutputBuffer::overflow(int_type ch) {
    if (!drain()) return traits_type::eof();
    // Called with eof this is a plain flush, and not_eof reports success without storing a
    // character.
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
    return ch;
}

std::streamsize FdOutputBuffer::xsputn(const char* data, std::streamsize size) {
    if (errno_ != 0) return 0;
    const auto count = static_cast<std::size_t>(size);
    if (count <= static_cast<std::size_t>(epptr() - pptr())) {
        std::memcpy(pptr(), data, count);
        pbump(static_cast<int>(count));
        return size;
    }
    // A large text goes out directly, without a copy into the buffer.
    if (!drain() || !writeAll(data, count)) return 0;
    return size;
}

int FdOutputBuffer::sync() { return drain() ? 0 : -1; }

std::string writeErrorText(int error) {
    return "write error: " + systemError(error);
}

}  // namespace zarn
