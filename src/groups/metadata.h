// The metadata pairs of a virtual machine as an option value: "foo=bar,baz=bat"
// on the command line, a map from key to value in the request.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "cli/flags.h"

namespace zarn {

// Limits in bytes of the text, not in characters.
inline constexpr std::size_t kMetadataMaxKeyBytes = 128;
inline constexpr std::size_t kMetadataMaxValueBytes = 256000;

// A pair that breaks the limits: the offending key and the message. As an
// error it reads as the message alone.
struct MetadataValidationError {
    std::string key;
    std::string message;

    const std::string& error() const { return message; }
};

class Metadata : public FlagValue {
public:
    // Parses "k=v,k=v" and merges the pairs into the current map (a later key
    // wins), then checks it. A malformed item keeps the earlier map; a failed
    // check keeps the merged one.
    Err set(std::string_view text) override;
    // The pairs as "k=v" joined by ",", in ascending byte order of the keys.
    std::string str() const override;

    // The limit check of set alone, on the current map; pairs are visited in key order.
    std::optional<MetadataValidationError> validate() const;
    const std::map<std::string, std::string>& map() const { return pairs_; }
    // Every key followed by its value, pair after pair.
    std::vector<std::string> slice() const;

private:
    std::map<std::string, std::string> pairs_;
};

}  // namespace zarn
