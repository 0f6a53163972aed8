/*
 * Checks SSH public keys, fingerprints them and converts their bytes to and from text. Text goes
 * line by line through forEachAuthorizedKey, where parseKeyFields splits a line, decodes its
 * base64 and hands the bytes to checkPublicKeyBlob; that leads a WireReader through the type name
 * and the fields the type calls for. A key is accepted only when its fields read well, no byte is
 * left over, and the type word on the line equals the type inside the bytes. No state is kept
 * between calls, and malformed input comes back as an empty optional, false or an Error.
 */
#include "platform/ssh_key.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <memory>

#include "platform/ssh_wire.h"

namespace zarn {
namespace {

using ssh::WireReader;

constexpr std::string_view kBlanks = " \t";
constexpr std::size_t kEd25519KeySize = 32;

std::string_view trim(std::string_view text) {
    auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// An SSH mpint that must be a positive number (leading zero bytes allowed).
bool readPositiveMpint(WireReader& reader) {
    auto bytes = reader.readString();
    // An mpint of length zero encodes 0, which is not positive; the test also keeps front() off an
    // empty view.
    if (!bytes || bytes->empty()) return false;
    // The number is in two's complement, so the top bit of the first byte is the sign: 80 is
    // refused, while 00 80 is 128 and passes.
    if (static_cast<unsigned char>(bytes->front()) & 0x80) return false;  // negative
    return bytes->find_first_not_of('\0') != std::string_view::npos;
}

int curveNid(std::string_view curve) {
    if (curve == "nistp256") return NID_X9_62_prime256v1;
    if (curve == "nistp384") return NID_secp384r1;
    if (curve == "nistp521") return NID_secp521r1;
    return NID_undef;
}

// The point must decode on the named curve and not be the point at infinity.
bool isPointOnCurve(std::string_view curve, std::string_view point) {
    int nid = curveNid(curve);
    if (nid == NID_undef || point.empty()) return false;
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(nid),
                                                               &EC_GROUP_free);
    if (!group) return false;
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> decoded(EC_POINT_new(group.get()),
                                                                 &EC_POINT_free);
    if (!decoded) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(point.data());
    // Decoding fails for coordinates that do not satisfy the curve's equation, so success also
    // means that the point lies on the curve.
    if (EC_POINT_oct2point(group.get(), decoded.get(), bytes, point.size(), nullptr) != 1) {
        return false;
    }
    // The single byte 00 decodes without error as the point at infinity, so it has to be ruled out
    // separately.
    return EC_POINT_is_at_infinity(group.get(), decoded.get()) == 0;
}

// The curve name inside the body must repeat the one the algorithm name implies: an
// ecdsa-sha2-nistp256 key that names nistp384 is refused before its point is decoded.
bool readEcdsaBody(WireReader& reader, std::string_view expectedCurve) {
    auto curve = reader.readString();
    auto point = reader.readString();
    return curve && point && *curve == expectedCurve && isPointOnCurve(*curve, *point);
}

bool readEd25519Body(WireReader& reader) {
    auto key = reader.readString();
    return key && key->size() == kEd25519KeySize;
}

// Reads what follows the algorithm name; false when the type is unknown or the body malformed.
bool readKeyBody(std::string_view type, WireReader& reader) {
    if (type == "ssh-rsa") return readPositiveMpint(reader) && readPositiveMpint(reader);
    if (type == "ssh-dss") {
        // The four numbers are p, q, g and y.
        for (int i = 0; i < 4; ++i) {
            if (!readPositiveMpint(reader)) return false;
        }
        return true;
    }
    if (type == "ecdsa-sha2-nistp256") return readEcdsaBody(reader, "nistp256");
    if (type == "ecdsa-sha2-nistp384") return readEcdsaBody(reader, "nistp384");
    if (type == "ecdsa-sha2-nistp521") return readEcdsaBody(reader, "nistp521");
    if (type == "sk-ecdsa-sha2-nistp256@openssh.com") {
        // The sk- types carry one more string after the key, the application; it must be readable,
        // but its content is not judged.
        return readEcdsaBody(reader, "nistp256") && reader.readString().has_value();
    }
    if (type == "ssh-ed25519") return readEd25519Body(reader);
    if (type == "sk-ssh-ed25519@openssh.com") {
        return readEd25519Body(reader) && reader.readString().has_value();
    }
    return false;
}

// "type base64 [comment]" with the type word matching the type inside the key bytes.
std::optional<PublicKey> parseKeyFields(std::string_view line) {
    auto typeEnd = line.find_first_of(kBlanks);
    if (typeEnd == std::string_view::npos) return std::nullopt;
    std::string_view typeWord = line.substr(0, typeEnd);
    // Trimming takes off the whole run of blanks, so several spaces or tabs may separate the
    // fields.
    std::string_view rest = trim(line.substr(typeEnd));
    auto blobEnd = rest.find_first_of(kBlanks);
    std::string_view encoded = rest.substr(0, blobEnd);
    std::string_view comment =
        blobEnd == std::string_view::npos ? std::string_view{} : trim(rest.substr(blobEnd));

    auto blob = base64Decode(encoded);
    if (!blob) return std::nullopt;
    auto type = checkPublicKeyBlob(*blob);
    // A key labelled with another type than its bytes carry is refused, even when the bytes
    // themselves are valid.
    if (!type.ok() || *type != typeWord) return std::nullopt;
    return PublicKey{std::move(*type), std::move(*blob), std::string(comment)};
}

// What follows a leading options field (commas, quoted values that may hold
// blanks and escaped quotes), or nothing when the line ends inside it.
std::optional<std::string_view> skipOptions(std::string_view line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // Inside quotes a backslash takes the next character with it: in command="say \"hi\" now"
        // the inner quotes do not end the value, so its blanks do not end the options.
        if (quoted && c == '\\' && i + 1 < line.size()) {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            return trim(line.substr(i));
        }
    }
    return std::nullopt;
}

}  // namespace

