// The installer's steps in order: gather the settings, probe the install folder, write the
// executable and the configuration, the unit, then start and summarise.
#include "install/installer.hpp"

#include "install/config.hpp"
#include "install/files.hpp"
#include "install/service.hpp"
#include "secret_input.hpp"
#include "utf8.hpp"

#include <zuvo/util/token.hpp>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <istream>
#include <ostream>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace zuvo::client::install {

namespace fs = std::filesystem;

namespace {

// Gathers the settings before the first lasting change to the machine: `run` takes each from an
// option, a prompt or a default, and `probe_install_dir` then tests the target folder. Answers
// come through `prompt`, which joins `EchoOff` and `read_line` and returns trimmed text, so the
// helpers built on it only deal with blank answers and parsing. After the probe the executable is
// written, then the configuration, then the unit, whose result decides how the daemon is started.
// An error that `run` returns leaves in place what earlier steps wrote.
constexpr std::string_view default_bind = "0.0.0.0";
constexpr std::string_view default_install_dir = "/usr/local/bin";
constexpr std::string_view fallback_name = "my-node";
constexpr std::string_view probe_name = ".zuvo_install_probe";

// Streams report failure without a code, so callers clear errno before using the stream and this
// reads what the system call left there. A value still at zero becomes EIO, which keeps a failure
// from carrying the code for success.
util::Error stream_error() {
    return util::Error::from_errno(errno != 0 ? errno : EIO);
}

// Turns terminal echo off for its lifetime. Input typed ahead is kept (no flush).
class EchoOff {
public:
    // Becomes active only when the old settings were read and the new ones applied, so the
    // destructor never writes back settings it did not get. A failing terminal call leaves echo on
    // and is not reported.
    explicit EchoOff(bool active) {
        if (active && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
            termios quiet = saved_;
            // The other flags stay as they were, so line editing and the interrupt key keep
            // working while the answer is typed.
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            active_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
        }
    }
    ~EchoOff() {
        if (active_)
            ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    }
    // A copy would restore echo when it is destroyed, while the first object still needs it off.
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};

// Reads one line; end of input gives none.
util::Result<std::optional<std::string>> read_line(const System& sys) {
    std::string line;
    errno = 0;
    // A last line without a line break still succeeds, because getline has read characters: "abc"
    // and then end of input gives "abc", while end of input straight away fails with an empty line
    // and gives none.
    if (!std::getline(sys.in, line)) {
        // Tells a real read error from end of input, which also makes getline fail.
        if (sys.in.bad())
            return stream_error();
        if (line.empty())
            return std::optional<std::string>();
    }
    return std::optional<std::string>(std::move(line));
}

// Offers the machine's host name as the default. A program that cannot be run, output that is not
// UTF-8 and blank output all lead to the fixed name, so the caller always has something to show
// and the installer does not stop here.
std::string default_display_name(const System& sys) {
    auto ran = sys.run("hostname", {}, RunOptions{.limit = sys.limits.query});
    if (!ran || !is_valid_utf8(ran->out))
        return std::string(fallback_name);
    const std::string_view name = trim(ran->out);
    return name.empty() ? std::string(fallback_name) : std::string(name);
}

// Where the Claude Code program is: on PATH, else in a per-user location; none when not found.
std::optional<std::string> find_claude(const System& sys) {
    if (auto ran = sys.run("which", {"claude"}, RunOptions{.limit = sys.limits.query});
        ran && ran->exit_status == 0 && is_valid_utf8(ran->out)) {
        // `which` ends its answer with a line break; only the first line is taken, and a blank one
        // falls through to the per-user folders.
        std::string_view first = ran->out;
        first = trim(first.substr(0, first.find('\n')));
        if (!first.empty())
            return std::string(first);
    }
    std::vector<fs::path> homes;
    // The home of the user behind sudo is searched before HOME, which under sudo may be root's and
    // lack that user's programs.
    if (auto home = sudo_user_home(sys))
        homes.push_back(*home);
    if (auto home = sys.env.var("HOME"); home && is_valid_utf8(*home))
        homes.emplace_back(*home);
    for (const auto& home : homes)
        for (const char* candidate : {".local/bin/claude", ".npm-global/bin/claude"}) {
            // The error code overload keeps an unreadable home from throwing; such a candidate
            // simply counts as absent. Links are followed, so a link to a regular file is
            // accepted.
            std::error_code ec;
            const fs::path p = home / candidate;
            if (fs::is_regular_file(p, ec))
                return decode_utf8_lossy(p.string());
        }
    return std::nullopt;
}

// Blank pieces are dropped and the rest trimmed: "a:1, ,b:2," gives "a:1" and "b:2", and blank
// text gives an empty list. The form of an address is not checked here.
std::vector<std::string> split_addresses(std::string_view text) {
    std::vector<std::string> out;
    while (true) {
        const auto comma = text.find(',');
        // Without a further comma, `comma` is npos and substr takes the whole rest, so the last
        // piece is handled before the loop ends.
        if (auto piece = trim(text.substr(0, comma)); !piece.empty())
            out.emplace_back(piece);
        if (comma == std::string_view::npos)
            return out;
        text.remove_prefix(comma + 1);
    }
}

// Asks the cluster questions in order and stops at the first bad answer, so a wrong port is
// reported before the address questions. Blank address answers are valid and leave their lists
// empty.
util::Result<ClusterConfig> cluster_wizard(const System& sys) {
    sys.out << "  [Cluster Configuration]\n";
    ClusterConfig cluster;
    auto token = prompt(sys, "  Cluster token (shared secret): ", true);
    if (!token)
        return std::move(token).error();
    // The prompt has already trimmed the answer, so one made only of spaces is refused too.
    if (token->empty())
        return util::Error::msg("cluster token cannot be empty");
    cluster.cluster_token = std::move(*token);
    auto peer_port = prompt_or(sys, "  Peer port [9179]: ", "9179");
    if (!peer_port)
        return std::move(peer_port).error();
    auto port = parse_port(*peer_port);
    if (!port)
        return std::move(port).error().context("invalid peer port");
    cluster.peer_port = *port;
    auto peers = prompt(sys, "  Peer addresses (comma-separated host:port, blank for none): ");
    if (!peers)
        return std::move(peers).error();
    auto advertise =
        prompt(sys, "  Advertise addresses (comma-separated host:port list, blank to auto): ");
    if (!advertise)
        return std::move(advertise).error();
    cluster.peers = split_addresses(*peers);
    cluster.advertise_addresses = split_addresses(*advertise);
    return cluster;
}

// Writes and removes an empty file where the executable goes, so that a missing right shows
// before anything is written.
util::Result<void> probe_install_dir(const fs::path& install_dir) {
    std::error_code ec;
    fs::path dir = install_dir;
    // symlink_status looks at the link itself, so a dangling link counts as existing and is probed
    // as the folder, where the open fails.
    if (!fs::exists(fs::symlink_status(install_dir, ec))) {
        // A missing folder is created later, so its parent is tested instead: "/opt/bin" is probed
        // in "/opt", and a bare "bin" has no parent part and is probed in the current folder.
        dir = install_dir.parent_path();
        if (dir.empty())
            dir = install_dir.is_absolute() ? install_dir : fs::path(".");
    }
    const fs::path probe = dir / probe_name;
    // O_NOFOLLOW makes the open fail when the probe name is a link, so O_TRUNC cannot empty a file
    // elsewhere.
    const int fd =
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return util::Error::msg(fmt::format(
            "cannot write to {} - re-run with elevated privileges:\n  sudo zuvo install",
            install_dir.string()));
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

// JSON text must be UTF-8 while paths and option values may hold other bytes, so each string is
// decoded with replacement first. A replaced path in the output is then no longer the exact path
// on disk.
std::string json_result(const fs::path& binary, std::string_view bind, const fs::path& config,
                        std::string_view node_name, std::uint16_t port, std::string_view token) {
    boost::json::object o;
    o["binary"] = decode_utf8_lossy(binary.string());
    o["bind"] = decode_utf8_lossy(bind);
    o["config"] = decode_utf8_lossy(config.string());
    o["node_name"] = decode_utf8_lossy(node_name);
    o["port"] = port;
    o["token"] = decode_utf8_lossy(token);
    return boost::json::serialize(o);
}

} // namespace

// Clears errno before writing so that `stream_error` does not pick up an older value, and flushes
// because the text has no line break and could otherwise stay in the buffer while the reader
// waits.
util::Result<std::string> prompt(const System& sys, std::string_view text, bool secret) {
    errno = 0;
    sys.out << text;
    sys.out.flush();
    if (!sys.out)
        return stream_error();
    const bool hidden = secret && sys.in_is_terminal;
    std::optional<std::string> line;
    {
        // The block ends the quiet period as soon as the line is read, and the early return on a
        // read error restores echo as well.
        EchoOff quiet(hidden);
        auto read = read_line(sys);
        if (!read)
            return std::move(read).error();
        line = std::move(*read);
    }
    // The Enter key was not echoed either, so without this the next output would continue on the
    // prompt's line.
    if (hidden)
        sys.out << "\n";
    return decode_utf8_lossy(trim(line.value_or("")));
}

util::Result<std::string> prompt_or(const System& sys, std::string_view text,
                                    std::string_view fallback) {
    auto answer = prompt(sys, text);
    // An error is passed on unchanged; only an answer that was read and is empty turns into the
    // fallback.
    if (answer && answer->empty())
        return std::string(fallback);
    return answer;
}

util::Result<bool> prompt_bool(const System& sys, std::string_view text, bool fallback) {
    auto answer = prompt(sys, text);
    if (!answer)
        return std::move(answer).error();
    std::string lower = *answer;
    // tolower is undefined for negative values, which a plain char may hold for bytes above 0x7f,
    // hence the unsigned parameter.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "y" || lower == "yes")
        return true;
    if (lower == "n" || lower == "no")
        return false;
    return fallback;
}

util::Result<std::uint16_t> parse_port(std::string_view text) {
    if (text.empty())
        return util::Error::msg("cannot parse integer from empty string");
    // One sign is removed, so "+80" gives 80, while "+" alone and "++80" fail as invalid digits.
    if (text.front() == '+')
        text.remove_prefix(1);
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return util::Error::msg("invalid digit found in string");
    unsigned value = 0;
    for (const char c : text) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so `value` never exceeds 65535 before the multiplication and
        // cannot overflow however long the text is. For "65536" the last step makes 6553 * 10 + 6
        // = 65536 and fails; leading zeros do no harm.
        if (value > 65535)
            return util::Error::msg("number too large to fit in target type");
    }
    return static_cast<std::uint16_t>(value);
}

