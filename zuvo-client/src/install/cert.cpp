// The certificate command: find Tailscale, settle the domain, let `tailscale cert` write the
// files, then point the daemon configuration at them.
#include "install/cert.hpp"

#include "config_files.hpp"
#include "install/config.hpp"
#include "install/files.hpp"
#include "utf8.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <ostream>
#include <sys/stat.h>

namespace zuvo::client::cert {

namespace fs = std::filesystem;

namespace {

// Gets a TLS certificate by driving the Tailscale CLI, then records the paths of the two resulting
// files in the daemon's TOML configuration. Control runs through `run`: it checks the
// configuration file and the CLI, settles the domain from the caller or from `detect_domain`,
// creates the folder, and starts the CLI. The configuration is edited only after the CLI exits
// with 0, so an earlier failure leaves it as it was, and a restart comes last because it has to
// pick up the edited text. The functions share no state of their own; the environment, process
// runner, time limits and output stream come in through `install::System`.
constexpr std::string_view fixed_locations[] = {
    "/usr/bin/tailscale",
    "/usr/local/bin/tailscale",
    "/opt/homebrew/bin/tailscale",
    "/Applications/Tailscale.app/Contents/MacOS/Tailscale",
};

// Tests existence only, not whether the file can be executed or read. stat follows links, so a
// link whose target is gone counts as absent.
bool metadata_readable(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// Text of another program or of the user shown in a message: control characters escaped.
std::string shown(std::string_view text) {
    // `toml_string` puts one quote at each end, so the result has at least two bytes and the cut
    // below stays in range; empty text gives empty text.
    std::string quoted = install::toml_string(text);
    return quoted.substr(1, quoted.size() - 2);
}

bool tailscale_present(const install::System& sys) {
    const std::string bin = resolve_tailscale_bin(sys);
    // An absolute path is settled with a stat, without starting a program. A bare name such as
    // "tailscale" is resolved only when run, so the cheap `version` command has to stand in for
    // that test.
    if (fs::path(bin).is_absolute())
        return metadata_readable(bin);
    auto ran = sys.run(bin, {"version"}, RunOptions{.limit = sys.limits.query});
    return ran && ran->exit_status == 0;
}

util::Result<std::string> detect_domain(const install::System& sys) {
    const std::string bin = resolve_tailscale_bin(sys);
    // Both streams are captured because standard output carries the JSON and standard error the
    // text for the failure message. The JSON describes the other nodes of the tailnet as well,
    // hence the large output cap.
    auto ran = sys.run(bin, {"status", "--json"},
                       RunOptions{.limit = sys.limits.query,
                                  .streams = Streams::capture_both,
                                  .max_output = 16 * 1024 * 1024,
                                  .start_context =
                                      "could not run `tailscale status` - is the Tailscale CLI "
                                      "installed and on PATH? Pass --name with this node's full "
                                      "MagicDNS name (<node>.<tailnet>.ts.net) to skip detection"});
    if (!ran)
        return std::move(ran).error();
    if (ran->exit_status != 0)
        return util::Error::msg(fmt::format("`tailscale status` failed: {}",
                                            shown(install::trim(decode_utf8_lossy(ran->err)))));
    // With an error code, the parser reports malformed text through `ec` instead of throwing.
    boost::system::error_code ec;
    const boost::json::value status = boost::json::parse(ran->out, ec);
    if (ec)
        return util::Error::msg(ec.message()).context("parsing `tailscale status --json`");
    std::string name;
    // Each level is checked for presence and type before it is opened. A missing "Self" or a
    // "DNSName" that is no string leaves `name` empty and ends in the MagicDNS message below, not
    // in an exception.
    if (const auto* top = status.if_object())
        if (const auto* self = top->if_contains("Self"); self && self->is_object())
            if (const auto* dns = self->as_object().if_contains("DNSName"); dns && dns->is_string())
                name = std::string(dns->as_string());
    // The status gives a fully qualified name with a final dot: "node.tail1.ts.net." becomes
    // "node.tail1.ts.net". A name made of dots alone becomes empty and is refused next.
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name.empty())
        return util::Error::msg("tailscale status did not report a MagicDNS name - enable MagicDNS "
                                "+ HTTPS in the Tailscale admin console, or pass --name");
    return name;
}

// Creates `dir` and its missing ancestors; new folders get mode 0700 (they hold a private key).
util::Result<void> make_private_dirs(const fs::path& dir) {
    // The recursion climbs until it meets an ancestor that exists. That one keeps its mode, and if
    // it is not a folder the result is ENOTDIR.
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? util::Result<void>() : util::Error::from_errno(ENOTDIR);
    // Two conditions end the climb: the parent of a single relative name is empty, and the parent
    // of the root is the root itself.
    if (const fs::path parent = dir.parent_path(); !parent.empty() && parent != dir)
        if (auto made = make_private_dirs(parent); !made)
            return made;
    // EEXIST is accepted because another process may create the folder between the stat and this
    // call.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return util::Error::from_errno(errno);
    return {};
}

std::string_view trim_view(std::string_view s) {
    return install::trim(s);
}

} // namespace

std::string resolve_tailscale_bin(const install::System& sys) {
    // A value set here wins without a check that the program exists; `tailscale_present` makes
    // that check before `run` goes on. A value that is not UTF-8 is ignored and the search
    // continues.
    if (auto v = install::prefixed_var(sys.env, "TAILSCALE_BIN"); v && is_valid_utf8(*v))
        return *v;
    for (std::string_view p : fixed_locations)
        if (const fs::path candidate = sys.system_path(p); metadata_readable(candidate))
            return candidate.string();
    return "tailscale";
}

// Works on lines and not through a TOML parser, so comments, order and unrelated keys survive. For
// example, "port = 1\n[cluster]\n" with the key tls_cert splits into two lines, gets the new line
// before "[cluster]", and comes out as port, tls_cert, "[cluster]" with the final line feed put
// back.
std::string upsert_top_level_keys(std::string_view text,
                                  const std::vector<std::pair<std::string, std::string>>& pairs) {
    // A byte-order mark stays first; the lines are read after it, so that a table header or a
    // key on the first line is seen as one.
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    const bool has_bom = text.starts_with(bom);
    if (has_bom)
        text.remove_prefix(bom.size());
    std::vector<std::string> lines;
    for (std::string_view rest = text; !rest.empty();) {
        const auto lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        // The carriage return is dropped only when a line feed follows, so CRLF text comes out
        // with plain line feeds.
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        // A last piece without a line feed still counts as a line: "a\nb" gives two lines. "a\n"
        // gives one, since the loop ends once `rest` is empty.
        if (lf == std::string_view::npos)
            break;
        rest.remove_prefix(lf + 1);
    }
    // A header is a line whose first non-blank character is "[", which covers "[[array]]" too. A
    // commented-out header starts with "#" and does not match.
    auto is_header = [](const std::string& line) {
        const auto first = line.find_first_not_of(" \t\r\n\f\v");
        return first != std::string::npos && line[first] == '[';
    };
    for (const auto& [key, value] : pairs) {
        const std::string replacement = install::toml_text_line(key, value);
        bool done = false;
        for (auto& line : lines) {
            // Past the first header, keys belong to a table. A `tls_cert` below "[cluster]" is
            // another setting and must stay untouched.
            if (is_header(line))
                break;
            const auto eq = line.find('=');
            // The whole trimmed text before the first "=" must equal the key, so neither
            // "tls_cert_old = 1" nor "# tls_cert = 1" is taken for `tls_cert`.
            if (eq != std::string::npos && trim_view(std::string_view(line).substr(0, eq)) == key) {
                line = replacement;
                done = true;
                break;
            }
        }
        if (done)
            continue;
        // Searched anew for each pair, since an insertion invalidates iterators and moves the
        // header. Inserting right before it keeps the order of `pairs`; without a header the
        // position is the end.
        auto header = std::find_if(lines.begin(), lines.end(), is_header);
        lines.insert(header, replacement);
    }
    std::string out(has_bom ? bom : std::string_view{});
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out += '\n';
        out += lines[i];
    }
    // The join puts line feeds only between lines, so the final one is restored when the input had
    // it.
    if (!text.empty() && text.back() == '\n' && (out.empty() || out.back() != '\n'))
        out += '\n';
    return out;
}

