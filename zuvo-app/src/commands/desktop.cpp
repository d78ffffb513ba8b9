/*
 * Picks from the arguments those that carry the app's own scheme, keeping their text, order and
 * duplicates.
 */
#include "commands/desktop.hpp"

#include <cctype>
#include <string_view>

namespace zuvo::app {

Desktop::~Desktop() = default;

namespace {

// "zuvo:" in any case, followed by something.
bool starts_with_scheme(std::string_view arg) {
    constexpr std::string_view scheme = "zuvo:";
    // A bare "zuvo:" has size 5 and is refused here, which also keeps the loop's index inside
    // `arg`.
    if (arg.size() <= scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(arg[i])) != scheme[i])
            return false;
    return true;
}

} // namespace

std::vector<std::string> find_deep_links(const std::vector<std::string>& args) {
    std::vector<std::string> links;
    for (const auto& a : args)
        if (starts_with_scheme(a))
            links.push_back(a);
    return links;
}

} // namespace zuvo::app
