/*
 * Turns option text into key and value pairs held in one ordered map, and back into text or a flat
 * list. Parsing fills a temporary map and merges it only once the whole text has split cleanly;
 * the limit check then runs over the merged map, so pairs from earlier options are checked again.
 * Nothing is quoted or escaped, so a comma or an equals sign cannot be part of a key or value
 * given as text.
 */
#include "groups/metadata.h"

namespace zarn {
namespace {

// Splits at every separator; empty pieces stay, so "" is one empty piece.
std::vector<std::string_view> splitAll(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace

Err Metadata::set(std::string_view text) {
    std::map<std::string, std::string> parsed;
    std::size_t position = 0;
    for (std::string_view item : splitAll(text, ',')) {
        ++position;
        auto parts = splitAll(item, '=');
        // Exactly one '=' is needed. "a=" passes with an empty value, while "a" gives one part and
        // "a=b=c" three. "a=1," fails at position 2 because of the empty item after the comma, and
        // an empty text fails at position 1.
        if (parts.size() != 2) return Error("invalid key value pair at position " + std::to_string(position));
        parsed[std::string(parts[0])] = std::string(parts[1]);
    }
    // A repeated option adds to the pairs; a later key wins.
    for (auto& [key, value] : parsed) pairs_[key] = std::move(value);
    if (auto invalid = validate()) return Error(invalid->error());
    return {};
}

std::string Metadata::str() const {
    std::string text;
    bool first = true;
    for (const auto& [key, value] : pairs_) {
        if (!first) text += ',';
        first = false;
        text += key;
        text += '=';
        text += value;
    }
    return text;
}

std::optional<MetadataValidationError> Metadata::validate() const {
    for (const auto& [key, value] : pairs_) {
        // "=x" splits into two parts and so passes the parser; its empty key is caught here.
        if (key.empty() || key.size() > kMetadataMaxKeyBytes) return MetadataValidationError{key, "invalid key length"};
        if (value.size() > kMetadataMaxValueBytes) return MetadataValidationError{key, "invalid value"};
    }
    return std::nullopt;
}

std::vector<std::string> Metadata::slice() const {
    std::vector<std::string> flat;
    flat.reserve(pairs_.size() * 2);
    for (const auto& [key, value] : pairs_) {
        flat.push_back(key);
        flat.push_back(value);
    }
    return flat;
}

}  // namespace zarn
