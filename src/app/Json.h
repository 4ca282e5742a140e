#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// A JSON string literal for text: valid UTF-8 stays as it is, every other
// byte and every control character is escaped, so the result is valid JSON
// whatever the bytes.
std::string JsonString(std::string_view text);

// A parsed JSON value: the small reader of the files the program writes
// itself (the status file). Numbers are whole numbers.
struct JsonValue {
    enum class Kind { Null, Boolean, Number, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // The member of an object, or a null value when there is none.
    const JsonValue& operator[](const std::string& name) const;
};

// Parses one JSON document; nothing when it is not valid JSON of the kinds
// above (fractions and exponents are refused) or nests deeper than 32 levels.
std::optional<JsonValue> ParseJson(std::string_view text);

}  // namespace app