bool usable_domain(std::string_view domain) {
    // 253 is the longest textual DNS name. A leading "-" would read as an option on the CLI's
    // command line.
    if (domain.empty() || domain.size() > 253 || domain.front() == '.' || domain.front() == '-' ||
        domain.find("..") != std::string_view::npos)
        return false;
    // Plain ASCII ranges keep the answer independent of the locale and refuse "/", blanks and
    // every non-ASCII byte: "node.tail1.ts.net" passes, "a/b" does not.
    for (const char c : domain)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

util::Result<void> restart_daemon(const install::System& sys) {
    sys.out << "Restarting zuvod (systemctl restart zuvod)...\n";
    // The child writes to the same inherited streams, so buffered text must go out first to keep
    // the lines in order.
    sys.out.flush();
    auto ran =
        sys.run("systemctl", {"restart", "zuvod"},
                RunOptions{.limit = sys.limits.systemctl,
                           .streams = Streams::inherit,
                           .start_context = "failed to run systemctl - restart zuvod manually"});
    if (!ran)
        return std::move(ran).error();
    if (ran->exit_status != 0)
        return util::Error::msg(
            "systemctl restart zuvod failed - you may need sudo, or restart manually");
    sys.out << "zuvod restarted.\n";
    return {};
}

util::Result<void> run(const std::optional<std::string>& name, bool restart, const fs::path& config,
                       const install::System& sys) {
    // Checked before anything else, so that no certificate is requested when there is no
    // configuration to point at it.
    if (!metadata_readable(config))
        return util::Error::msg(fmt::format("no daemon config at {} - run `zuvo install` first, or "
                                            "pass the correct config path",
                                            config.string()));
    if (!tailscale_present(sys))
        return util::Error::msg(
            "Tailscale is not installed on this node, so wss/TLS cannot be enabled.\n"
            "Zuvo serves the web client over wss:// using a Tailscale HTTPS certificate for the "
            "node's MagicDNS name. Install Tailscale, join the tailnet, and enable HTTPS "
            "certificates (admin console: DNS -> HTTPS Certificates), then retry.\n"
            "If Tailscale is installed at a non-standard path, set ZUVO_TAILSCALE_BIN.");

    std::string domain;
    // A given name skips `tailscale status` altogether, which lets the command work where
    // detection fails.
    if (name) {
        domain = std::string(install::trim(*name));
        if (domain.empty())
            return util::Error::msg(
                "could not determine a domain name - pass one with --name <name>");
    } else {
        auto detected = detect_domain(sys);
        if (!detected)
            return std::move(detected).error();
        domain = std::move(*detected);
    }
    // Applies to given and detected names alike, and has to come before the domain enters the
    // paths and arguments below.
    if (!usable_domain(domain))
        return util::Error::msg(fmt::format(
            "`{}` is not a usable domain name - pass this node's MagicDNS name with --name",
            shown(domain)));
    sys.out << fmt::format("Provisioning a TLS certificate for: {}\n", domain);

    const fs::path dir = config.parent_path();
    if (dir.empty())
        return util::Error::msg("config path has no parent directory");
    const fs::path tls_dir = dir / "tls";
    if (auto made = make_private_dirs(tls_dir); !made)
        return std::move(made).error().context(fmt::format("creating {}", tls_dir.string()));
    const fs::path cert_path = tls_dir / (domain + ".crt");
    const fs::path key_path = tls_dir / (domain + ".key");

    sys.out.flush();
    // The CLI writes both files itself; the key does not pass through this process.
    auto issued = sys.run(
        resolve_tailscale_bin(sys),
        {"cert", "--cert-file", cert_path.string(), "--key-file", key_path.string(), domain},
        RunOptions{.limit = sys.limits.cert,
                   .streams = Streams::inherit,
                   .start_context = "failed to run `tailscale cert` - is the "
                                    "Tailscale CLI installed and on PATH? You "
                                    "may also need to run this with sudo."});
    if (!issued)
        return std::move(issued).error();
    if (issued->exit_status != 0)
        return util::Error::msg(fmt::format(
            "`tailscale cert {}` failed.\nCommon causes:\n"
            "  - HTTPS certificates are not enabled for your tailnet (enable them in the admin "
            "console: DNS -> HTTPS Certificates)\n"
            "  - the command needs elevated privileges (try: sudo zuvo cert)\n"
            "  - the name is not this machine's MagicDNS name",
            domain));

    // From here on a failure leaves the issued files in place while the configuration still has
    // its old text.
    auto text = read_text_file(config);
    if (!text)
        return std::move(text).error();
    const std::string updated =
        upsert_top_level_keys(*text, {{"tls_cert", decode_utf8_lossy(cert_path.string())},
                                      {"tls_key", decode_utf8_lossy(key_path.string())}});
    // The replacement is by rename, so a reader sees either the old or the new text. Mode 0600
    // applies whatever mode the file had before, since the configuration also carries the daemon's
    // token.
    if (auto written = install::write_whole(config, updated, 0600); !written)
        return std::move(written).error().context(fmt::format("writing {}", config.string()));

    sys.out << fmt::format("Wrote certificate: {}\n"
                           "Wrote private key: {}\n"
                           "Updated {} (tls_cert / tls_key set).\n",
                           cert_path.string(), key_path.string(), config.string());
    if (restart) {
        // If the restart fails, its error is returned although the certificate and the
        // configuration are already in place; only the restart then needs repeating.
        if (auto restarted = restart_daemon(sys); !restarted)
            return restarted;
    } else {
        sys.out << fmt::format(
            "\n"
            "Restart the daemon to start serving wss://, then connect the web client to:\n"
            "  {}:<port>   (with TLS enabled)\n"
            "\n"
            "Restart with:  zuvo cert --restart   (or: sudo systemctl restart zuvod)\n",
            domain);
    }
    sys.out << "\nNote: Tailscale certificates expire after ~90 days. Re-run `zuvo cert` to renew "
               "(then restart the daemon).\n";
    sys.out.flush();
    return {};
}

} // namespace zuvo::client::cert