Result<std::string> checkPublicKeyBlob(std::string_view blob) {
    WireReader reader(blob);
    auto type = reader.readString();
    if (!type) return Error("ssh: short read of the key type");
    if (!readKeyBody(*type, reader)) {
        return Error("ssh: malformed key or unsupported key type");
    }
    // Extra bytes would give the same key a second encoding, and so a second fingerprint.
    if (!reader.atEnd()) return Error("ssh: trailing bytes after the key");
    // The type is a view into blob; the copy lets the result outlive it.
    return std::string(*type);
}

std::string blobTypeName(std::string_view blob) {
    WireReader reader(blob);
    auto type = reader.readString();
    return type ? std::string(*type) : std::string();
}

namespace {

// Calls found(key) for every line of authorized-keys text that holds a valid
// key, in order, until it answers false.
template <class Found>
void forEachAuthorizedKey(std::string_view text, Found found) {
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        // Move on before any continue below can be reached. A last line without a newline leaves
        // text empty, which ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // trim knows only spaces and tabs, so the CR of a CRLF line end is cut here, and blanks
        // that stood before it are trimmed after that.
        if (!line.empty() && line.back() == '\r') line = trim(line.substr(0, line.size() - 1));
        if (line.empty() || line.front() == '#') continue;

        // The first field counts as options only once the plain form has failed. For a line
        // "no-pty ssh-ed25519 <base64>" the first try takes "ssh-ed25519" for the base64 and
        // fails, as its 11 characters are not a multiple of four; the second try starts at the
        // type.
        auto key = parseKeyFields(line);
        if (!key) {
            if (auto afterOptions = skipOptions(line)) key = parseKeyFields(*afterOptions);
        }
        if (key && !found(std::move(*key))) return;
    }
}

}  // namespace

Result<PublicKey> parseAuthorizedKey(std::string_view text) {
    std::optional<PublicKey> first;
    forEachAuthorizedKey(text, [&first](PublicKey key) {
        first = std::move(key);
        // Answering false stops the walk, so lines after the first valid key are not parsed.
        return false;
    });
    if (!first) return Error("ssh: no key found");
    return std::move(*first);
}

std::size_t countAuthorizedKeys(std::string_view text) {
    std::size_t count = 0;
    forEachAuthorizedKey(text, [&count](const PublicKey&) {
        ++count;
        return true;
    });
    return count;
}

std::string fingerprintSha256(std::string_view blob) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(blob.data(), blob.size(), digest, &size, EVP_sha256(), nullptr);
    // The 32 digest bytes give 44 characters, the last of them "="; the loop below leaves 43.
    std::string encoded = base64Encode({reinterpret_cast<const char*>(digest), size});
    while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
    return "SHA256:" + encoded;
}

std::string authorizedKeyLine(std::string_view type, std::string_view blob) {
    return std::string(type) + " " + base64Encode(blob);
}

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    // Valid base64 ends in two "=" at most; a third one falls into the range checked below and is
    // refused there.
    std::size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
    // EVP_DecodeBlock tolerates white space around the text, so the strict alphabet has to be
    // enforced before it is called.
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        char c = text[i];
        bool inAlphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (!inAlphabet) return std::nullopt;
    }
    std::string decoded(text.size() / 4 * 3, '\0');
    int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (written < 0) return std::nullopt;
    // EVP_DecodeBlock counts three bytes for each group of four characters, padding included: for
    // "QQ==" it answers 3, and taking off the padding of 2 leaves the one byte "A".
    decoded.resize(static_cast<std::size_t>(written) - padding);
    return decoded;
}

}  // namespace zarn
