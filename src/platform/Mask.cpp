/*
 * Compiles a file-name mask once into elements (literal, any one, any run, set of ranges), with
 * letters folded to lower case at build time. Matches walks a name and the element list together,
 * and it uses MatchesOne for each element that is not a star.
 */
#include "platform/Mask.h"

#include "platform/PlatformError.h"

namespace platform {

namespace {

char Fold(char c)
{
    // Only ASCII A-Z fold, and every other byte matches only itself.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

Mask::Mask(std::string_view mask) : text_(mask)
{
    for (std::size_t i = 0; i < mask.size(); ++i) {
        const char c = mask[i];
        if (c == '*') {
            // Runs of stars mean the same as one and would only slow matching.
            if (elements_.empty() || elements_.back().kind != Element::Kind::AnyRun)
                elements_.push_back({Element::Kind::AnyRun});
        } else if (c == '?') {
            elements_.push_back({Element::Kind::AnyOne});
        } else if (c == '[') {
            Element set{Element::Kind::Set};
            std::size_t j = i + 1;
            // A '!' right after '[' negates the set. "[!]" then has no members and is refused
            // below.
            if (j < mask.size() && mask[j] == '!') {
                set.negated = true;
                ++j;
            }
            while (j < mask.size() && mask[j] != ']') {
                const char low = Fold(mask[j]);
                // A '-' between two characters makes a range in either order, so "[z-a]" stores
                // (a, z). A '-' just before ']' is a member itself, so "[a-]" holds 'a' and '-'.
                if (j + 2 < mask.size() && mask[j + 1] == '-' && mask[j + 2] != ']') {
                    char high = Fold(mask[j + 2]);
                    set.ranges.emplace_back(std::min(low, high), std::max(low, high));
                    j += 3;
                } else {
                    set.ranges.emplace_back(low, low);
                    ++j;
                }
            }
            if (j >= mask.size())
                throw MaskError("Invalid mask: '" + text_ + "' has an unclosed '['");
            if (set.ranges.empty())
                throw MaskError("Invalid mask: '" + text_ + "' has an empty set");
            elements_.push_back(std::move(set));
            // This moves past the closing ']'.
            i = j;
        } else {
            Element literal{Element::Kind::Literal};
            literal.literal = Fold(c);
            elements_.push_back(literal);
        }
    }
}

bool Mask::MatchesOne(const Element& element, char c) const
{
    switch (element.kind) {
    case Element::Kind::Literal:
        return element.literal == Fold(c);
    case Element::Kind::AnyOne:
        return true;
    case Element::Kind::Set: {
        const char folded = Fold(c);
        bool inSet = false;
        for (const auto& [low, high] : element.ranges)
            if (folded >= low && folded <= high) {
                inSet = true;
                break;
            }
        // A negated set flips the result: 'x' against "[!a-c]" is in no range, so inSet is false,
        // negated is true, and the character matches.
        return inSet != element.negated;
    }
    case Element::Kind::AnyRun:
        break;
    }
    return false;
}

bool Mask::Matches(std::string_view name) const
{
    // Greedy match with one backtrack point per star: linear in practice and
    // never exponential, whatever the mask.
    std::size_t e = 0, n = 0;
    std::size_t starElement = std::string::npos, starName = 0;
    // When an element fails after a star, the star takes one more name character and matching
    // resumes right after the star. For "*.c" against "a.b.c", the star widens to cover "a.b", and
    // then ".c" matches.
    while (n < name.size()) {
        if (e < elements_.size() && elements_[e].kind == Element::Kind::AnyRun) {
            starElement = e++;
            starName = n;
        } else if (e < elements_.size() && MatchesOne(elements_[e], name[n])) {
            ++e;
            ++n;
        } else if (starElement != std::string::npos) {
            e = starElement + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    // Stars left at the end can match nothing, so "abc*" matches "abc".
    while (e < elements_.size() && elements_[e].kind == Element::Kind::AnyRun)
        ++e;
    return e == elements_.size();
}

bool MatchesMask(std::string_view mask, std::string_view name)
{
    return Mask(mask).Matches(name);
}

}  // namespace platform
