/*
 * Tests the parsing, checking, encoding and fingerprinting of SSH public keys, with ssh-keygen as
 * the independent reference. Valid input comes from keys generated once and shared by the tests;
 * their type and base64 words are taken apart with small helpers. Bad input is made by cutting,
 * patching or recombining the bytes of those keys, so that each case differs from a valid key in a
 * known way. Security-key blobs are put together from real key parts in the same manner.
 */
#include "platform/ssh_key.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/ssh_wire.h"
#include "support.h"
#include "support/temp_directory.h"

namespace zarn {
namespace {

using testing::generatedKeys;

// Splits at runs of whitespace, so the line end of a .pub file leaves no empty word behind.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// The reference points into the static list of generatedKeys and stays valid through the tests. An
// unknown name throws, which fails the calling test.
const testing::GeneratedKey& keyNamed(const std::string& name) {
    for (const auto& key : generatedKeys()) {
        if (key.name == name) return key;
    }
    throw std::runtime_error("no generated key " + name);
}

// The second word of a public key line is the base64 of the key's wire bytes.
std::string blobOf(const std::string& name) {
    return *base64Decode(words(keyNamed(name).publicText).at(1));
}

std::string wireString(std::string_view value) {
    std::string out;
    ssh::appendString(out, value);
    return out;
}

TEST(SshKey, KeysOfEveryGeneratedTypeParseWithSshKeygensFingerprint) {
    ASSERT_GE(generatedKeys().size(), 5u);  // rsa, three ecdsa curves, ed25519 (and dsa where made)
    for (const auto& key : generatedKeys()) {
        SCOPED_TRACE(key.name);
        auto parsed = parseAuthorizedKey(key.publicText);
        ASSERT_TRUE(parsed.ok()) << parsed.error().text();
        auto fields = words(key.publicText);
        EXPECT_EQ(parsed->type, fields[0]);
        EXPECT_EQ(parsed->comment, "test " + key.name);
        // The rebuilt line has two words, since the comment is not part of what authorizedKeyLine
        // receives.
        EXPECT_EQ(authorizedKeyLine(parsed->type, parsed->blob), fields[0] + " " + fields[1]);
        EXPECT_EQ(fingerprintSha256(parsed->blob), key.fingerprint);
        // The type is also stored inside the blob, as its first string, and has to match the word
        // before the base64.
        EXPECT_EQ(blobTypeName(parsed->blob), fields[0]);
    }
}

TEST(SshKey, AuthorizedKeysLineForms) {
    const auto fields = words(keyNamed("ed25519").publicText);
    const std::string type = fields[0], encoded = fields[1];
    const std::string line = type + " " + encoded;
    struct Case {
        const char* name;
        std::string text;
        std::string comment;
    };
    // Each text holds the same valid key, so the cases differ just in what surrounds it. Inside
    // quoted options neither a blank nor an escaped quote ends the field. In the last two cases
    // the parser must pass over a bad line and go on to the next.
    const Case cases[] = {
        {"no comment", line, ""},
        {"comment and blank lines before", "# my keys\n\n   \n" + line + " laptop\n", "laptop"},
        {"comment of several words", line + " ann at home ", "ann at home"},
        {"tabs", type + "\t" + encoded + "\tlaptop", "laptop"},
        {"windows line ends", "# x\r\n" + line + " laptop\r\n", "laptop"},
        {"leading blanks", "  \t" + line + " laptop", "laptop"},
        {"options", "no-pty,from=\"10.0.0.1\" " + line + " laptop", "laptop"},
        {"quoted options with blanks and escaped quotes",
         "command=\"echo \\\"a b\\\" c\",no-agent-forwarding " + line + " laptop", "laptop"},
        {"an invalid line before a valid one", type + " AAAA!!!! bad\n" + line + " second", "second"},
        {"a key whose type word lies before a valid one",
         "ssh-rsa " + encoded + " liar\n" + line + " honest", "honest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parseAuthorizedKey(c.text);
        ASSERT_TRUE(parsed.ok()) << parsed.error().text();
        EXPECT_EQ(parsed->type, type);
        EXPECT_EQ(parsed->blob, *base64Decode(encoded));
        EXPECT_EQ(parsed->comment, c.comment);
    }
}

TEST(SshKey, TextWithoutAValidKeyIsRefused) {
    const auto fields = words(keyNamed("ed25519").publicText);
    // An ed25519 blob has 51 bytes, which is 68 base64 characters without padding. Dropping four
    // leaves 64 that still decode cleanly, to 48 bytes, so the refusal must come from the key
    // check and not from the decoder.
    const std::string cases[] = {
        "",
        "\n\n",
        "# only a comment\n",
        fields[0],
        fields[0] + " " + fields[1].substr(0, fields[1].size() - 4),  // truncated base64
        fields[1],                                                     // no type word
        "ssh-rsa " + fields[1],                                        // type word of another kind
        "no-pty \"unterminated " + fields[0] + " " + fields[1],
    };
    for (const auto& text : cases) {
        auto parsed = parseAuthorizedKey(text);
        ASSERT_FALSE(parsed.ok()) << text;
        EXPECT_EQ(parsed.error().text(), "ssh: no key found");
    }
}

// Security-key types cannot be made here without hardware: build their bytes
// from the parts of real keys and let ssh-keygen fingerprint the result.
TEST(SshKey, SecurityKeyTypesBuiltByHand) {
    const std::string ecdsaBlob = blobOf("ecdsa-256");
    const std::string edBlob = blobOf("ed25519");
    ssh::WireReader ecdsa(ecdsaBlob);
    // Skips the type and curve names; the third string is the curve point.
    ecdsa.readString();
    ecdsa.readString();
    const std::string point(*ecdsa.readString());
    ssh::WireReader ed25519(edBlob);
    ed25519.readString();
    const std::string edKey(*ed25519.readString());

    struct Case {
        std::string type, blob;
    };
    // Both layouts end in an application string, here "ssh:". The ECDSA form also names its curve
    // before the point.
    const Case cases[] = {
        {"sk-ecdsa-sha2-nistp256@openssh.com",
         wireString("sk-ecdsa-sha2-nistp256@openssh.com") + wireString("nistp256") +
             wireString(point) + wireString("ssh:")},
        {"sk-ssh-ed25519@openssh.com",
         wireString("sk-ssh-ed25519@openssh.com") + wireString(edKey) + wireString("ssh:")},
    };
    test::TempDirectory dir("zarn-platform");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const std::string line = authorizedKeyLine(c.type, c.blob) + " token";
        auto parsed = parseAuthorizedKey(line);
        ASSERT_TRUE(parsed.ok()) << parsed.error().text();
        EXPECT_EQ(parsed->type, c.type);
        EXPECT_EQ(parsed->comment, "token");

        const std::string path = dir.path() + "/sk.pub";
        // The temporary stream is closed at the end of this statement, so the line is on disk
        // before ssh-keygen reads it. The second case overwrites the first.
        std::ofstream(path) << line << "\n";
        auto listing = testing::runCommand("ssh-keygen -l -E sha256 -f " + testing::shellQuote(path));
        ASSERT_EQ(listing.status, 0);
        // ssh-keygen prints the bit count first and the fingerprint as the second word.
        EXPECT_EQ(words(listing.output).at(1), fingerprintSha256(c.blob));
    }
}

TEST(SshKey, MalformedKeyBytesAreRefused) {
    const std::string ed = blobOf("ed25519");
    const std::string rsa = blobOf("rsa");
    std::string ecdsaOffCurve = blobOf("ecdsa-256");
    // The last byte belongs to the point's y coordinate. Flipping one bit keeps the lengths right
    // but moves the point off the curve.
    ecdsaOffCurve.back() ^= 0x01;
    std::string rsaNegative = rsa;
    // e is short; the modulus length field follows it and then its first byte.
    {
        ssh::WireReader reader(rsa);
        reader.readString();
        auto e = reader.readString();
        // Sums the type length and "ssh-rsa", the length and bytes of e, and the modulus length.
        // With a 3-byte e that is 4 + 7 + 4 + 3 + 4 = 22.
        std::size_t modulusStart = 4 + 7 + 4 + e->size() + 4;
        // SSH integers are signed, so a first byte with its top bit set makes the modulus
        // negative.
        rsaNegative[modulusStart] = static_cast<char>(0x80);
    }
    // Cuts off the type string, a 4-byte length and 7 letters, so that another name can be put in
    // front.
    const std::string rsaBody = std::string(rsa.substr(4 + 7));
    const std::string ecdsaBody = blobOf("ecdsa-256").substr(4 + 19);  // after "ecdsa-sha2-nistp256"
    ssh::WireReader ed25519(ed);
    ed25519.readString();
    const std::string edKey(*ed25519.readString());

    struct Case {
        const char* name;
        std::string blob;
    };
    // The last case announces 0x20, or 32, bytes while 11 follow. Its size of 15 is given because
    // the literal starts with zero bytes.
    const Case cases[] = {
        {"empty", ""},
        {"ed25519 cut short", ed.substr(0, ed.size() - 1)},
        {"ed25519 with a trailing byte", ed + '\0'},
        {"ed25519 key of 31 bytes", wireString("ssh-ed25519") + wireString(edKey.substr(1))},
        {"ed25519 name over an rsa body", wireString("ssh-ed25519") + rsaBody},
        {"rsa name over an ed25519 key", wireString("ssh-rsa") + wireString(edKey)},
        {"rsa with a negative modulus", rsaNegative},
        {"rsa cut short", rsa.substr(0, rsa.size() - 1)},
        {"ecdsa point off the curve", ecdsaOffCurve},
        {"ecdsa naming another curve inside",
         wireString("ecdsa-sha2-nistp384") + ecdsaBody},
        {"sk-ed25519 without application",
         wireString("sk-ssh-ed25519@openssh.com") + wireString(edKey)},
        {"unknown type", wireString("ssh-foo") + wireString(edKey)},
        {"length beyond the end", std::string("\0\0\0\x20ssh-ed25519", 15)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(checkPublicKeyBlob(c.blob).ok()) << c.name;
    }
    // For each real type the exact blob passes, while one byte less or one more fails, so a check
    // that ignores leftovers would show here.
    for (const auto& key : generatedKeys()) {
        std::string blob = blobOf(key.name);
        EXPECT_TRUE(checkPublicKeyBlob(blob).ok()) << key.name;
        EXPECT_FALSE(checkPublicKeyBlob(blob.substr(0, blob.size() - 1)).ok()) << key.name;
        EXPECT_FALSE(checkPublicKeyBlob(blob + '\0').ok()) << key.name;
    }
}

TEST(SshKey, Base64IsStrictOnInput) {
    EXPECT_EQ(base64Encode("ab"), "YWI=");
    EXPECT_EQ(*base64Decode("YWI="), "ab");
    EXPECT_EQ(*base64Decode("YWJj"), "abc");
    // Covers missing padding, padding in the wrong place, a blank inside, and text after the
    // padding. Empty input also counts as invalid, not as zero bytes.
    for (const char* bad : {"", "YWI", "YW=I", "Y===", "YW I=", "YWI=YWI="}) {
        EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace zarn
