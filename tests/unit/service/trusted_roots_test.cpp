// The chain check against roots read on demand: bundles holding hostile
// entries beside the real root, hashed and plain directories, and the host
// part of remote addresses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/home.h"
#include "service/address.h"
#include "service/tls_verifier.h"
#include "service/trusted_roots.h"
#include "support/scoped_environment.h"
#include "support/temp_directory.h"
#include "support/test_ca.h"

namespace zarn {
namespace {

class TempDir : public test::TempDirectory {
public:
    TempDir() : TempDirectory("roots") {}
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(fromUtf8(file(name)), std::ios::binary) << text;
        return file(name);
    }
};

std::string pem(const std::string& body) {
    return "-----BEGIN CERTIFICATE-----\n" + body + "\n-----END CERTIFICATE-----\n";
}

// The base64 of DER bytes given as text.
std::string base64(const std::string& der) {
    std::string out(4 * ((der.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(der.data()), static_cast<int>(der.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

TEST(TrustedRoots, HostileBundleEntriesAreSkipped) {
    TempDir dir;
    test::TestCa ca(dir.path() + "/ca");
    auto leaf = ca.issueLocalhost();
    const std::string caDer = pemCertificates(ca.certPem()).at(0);

    const std::pair<std::string, std::string> hostile[] = {
        {"no end line", "-----BEGIN CERTIFICATE-----\nMIIB\n"},
        {"not base64", pem("!!!! not base64 ????")},
        {"random bytes", pem(base64("\x01\x02\x03 random bytes that are no certificate"))},
        {"a length far past the end", pem(base64(std::string("\x30\x84\xff\xff\xff\xff\x30\x00", 8)))},
        {"a length of more than four bytes", pem(base64(std::string("\x30\x89\x01\x02\x03\x04\x05\x06\x07\x08\x09", 11)))},
        {"the root cut in half", pem(base64(caDer.substr(0, caDer.size() / 2)))},
        {"the root with its signature cut off", pem(base64(caDer.substr(0, caDer.size() - 8)))},
        {"an empty block", pem("")},
        {"a private key", "-----BEGIN PRIVATE KEY-----\nMIGHAgEA\n-----END PRIVATE KEY-----\n"},
    };
    std::string allHostile;
    for (const auto& [name, text] : hostile) {
        SCOPED_TRACE(name);
        allHostile += text;
        std::string alone = dir.write("alone.pem", text);
        EXPECT_EQ(checkServerChain(leaf.pem.certPem, {TrustedRoots::Kind::Bundle, alone}, "localhost"),
                  "certificate signed by unknown authority");
        std::string beside = dir.write("beside.pem", text + ca.certPem());
        EXPECT_EQ(checkServerChain(leaf.pem.certPem, {TrustedRoots::Kind::Bundle, beside}, "localhost"), std::nullopt);
    }
    std::string all = dir.write("all.pem", allHostile + ca.certPem() + allHostile);
    EXPECT_EQ(checkServerChain(leaf.pem.certPem, {TrustedRoots::Kind::Bundle, all}, "localhost"), std::nullopt);
}

// A root found by its subject's canonical form when its encoding differs from
// the issuer name of the certificate it signed (a PrintableString where the
// leaf has a UTF8String), as OpenSSL's own lookups match names.
TEST(TrustedRoots, RootWhoseSubjectIsEncodedDifferently) {
    TempDir dir;
    test::TestCa ca(dir.path() + "/ca");
    auto leaf = ca.issueLocalhost();
    std::string caDer = pemCertificates(ca.certPem()).at(0);
    // The common name's string tag, in the subject (the name's second
    // occurrence; the first is the issuer).
    const std::string cnType = std::string("\x06\x03\x55\x04\x03\x0c", 6);
    std::size_t issuer = caDer.find(cnType);
    ASSERT_NE(issuer, std::string::npos);
    std::size_t subject = caDer.find(cnType, issuer + 1);
    ASSERT_NE(subject, std::string::npos);
    caDer[subject + 5] = '\x13';  // PrintableString
    const std::string bundle = dir.write("reencoded.pem", pem(base64(caDer)));
    EXPECT_EQ(checkServerChain(leaf.pem.certPem, {TrustedRoots::Kind::Bundle, bundle}, "localhost"), std::nullopt);
}

// A root with a name so long that its subject ends past the part of the block
// decoded to index it: decoded whole and found all the same.
TEST(TrustedRoots, RootWithALongName) {
    TempDir dir;
    std::vector<std::string> units;
    for (int i = 0; i < 10; ++i) units.push_back("unit " + std::to_string(i) + std::string(40, 'x'));
    test::TestCa ca(dir.path() + "/ca", units);
    ASSERT_GT(pemCertificates(ca.certPem()).at(0).size(), 16u * 48);
    const std::string bundle = dir.write("long.pem", ca.certPem());
    EXPECT_EQ(checkServerChain(ca.issueLocalhost().pem.certPem, {TrustedRoots::Kind::Bundle, bundle}, "localhost"),
              std::nullopt);
}

TEST(TrustedRoots, HostileChainsAreRefused) {
    TempDir dir;
    test::TestCa ca(dir.path() + "/ca");
    TrustedRoots roots{TrustedRoots::Kind::Bundle, ca.certPath()};
    EXPECT_EQ(checkServerChain("", roots, "localhost"), "the server sent no certificate");
    EXPECT_EQ(checkServerChain(pem("!!!!"), roots, "localhost"), "the server sent no certificate");
    // The root alone, presented as a server's certificate: not for a TLS server.
    EXPECT_TRUE(checkServerChain(ca.certPem(), roots, "localhost").has_value());
}

TEST(TrustedRoots, DirectoriesWithAndWithoutHashLinks) {
    TempDir dir;
    test::TestCa ca(dir.path() + "/ca");
    auto leaf = ca.issueLocalhost();
    std::filesystem::create_directories(dir.path() + "/plain");
    dir.write("plain/some-name.pem", ca.certPem());
    ca.writeHashLink(dir.path() + "/hashed");
    std::filesystem::create_directories(dir.path() + "/empty");

    EXPECT_EQ(checkServerChain(leaf.pem.certPem, {TrustedRoots::Kind::Directory, dir.path() + "/plain"}, "localhost"),
              std::nullopt);
    EXPECT_EQ(checkServerChain(leaf.pem.certPem, {TrustedRoots::Kind::HashedDirectory, dir.path() + "/hashed"},
                               "localhost"),
              std::nullopt);
    EXPECT_EQ(checkServerChain(leaf.pem.certPem,
                               {TrustedRoots::Kind::Directory, dir.path() + "/empty" + kPathListSeparator + dir.path() + "/plain"},
                               "localhost"),
              std::nullopt);
    // A hashed lookup does not read files under other names.
    EXPECT_EQ(checkServerChain(leaf.pem.certPem, {TrustedRoots::Kind::HashedDirectory, dir.path() + "/plain"},
                               "localhost"),
              "certificate signed by unknown authority");
}

// With both a bundle and directories, the bundle is asked first and a
// directory only for a name the bundle lacks, as OpenSSL's own file and
// directory lookups do: a root of the same name in the bundle hides the
// directory's, and the hundreds of files of a system directory stay unread.
TEST(TrustedRoots, TheBundleBeforeItsDirectories) {
    TempDir dir;
    test::TestCa ca(dir.path() + "/ca");
    test::TestCa sameName(dir.path() + "/same-name");
    test::TestCa other(dir.path() + "/other", {"elsewhere"});
    auto leaf = ca.issueLocalhost();
    for (const char* sub : {"/plain", "/hashed", "/empty"}) std::filesystem::create_directories(dir.path() + sub);
    dir.write("plain/root.pem", ca.certPem());
    ca.writeHashLink(dir.path() + "/hashed");
    struct Case {
        const char* name;
        std::string bundle, directories;
        std::optional<std::string> refusal;
    };
    const Case cases[] = {
        {"the root in the bundle alone", ca.certPem(), dir.path() + "/empty", std::nullopt},
        {"the root among a directory's files alone", other.certPem(), dir.path() + "/plain", std::nullopt},
        {"the root behind a directory's hash link alone", other.certPem(), dir.path() + "/hashed", std::nullopt},
        {"another root of its name in the bundle", sameName.certPem(), dir.path() + "/plain",
         "certificate signed by unknown authority"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bundle = dir.write("bundle.pem", c.bundle);
        EXPECT_EQ(checkServerChain(leaf.pem.certPem, {TrustedRoots::Kind::Bundle, bundle, c.directories}, "localhost"),
                  c.refusal);
    }
}

// The variables name files and lists of directories in the system's own form:
// on Windows a drive letter's colon is no separator, and a name outside the
// ANSI code page is found.
TEST(TrustedRoots, TheEnvironmentNamesTheRoots) {
    TempDir dir;
    const std::string bundle = dir.write("roots-\u00f1.pem", "");
    std::filesystem::create_directories(test::TempDirectory::fromUtf8(dir.file("one-\u00f1")));
    std::filesystem::create_directories(test::TempDirectory::fromUtf8(dir.file("two")));
    const std::string list = dir.file("one-\u00f1") + kPathListSeparator + dir.file("two");
    const std::string missing = dir.file("missing");
    struct Case {
        const char* name;
        std::string file, directories;
        TrustedRoots::Kind kind;
        std::string path, also, error;
    };
    const Case cases[] = {
        {"a bundle", bundle, "", TrustedRoots::Kind::Bundle, bundle, "", ""},
        {"a list of directories", "", list, TrustedRoots::Kind::Directory, list, "", ""},
        {"a bundle and directories", bundle, list, TrustedRoots::Kind::Bundle, bundle, list, ""},
        {"a missing bundle", missing, "", {}, "", "", "open " + missing + ": no such file or directory"},
        {"a missing directory in the list", "", list + kPathListSeparator + missing, {}, "", "",
         "open " + missing + ": no such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment environment{"SSL_CERT_FILE", "SSL_CERT_DIR"};
        if (!c.file.empty()) environment.set("SSL_CERT_FILE", c.file);
        if (!c.directories.empty()) environment.set("SSL_CERT_DIR", c.directories);
        auto roots = findTrustedRoots();
        if (!c.error.empty()) {
            ASSERT_FALSE(roots.ok());
            EXPECT_EQ(roots.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(roots.ok()) << roots.error().text();
        EXPECT_EQ(roots->kind, c.kind);
        EXPECT_EQ(roots->path, c.path);
        EXPECT_EQ(roots->alsoDirectories, c.also);
        EXPECT_TRUE(roots->fromEnvironment);
    }
}

TEST(Address, HostAndPort) {
    struct Case {
        std::string address;
        std::optional<HostPort> expected;
    };
    const Case cases[] = {
        {"localhost:443", HostPort{"localhost", "443"}},
        {"api.example.net", HostPort{"api.example.net", "443"}},
        {"[::1]:8443", HostPort{"::1", "8443"}},
        {"[::1]", HostPort{"::1", "443"}},
        {"::1", HostPort{"::1", "443"}},
        {"dns:///zarn.example:9000", HostPort{"zarn.example", "9000"}},
        {"unix:/run/zarn.sock", std::nullopt},
        {"[::1", std::nullopt},
        {"[::1]x", std::nullopt},
        {":443", std::nullopt},
        {"host:", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto got = splitHostPort(c.address);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(got->host, c.expected->host);
            EXPECT_EQ(got->port, c.expected->port);
        }
    }
}

}  // namespace
}  // namespace zarn
