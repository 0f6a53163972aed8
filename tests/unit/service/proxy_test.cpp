// Which proxy the environment names for a target: the order of the
// variables, either case, the no-proxy lists, and settings that are no http
// proxy address (a table of hostile ones).
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "service/proxy.h"

namespace zarn {
namespace {

using Environment = std::map<std::string, std::string>;

EnvironmentReader reader(const Environment& environment) {
    return [environment](const char* name) {
        auto found = environment.find(name);
        return found == environment.end() ? std::string() : found->second;
    };
}

const HostPort kTarget{"api.zarn.example", "443"};

TEST(Proxy, TheFirstVariableSetIsUsed) {
    struct Case {
        std::string name;
        Environment environment;
        std::string shown;  // empty: no proxy
    };
    const Case cases[] = {
        {"none", {}, ""},
        {"grpc_proxy before https_proxy", {{"grpc_proxy", "g:1"}, {"https_proxy", "s:2"}}, "g:1"},
        {"https_proxy before http_proxy", {{"http_proxy", "h:3"}, {"https_proxy", "s:2"}}, "s:2"},
        {"http_proxy alone", {{"http_proxy", "http://h:3/"}}, "h:3"},
        {"upper case", {{"HTTPS_PROXY", "S:2"}}, "S:2"},
        {"lower case before upper", {{"HTTPS_PROXY", "upper:2"}, {"https_proxy", "lower:2"}}, "lower:2"},
        {"an empty value counts as unset", {{"grpc_proxy", " "}, {"http_proxy", "h:3"}}, "h:3"},
        {"no port: the http port", {{"http_proxy", "http://h"}}, "h:80"},
        {"IPv6", {{"http_proxy", "http://[::1]:3128"}}, "[::1]:3128"},
        {"no_proxy names the host", {{"http_proxy", "h:3"}, {"no_proxy", "localhost, api.zarn.example"}}, ""},
        {"no_proxy names its domain", {{"http_proxy", "h:3"}, {"NO_PROXY", ".zarn.example"}}, ""},
        {"no_proxy domain without the dot", {{"http_proxy", "h:3"}, {"no_proxy", "zarn.example"}}, ""},
        {"no_proxy only a suffix of a label", {{"http_proxy", "h:3"}, {"no_proxy", "rn.example"}}, "h:3"},
        {"no_proxy *", {{"http_proxy", "h:3"}, {"no_proxy", "*"}}, ""},
        {"no_grpc_proxy before no_proxy", {{"http_proxy", "h:3"}, {"no_grpc_proxy", "other"}, {"no_proxy", "*"}},
         "h:3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto proxy = proxyFor(kTarget, reader(c.environment));
        ASSERT_TRUE(proxy) << proxy.error().text();
        EXPECT_EQ(*proxy ? (*proxy)->shown() : "", c.shown);
    }
}

TEST(Proxy, CredentialsBecomeBasicAuthorizationAndStayOutOfItsName) {
    auto proxy = proxyFor(kTarget, reader({{"https_proxy", "http://ann:pa%40ss@proxy.example:3128"}}));
    ASSERT_TRUE(proxy && *proxy);
    EXPECT_EQ((*proxy)->shown(), "proxy.example:3128");
    EXPECT_EQ((*proxy)->authorization, "Basic YW5uOnBhQHNz");  // ann:pa@ss
}

TEST(Proxy, SettingsThatAreNoHttpProxyAreRefusedByVariable) {
    struct Case {
        std::string value;
        std::string message;
    };
    const Case cases[] = {
        {"socks5://user:secret@h:1080",
         "proxy setting https_proxy is not usable: scheme \"socks5\" is not supported (only http://)"},
        {"https://h:443", "proxy setting https_proxy is not usable: scheme \"https\" is not supported (only http://)"},
        {"http://h:3128/some/path", "proxy setting https_proxy is not usable: a proxy address has no path"},
        {"http://user:secret@", "proxy setting https_proxy is not usable: no proxy host"},
        {"http://:3128", "proxy setting https_proxy is not usable: no proxy host"},
        {"h:port", "proxy setting https_proxy is not usable: a bad port"},
        {"[::1", "proxy setting https_proxy is not usable: no proxy host"},
        // The user and password in the place of a scheme are not shown as one.
        {"user:secret://h:3128", "proxy setting https_proxy is not usable: the value does not parse as a proxy address"},
        {"us@er:secret://h", "proxy setting https_proxy is not usable: the value does not parse as a proxy address"},
        {"://h:3128", "proxy setting https_proxy is not usable: the value does not parse as a proxy address"},
        // A port is 1-65535, never taken modulo 65536.
        {"user:secret@h:65536", "proxy setting https_proxy is not usable: a port outside 1-65535"},
        {"http://h:0", "proxy setting https_proxy is not usable: a port outside 1-65535"},
        {"[::1]:99999999999999999999", "proxy setting https_proxy is not usable: a port outside 1-65535"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto proxy = proxyFor(kTarget, reader({{"https_proxy", c.value}}));
        ASSERT_FALSE(proxy);
        EXPECT_EQ(proxy.error().text(), c.message);
        EXPECT_EQ(proxy.error().text().find("secret"), std::string::npos);
    }
}

// What a proxy answers to CONNECT, as hostile as it likes: the answer is
// written on one end of a socket pair before the tunnel is asked for.
TEST(Proxy, TunnelAnswersAreReadUpToTheirEndAndNoFurther) {
    struct Case {
        std::string name;
        std::string answer;
        bool closeAfter;
        std::string cause;  // empty: the tunnel is open
        std::string left;   // what stays on the socket for the service
    };
    const Case cases[] = {
        {"established, the service's first bytes behind", "HTTP/1.1 200 Connection established\r\n\r\nSETTINGS",
         false, "", "SETTINGS"},
        {"HTTP/1.0 with headers", "HTTP/1.0 200 OK\r\nProxy-Agent: x\r\n\r\n", false, "", ""},
        {"refused", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", false,
         "proxy p.example:3128 answered 403 Forbidden", ""},
        {"control characters in the reason", "HTTP/1.1 502 Bad\x1b[31mGateway\r\n\r\n", false,
         "proxy p.example:3128 answered 502 Bad?[31mGateway", ""},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, "proxy p.example:3128 does not answer as an HTTP proxy", ""},
        {"a status line too short", "HTTP/1.1 2\r\n\r\n", false,
         "proxy p.example:3128 does not answer as an HTTP proxy", ""},
        {"closed at once", "", true, "proxy p.example:3128: connection closed", ""},
        {"closed within the header", "HTTP/1.1 200 OK\r\n", true,
         "proxy p.example:3128: connection closed during its answer", ""},
        {"a header without end", "HTTP/1.1 200 OK\r\n" + std::string(20000, 'x'), false,
         "proxy p.example:3128 sent an answer too long to be HTTP", ""},
    };
    const ProxyServer proxy{"p.example", "3128", ""};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Socket ours, theirs;
        ASSERT_FALSE(makeSocketPair(ours, theirs));
        NetDeadline deadline{std::chrono::steady_clock::now() + std::chrono::seconds(5), {}};
        // The request is taken first, as a proxy would read it.
        std::thread proxySide([&] {
            std::string request;
            while (request.find("\r\n\r\n") == std::string::npos) {
                std::string part;
                if (peekSome(theirs.fd(), part, deadline) || discard(theirs.fd(), part.size())) return;
                request += part;
            }
            sendAll(theirs.fd(), c.answer, deadline);
            if (c.closeAfter) theirs = Socket();
        });
        NetErr failed = openTunnel(ours.fd(), proxy, {"api.zarn.example", "443"}, deadline);
        proxySide.join();
        EXPECT_EQ(failed ? failed->cause : "", c.cause);
        if (!failed && !c.left.empty()) {
            std::string left;
            ASSERT_FALSE(peekSome(ours.fd(), left, deadline));
            EXPECT_EQ(left, c.left);
        }
    }
}

}  // namespace
}  // namespace zarn
