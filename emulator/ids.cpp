/*
 * Checks resource names and produces random identifiers, secrets, digests, base64 text and
 * protocol timestamps. UUIDs and random text draw their bytes from one OpenSSL helper, which ends
 * the process when the generator fails. The hex digest is built on the raw one, and the base64
 * functions wrap a shared encoder and OpenSSL's block decoder, translating between the standard
 * and the URL-safe alphabet. Nothing is remembered between calls.
 */
#include "ids.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/text.h"

namespace zarn::emu {

bool isResourceId(std::string_view name) {
    // The empty name must go first: front() and back() below are undefined on it.
    if (name.empty() || name.size() > 63) return false;
    auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!(name.front() >= 'a' && name.front() <= 'z')) return false;
    if (!lowerOrDigit(name.back())) return false;
    for (char c : name) {
        if (!lowerOrDigit(c) && c != '-') return false;
    }
    return true;
}

namespace {

void randomBytes(unsigned char* out, size_t n) {
    if (RAND_bytes(out, static_cast<int>(n)) != 1) {
        // Without a working generator no secret can be issued safely.
        std::fputs("zarn-emulator: the system's random generator failed\n", stderr);
        std::abort();
    }
}

}  // namespace

std::string newUuid() {
    std::array<unsigned char, 16> b{};
    randomBytes(b.data(), b.size());
    // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 the variant,
    // binary 10: 0xff turns into 0x4f and 0xbf.
    b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 15];
    }
    return out;
}

// The alphabet must hold 1 to 256 characters. With 36 of them the limit is 252, so bytes 252 to
// 255 are dropped and each character stands for exactly 7 byte values.
std::string randomText(size_t n, std::string_view alphabet) {
    std::string out;
    out.reserve(n);
    // Rejection sampling keeps every character equally likely.
    const unsigned limit = 256 - (256 % alphabet.size());
    while (out.size() < n) {
        unsigned char buf[64];
        randomBytes(buf, sizeof buf);
        for (unsigned char c : buf) {
            if (c < limit && out.size() < n) out += alphabet[c % alphabet.size()];
        }
    }
    return out;
}

std::string sha256Raw(std::string_view data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string sha256Hex(std::string_view data) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    // As unsigned char, a byte from 0x80 up shifts to 8 to 15; a negative one would index before
    // the table.
    for (unsigned char c : sha256Raw(data)) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

std::string base64Encode(std::string_view data, bool urlSafe, bool padded) {
    std::string out = zarn::base64Encode(data);
    if (!padded) {
        while (!out.empty() && out.back() == '=') out.pop_back();
    }
    if (urlSafe) {
        for (char& c : out) {
            if (c == '+') c = '-';
            if (c == '/') c = '_';
        }
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    std::string s(text);
    for (char& c : s) {
        if (c == '-') c = '+';
        if (c == '_') c = '/';
    }
    size_t padding = 0;
    while (!s.empty() && s.back() == '=') {
        s.pop_back();
        ++padding;
    }
    // A single character left over carries 6 bits, too few for a byte.
    if (padding > 2 || s.size() % 4 == 1) return std::nullopt;
    size_t missing = (4 - s.size() % 4) % 4;
    s.append(missing, '=');
    for (char c : s) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '/' || c == '=';
        if (!ok) return std::nullopt;
    }
    std::string out(s.size() / 4 * 3 + 1, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
    if (n < 0) return std::nullopt;
    // The decoder counts padding as zero bytes: "QQ" is decoded as "QQ==" to 3 bytes, and the 2
    // missing are cut to leave "A".
    out.resize(static_cast<size_t>(n) - missing);
    return out;
}

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

google::protobuf::Timestamp timestampFromMs(int64_t ms) {
    google::protobuf::Timestamp t;
    t.set_seconds(ms / 1000);
    t.set_nanos(static_cast<int32_t>((ms % 1000) * 1000000));
    return t;
}

}  // namespace zarn::emu
