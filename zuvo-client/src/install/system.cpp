// Program lookup on the environment's PATH and the root prefix of system paths.
#include "install/system.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <unistd.h>

namespace zuvo::client::install {

namespace fs = std::filesystem;

// Maps the installer's requests onto the machine: fixed paths go under the root prefix, and `run`
// resolves a program with `find_program` before starting it. Variables come from the given
// environment object, so a caller can supply its own.
fs::path System::system_path(std::string_view p) const {
    if (root.empty())
        return fs::path(p);
    // Joining an absolute path would discard `root`, so the leading slash is dropped: root /tmp/t
    // and /usr/local/bin give /tmp/t/usr/local/bin.
    return root / fs::path(p).relative_path();
}

std::optional<fs::path> System::find_program(std::string_view name) const {
    if (name.find('/') != std::string_view::npos)
        return fs::path(name);
    std::optional<std::string> path = env.var("PATH");
    if (!path) {
        // The search path the C library uses when PATH is unset.
        std::string fallback(::confstr(_CS_PATH, nullptr, 0), '\0');
        ::confstr(_CS_PATH, fallback.data(), fallback.size());
        // confstr counts the closing null byte, which must not stay in the string.
        fallback.resize(fallback.empty() ? 0 : fallback.size() - 1);
        path = fallback;
    }
    return find_in_path(name, *path);
}

util::Result<ProgramOutput> System::run(std::string_view name, const std::vector<std::string>& args,
                                        RunOptions options) const {
    auto found = find_program(name);
    if (!found) {
        // The caller's `start_context` replaces the default wording when it is set.
        return util::Error::from_errno(ENOENT).context(options.start_context.empty()
                                                           ? fmt::format("running {}", name)
                                                           : options.start_context);
    }
    return run_program(*found, args, options);
}

std::optional<std::string> prefixed_var(const Environment& env, std::string_view suffix) {
    if (auto v = env.var(fmt::format("KEPMAR_{}", suffix)))
        return v;
    return env.var(fmt::format("ZUVO_{}", suffix));
}

} // namespace zuvo::client::install
