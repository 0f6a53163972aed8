/*
 * Turns the command line and two environment variables into Options, or into the first error met.
 * The environment is read first, so --api-key replaces the key found there, while --fault adds to
 * the faults found there. Each argument is then split into a name and perhaps a value, and a
 * valued option without "=" takes the next argument. Rules that concern the final settings run
 * after the loop, which makes them independent of the order of the options. File names are only
 * recorded here; nothing is opened.
 */
#include "options.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace zarn::emu {

// Printed by main for --help and after a parse error. A new option needs a line here as well as
// its branch in parseOptions. Inside this raw string a closing parenthesis directly followed by a
// double quote would end the text.
const char* const kUsage = R"(usage: zarn-emulator [option...]

A local stand-in for the compute marketplace service: every method of every
service, served from memory over gRPC.

options:
  --listen HOST:PORT       address to listen on (default 127.0.0.1:0, a free port)
  --tls-cert FILE          serve TLS with this PEM certificate chain (needs --tls-key)
  --tls-key FILE           the PEM private key of --tls-cert
  --api-key KEY            the API key that works from the start (or ZARN_EMULATOR_API_KEY);
                           without one a key is generated and printed
  --state FILE             load the state from FILE and keep every change there (with
                           FILE.journal; binary, or JSON for a name ending in .json)
  --seed N                 make sure the generated projects seed-00001 ... seed-N exist
  --seed-ssh-keys N        make sure the user has the generated SSH keys seed-00001 ... seed-N
  --seed-api-keys N        make sure the user has the API keys seed-00001 ... seed-N (their
                           secrets are random and never shown)
  --transition-delay TIME  how long machines and networks stay creating, starting,
                           stopping or rebooting (e.g. 500ms, 3s; default 0: until the next call)
  --external-addresses RANGE
                           hand out the machines' and networks' public addresses from
                           this IPv4 range (e.g. 127.0.0.0/24, 127.0.0.5/32; default:
                           the ranges reserved for documentation)
  --fault METHOD=[Nx][CODE][@DELAY][~PUSHBACK]
                           make METHOD (Service/Method, Method or *) fail with the status
                           CODE and/or answer after DELAY, for its first N calls only
                           with Nx, asking the client to wait PUSHBACK before it tries
                           again; repeatable, and read from ZARN_EMULATOR_FAULTS too
                           (separated by ";")
  --log-calls              write one line per call to standard error (arrival time,
                           method, code, time taken, request ID)
  -h, --help               show this text

On start the emulator prints "address HOST:PORT" and, when it generated the key,
"api-key KEY" on standard output. SIGINT or SIGTERM stops it.
)";

namespace {

// Returns milliseconds: "3s" gives 3 * 1000 = 3000, "500ms" gives 500, and a bare "250" counts as
// 250 ms.
Result<int64_t> parseDuration(const std::string& text) {
    std::string_view digits(text);
    int64_t factor = 1;
    // "ms" has to be tried before "s", since "500ms" ends in "s" too. The size tests keep at least
    // one character for the number, so a lone "s" or "ms" fails in the parse below.
    if (digits.size() > 2 && digits.substr(digits.size() - 2) == "ms") {
        digits.remove_suffix(2);
    } else if (digits.size() > 1 && digits.back() == 's') {
        digits.remove_suffix(1);
        factor = 1000;
    }
    int64_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Comparing end catches leftovers, such as the ".5" of "1.5s". The ceiling is one day,
    // 86,400,000 ms, divided by the factor before anything is multiplied: 86,400 is the most for
    // seconds, and the product cannot overflow.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || n < 0 ||
        n > 86400000 / factor) {
        return Error("invalid duration \"" + text + "\": use a whole number of ms or s");
    }
    return n * factor;
}

// host:port with a port of 0 (any free port) to 65535.
Err checkListenAddress(const std::string& address) {
    // The last colon separates the port, so the colons inside a bracketed IPv6 host stay with the
    // host: "[::1]:8080" splits into "[::1]" and "8080". A colon in first place means an empty
    // host.
    size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return Error("invalid --listen \"" + address + "\": listen address must be host:port");
    }
    std::string_view port = std::string_view(address).substr(colon + 1);
    // Parsing into an unsigned number makes from_chars reject a minus sign.
    unsigned n = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || n > 65535) {
        return Error("invalid --listen \"" + address + "\": the port must be a number from 0 to 65535");
    }
    return std::nullopt;
}

}  // namespace

