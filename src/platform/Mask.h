#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A file-name mask: "*" matches any run of characters, "?" any one character,
// "[abc]" one of a set, "[a-z]" one of a range, "[!abc]" one not in a set.
// Letters match without regard to case (ASCII). A malformed mask (an unclosed
// "[" or an empty set) raises MaskError when the mask is made.
class Mask {
public:
    explicit Mask(std::string_view mask);

    bool Matches(std::string_view name) const;

private:
    struct Element {
        enum class Kind { Literal, AnyOne, AnyRun, Set };
        Kind kind = Kind::Literal;
        char literal = 0;                                // Literal: the folded character
        bool negated = false;                            // Set: "[!...]"
        std::vector<std::pair<char, char>> ranges = {};  // Set: folded, inclusive
    };

    bool MatchesOne(const Element& element, char c) const;

    std::string text_;
    std::vector<Element> elements_;
};

// One-off match, for callers that test a mask once.
bool MatchesMask(std::string_view mask, std::string_view name);

}  // namespace platform
