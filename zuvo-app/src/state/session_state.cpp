// Recognising the daemon's answer to our own session creation.
#include "state/session_state.hpp"

#include <vector>

namespace zuvo::app {

namespace {

// The folders a working directory text names below its starting point, which the daemon keeps
// when it expands the text: "~/a/b" and "a/./b/" give "a/b"; "x/../y" gives "y"; "~", "~user",
// "." and "x/.." give nothing.
std::string named_tail(std::string_view dir) {
    if (!dir.empty() && dir.front() == '~') {
        const auto slash = dir.find('/');
        dir = slash == std::string_view::npos ? std::string_view() : dir.substr(slash + 1);
    }
    std::vector<std::string_view> parts;
    while (!dir.empty()) {
        const auto slash = dir.find('/');
        const auto part = dir.substr(0, slash);
        if (part == "..")
            parts.clear();
        else if (!part.empty() && part != ".")
            parts.push_back(part);
        dir = slash == std::string_view::npos ? std::string_view() : dir.substr(slash + 1);
    }
    std::string tail;
    for (auto part : parts) {
        tail += '/';
        tail += part;
    }
    return tail;
}

bool same_folder(std::string_view sent, std::string_view got) {
    if (sent == got)
        return true;
    // An absolute path is used as it stands.
    if (!sent.empty() && sent.front() == '/')
        return false;
    const std::string tail = named_tail(sent);
    if (tail.empty())
        return true;
    while (got.size() > 1 && got.back() == '/')
        got.remove_suffix(1);
    return got.size() >= tail.size() && got.substr(got.size() - tail.size()) == tail;
}

} // namespace

bool answers(const NewSessionFixed& fixed, const protocol::SessionInfo& session) {
    return session.mode == fixed.mode && (!fixed.name || session.name == fixed.name) &&
           (!fixed.provider || session.provider == *fixed.provider) &&
           same_folder(fixed.working_dir, session.working_dir);
}

} // namespace zuvo::app