// When an option is repeated the last value wins, except for --fault, which accumulates.
Result<Options> parseOptions(const std::vector<std::string>& args) {
    Options o;
    if (const char* key = std::getenv("ZARN_EMULATOR_API_KEY")) o.apiKey = key;
    if (const char* faults = std::getenv("ZARN_EMULATOR_FAULTS")) {
        // The wrap puts the variable's name on the error, since the user may not have typed the
        // fault on this command line.
        if (Err err = o.faults.add(faults)) return err->wrap("ZARN_EMULATOR_FAULTS");
    }
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        // One dash works like two, so "-seed 5" and "--seed 5" mean the same. An argument with no
        // dash that was not consumed as a value is an error.
        if (name.rfind("--", 0) == 0) {
            name.erase(0, 2);
        } else if (name.rfind("-", 0) == 0) {
            name.erase(0, 1);
        } else {
            return Error("unexpected argument \"" + name + "\"");
        }
        // Only the first "=" splits, so "--fault=*=2x" keeps "*=2x" as its value.
        if (size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.erase(eq);
            hasValue = true;
        }
        if (name == "h" || name == "help") {
            o.help = true;
            // Parsing goes on after the help flag, so a later mistake is still reported as an
            // error.
            continue;
        }
        if (name == "log-calls") {
            o.logCalls = true;
            continue;
        }
        // Every name listed here needs a branch below; without one its value would be consumed and
        // dropped.
        static const char* const kValued[] = {"listen", "tls-cert", "tls-key", "api-key", "state",
                                              "seed", "seed-ssh-keys", "seed-api-keys",
                                              "transition-delay", "fault", "external-addresses"};
        // Checked before a value is fetched, so a mistyped last option is called unknown and not
        // said to lack a value.
        if (std::find(std::begin(kValued), std::end(kValued), name) == std::end(kValued)) {
            return Error("unknown option --" + name);
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) return Error("option --" + name + " needs a value");
            // Advancing i keeps the value from being read as an option. It is taken as it stands,
            // even with a leading dash.
            value = args[++i];
        }
        if (name == "listen") {
            if (Err err = checkListenAddress(value)) return *err;
            o.listen = value;
        } else if (name == "tls-cert") {
            o.tlsCertFile = value;
        } else if (name == "tls-key") {
            o.tlsKeyFile = value;
        } else if (name == "api-key") {
            o.apiKey = value;
        } else if (name == "state") {
            o.statePath = value;
        } else if (name == "seed" || name == "seed-ssh-keys" || name == "seed-api-keys") {
            int n = -1;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            // An empty value, trailing text, a negative count and a number too large for int all
            // fail here.
            if (ec != std::errc() || end != value.data() + value.size() || n < 0 || n > 1000000) {
                return Error("invalid --" + name + " \"" + value + "\": use a count from 0 to 1000000");
            }
            (name == "seed" ? o.seedProjects : name == "seed-ssh-keys" ? o.seedSshKeys : o.seedApiKeys) = n;
        } else if (name == "transition-delay") {
            auto ms = parseDuration(value);
            if (!ms) return ms.error();
            o.transitionDelayMs = *ms;
        } else if (name == "external-addresses") {
            bool hostBits = false;
            auto range = parseCidr4(value, &hostBits);
            if (!range || hostBits) {
                return Error("invalid --external-addresses \"" + value +
                             "\": use an IPv4 range such as 127.0.0.0/24");
            }
            o.externalAddresses = *range;
        } else if (name == "fault") {
            if (Err err = o.faults.add(value)) return *err;
        }
    }
    // Both empty means plaintext and both set means TLS; only one without the other is refused.
    if (o.tlsCertFile.empty() != o.tlsKeyFile.empty()) return Error("--tls-cert and --tls-key go together");
    // Placed after the loop so that it covers the key from the environment as well as the one from
    // --api-key. An empty key passes.
    if (o.apiKey.find_first_of(" \t\r\n") != std::string::npos) return Error("the api key must not contain blanks");
    return o;
}

}  // namespace zarn::emu
