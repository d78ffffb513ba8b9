#include "local/elevated.hpp"

#include <zuvo/util/program_path.hpp>
#include <zuvo/util/remote_update.hpp>

#include <fmt/format.h>

namespace zuvo::app {

namespace fs = std::filesystem;
using util::Error;

namespace {

// The fixed part of every checked copy. Its arguments: mktemp, install, sha256sum, rm, the
// staging folder, the file, the SHA-256 it must have and the copy's name; then the caller's own.
constexpr std::string_view checked_copy_prelude = R"(set -eu
mktemp=$1 install=$2 sha256sum=$3 rm=$4 parent=$5 file=$6 want=$7 name=$8
shift 8
dir=$("$mktemp" -d "$parent/zuvo-root.XXXXXXXXXX")
trap '"$rm" -rf -- "$dir"' EXIT
copy=$dir/$name
"$install" -m 0700 -- "$file" "$copy"
got=$("$sha256sum" < "$copy")
got=${got%% *}
if [ "$got" != "$want" ]; then
    printf '%s does not match its verified sha256 (expected %s, got %s); nothing was installed\n' "$file" "$want" "$got" >&2
    exit 3
fi
)";

} // namespace

util::Result<std::string> system_program(const std::string& name) {
    if (auto p = util::find_program_in(name, local_daemon_places().system_bin))
        return p->string();
    return Error::msg(fmt::format("{} was not found in the system folders", name));
}

std::optional<std::string> elevation_program(const Host& host) {
    if (find_program(host, "pkexec"))
        return "pkexec";
    if (find_program(host, "sudo") && host.env("SUDO_ASKPASS"))
        return "sudo";
    return std::nullopt;
}

std::optional<ElevatedRun> run_elevated(const Host& host, std::string_view text,
                                        std::string_view name, const std::vector<std::string>& args,
                                        const std::string& input, std::chrono::milliseconds limit) {
    const auto program = elevation_program(host);
    if (!program)
        return std::nullopt;
    std::vector<std::string> argv;
    if (*program == "sudo")
        argv.push_back("-A");
    argv.insert(argv.end(), {elevated_shell, "-c", std::string(text), std::string(name)});
    argv.insert(argv.end(), args.begin(), args.end());
    return ElevatedRun{*program, run_program(host, *program, argv, limit, input)};
}

std::string checked_copy_text(std::string_view action) {
    std::string text(checked_copy_prelude);
    text.append(action);
    if (!text.ends_with('\n'))
        text += '\n';
    return text;
}

util::Result<std::vector<std::string>>
checked_copy_args(const fs::path& file, std::string_view sha256, const std::string& copy_name) {
    if (auto ok = util::remote_update::check_artifact_filename(copy_name); !ok)
        return ok.error();
    std::vector<std::string> args;
    for (const char* name : {"mktemp", "install", "sha256sum", "rm"}) {
        auto p = system_program(name);
        if (!p)
            return p.error();
        args.push_back(std::move(*p));
    }
    args.push_back(local_daemon_places().root_staging.string());
    args.push_back(file.string());
    args.push_back(util::remote_update::lower_digest(sha256));
    args.push_back(copy_name);
    return args;
}

} // namespace zuvo::app