util::Result<void> run(const commands::Install& options, const System& sys,
                       std::optional<std::string_view> image) {
    // Checked before any question, so nobody answers the prompts of a build that has nothing to
    // install.
    if (!image)
        return util::Error::msg("this build carries no daemon image: configure the build with "
                                "-DZUVO_DAEMON_IMAGE=<path of the zuvod executable> to embed one");
    const bool interactive = !options.non_interactive;
    const bool human = !options.json;
    // Progress text goes through here so that it stays out of the output a program reads with
    // `json`.
    auto say = [&](std::string_view text) {
        if (human)
            sys.out << text << '\n';
    };

    std::optional<std::string> user_secret = options.user_secret;
    // Read before the first prompt, because the secret and the answers come from the same input.
    // It replaces a secret given in `user_secret`.
    if (options.user_secret_stdin) {
        auto secret = secret_from_input(sys.in, "user secret");
        if (!secret)
            return std::move(secret).error();
        user_secret = std::move(*secret);
    }

    say("Zuvo Daemon Installer");
    say(std::string(30, '='));
    say("");

    const std::string default_name = default_display_name(sys);
    std::string name;
    if (options.name) {
        name = *options.name;
    } else if (!interactive) {
        name = default_name;
    } else {
        auto answer = prompt(sys, fmt::format("Node display name [{}]: ", default_name));
        if (!answer)
            return std::move(answer).error();
        name = answer->empty() ? default_name : std::move(*answer);
    }

    std::uint16_t port = default_port;
    if (options.port) {
        port = *options.port;
    } else if (interactive) {
        auto answer = prompt_or(sys, "Port [9178]: ", "9178");
        if (!answer)
            return std::move(answer).error();
        auto parsed = parse_port(*answer);
        if (!parsed)
            return std::move(parsed).error().context("invalid port number");
        port = *parsed;
    }

    std::string bind(default_bind);
    if (options.bind) {
        bind = *options.bind;
    } else if (interactive) {
        auto answer = prompt_or(sys, "Bind address [0.0.0.0]: ", default_bind);
        if (!answer)
            return std::move(answer).error();
        bind = std::move(*answer);
    }

    std::string token;
    if (interactive) {
        auto answer = prompt(sys, "Auth token (blank to auto-generate): ", true);
        if (!answer)
            return std::move(answer).error();
        token = std::move(*answer);
    }
    // Covers a blank answer and a run without questions alike, so the daemon never gets an empty
    // token.
    if (token.empty())
        token = util::generate_token();

    // The bare name stays in the configuration when nothing is found; a missing program is a
    // warning and not an error.
    std::string claude_bin = "claude";
    if (auto found = find_claude(sys)) {
        claude_bin = std::move(*found);
        say(fmt::format("Found claude CLI: {}", claude_bin));
    } else {
        say("");
        say("WARNING: claude CLI not found in PATH or common per-user locations.");
        say("  Claude sessions will fail to spawn until `claude_bin` in the daemon");
        say("  config points at a valid binary (e.g. /home/<user>/.local/bin/claude).");
        say("");
    }

    // Asked only when no secret came from the options or from input; a blank answer leaves it
    // unset rather than set to an empty string.
    if (!user_secret && interactive) {
        auto answer = prompt(sys, "User password (blank for none): ", true);
        if (!answer)
            return std::move(answer).error();
        if (!answer->empty())
            user_secret = std::move(*answer);
    }

    std::optional<std::string> working_dir;
    std::optional<ClusterConfig> cluster;
    if (interactive) {
        auto answer = prompt(sys, "Default working directory (blank for none): ");
        if (!answer)
            return std::move(answer).error();
        if (!answer->empty())
            working_dir = std::move(*answer);
        auto wanted = prompt_bool(sys, "Enable cluster mode? [y/N]: ", false);
        if (!wanted)
            return std::move(wanted).error();
        if (*wanted) {
            auto c = cluster_wizard(sys);
            if (!c)
                return std::move(c).error();
            cluster = std::move(*c);
        }
    }

    // The default goes through `system_path` so that a root prefix applies to it; a typed folder
    // is used exactly as given.
    const std::string default_dir = sys.system_path(default_install_dir).string();
    fs::path install_dir = default_dir;
    if (interactive) {
        auto answer =
            prompt_or(sys, fmt::format("Install directory [{}]: ", default_dir), default_dir);
        if (!answer)
            return std::move(answer).error();
        install_dir = *answer;
    }
    const fs::path executable = install_dir / "zuvod";

    // Placed after the questions and before the first write, so a missing right ends the run with
    // nothing installed.
    if (auto probed = probe_install_dir(install_dir); !probed)
        return probed;

    say("");
    say(fmt::format("Installing daemon binary to {}...", executable.string()));
    {
        std::error_code ignored;
        // The result is ignored because `write_whole` needs the folder and fails with the reason
        // when it is still missing.
        fs::create_directories(executable.parent_path(), ignored);
    }
    if (auto written = write_whole(executable, *image, 0755); !written)
        return std::move(written).error().context(
            fmt::format("writing daemon binary to {}", executable.string()));

    auto location = config_location(sys.env);
    if (!location)
        return std::move(location).error();
    const fs::path config = location->path();
    say(fmt::format("Writing config to {}...", config.string()));
    const std::string text =
        build_config_toml(name, bind, port, token, claude_bin, working_dir, cluster, user_secret);
    // `write_beneath` would create these folders too; doing it first gives a refused or failed
    // folder its own message.
    if (auto made = make_dirs_beneath(*location); !made)
        return std::move(made).error().context(
            fmt::format("creating config directory {}", config.parent_path().string()));
    // Mode 0600 because the text holds the token and, when set, the user secret.
    if (auto written = write_beneath(*location, text, 0600); !written)
        return std::move(written).error().context(
            fmt::format("writing config to {}", config.string()));

    write_sudo_user_client_config(sys, name, bind, port, token, config, options.json);

    // A unit that could not be written or enabled does not stop the installation; false only makes
    // the later start go direct.
    const bool enabled = install_unit(sys, executable, options.json);

    // With `json` the run ends here, before the start question and `start_daemon`, so the daemon
    // is not started and the result stays the last thing printed.
    if (options.json) {
        sys.out << json_result(executable, bind, config, name, port, token) << '\n';
        sys.out.flush();
        return {};
    }

    // Without questions the daemon is started; declining skips the start but still prints the
    // summary.
    bool start = true;
    if (interactive) {
        auto answer = prompt_bool(sys, "Start daemon now? [Y/n]: ", true);
        if (!answer)
            return std::move(answer).error();
        start = *answer;
    }
    if (start)
        if (auto started = start_daemon(sys, enabled, executable); !started)
            return started;

    sys.out << fmt::format("\nDone!\n"
                           "  Node name:  {}\n"
                           "  Address:    {}:{}\n"
                           "  Token:      {}\n"
                           "  Binary:     {}\n"
                           "  Config:     {}\n"
                           "\n"
                           "Connect with:\n"
                           "  zuvo --token {} ls\n",
                           name, bind, port, token, executable.string(), config.string(), token);
    sys.out.flush();
    return {};
}

} // namespace zuvo::client::install
