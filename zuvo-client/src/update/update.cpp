// The self-update of the tool and the update request to a daemon.
#include "update/update.hpp"

#include "grammar/cli.hpp"

#include <zuvo/util/release_key.hpp>
#include <zuvo/util/remote_update.hpp>
#include <zuvo/util/self_replace.hpp>
#include <zuvo/util/terminal_text.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <istream>
#include <ostream>

namespace zuvo::client::update {

namespace fs = std::filesystem;
namespace ru = util::remote_update;

namespace {

util::Result<fs::path> running_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return util::Error::system(ec).context("could not locate running CLI binary");
    return exe;
}

// Creates `path` afresh (whatever stood there is unlinked first, never followed) holding
// `bytes`, mode 0755, flushed to disk.
util::Result<void> write_executable(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    const auto fail = [&](int err) {
        return util::Error::from_errno(err).context(
            fmt::format("writing staged binary to {}", path.string()));
    };
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail(errno);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
    if (fd < 0)
        return fail(errno);
    const auto give_up = [&](int err) {
        ::close(fd);
        ::unlink(path.c_str());
        return fail(err);
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return give_up(errno);
        done += static_cast<std::size_t>(n);
    }
    // The creation mode passed through the umask; the new build must be runnable by all.
    if (::fchmod(fd, 0755) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return util::Error::from_errno(err).context(
            fmt::format("making staged binary {} executable", path.string()));
    }
    if (::fsync(fd) != 0)
        return give_up(errno);
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(path.c_str());
        return fail(err);
    }
    return {};
}

std::string lower_ascii(std::string text) {
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The user's consent to installing the unsigned build whose digest is `sha256`, asked before
// anything is downloaded: the digest given with --confirm-unsigned, else an explicit "yes" typed
// at a prompt on a terminal. Without either the update is refused, saying how to confirm it.
util::Result<void> consent_to_unsigned(const UnsignedConsent& consent, const std::string& source,
                                       const std::string& sha256, std::ostream& out) {
    if (consent.confirmed_sha256) {
        if (ru::same_digest(*consent.confirmed_sha256, sha256))
            return {};
        return util::Error::msg(fmt::format(
            "refusing the unsigned update from {}: its SHA-256 is {}, not the {} you confirmed",
            source, sha256, util::printable_line(*consent.confirmed_sha256)));
    }
    if (!consent.in_is_terminal || consent.in == nullptr)
        return util::Error::msg(fmt::format(
            "refusing the unsigned update from {} (SHA-256 {}): this build pins no release key, "
            "so an update is installed only after you confirm it\n"
            "To confirm it without a prompt, check that digest against one you trust and run "
            "the same command with --confirm-unsigned {}",
            source, sha256, sha256));
    out << fmt::format("This update is unsigned: this build pins no release key, so nothing "
                       "proves who published it.\n"
                       "  Source:  {}\n"
                       "  SHA-256: {}\n"
                       "Install this unsigned update? Type \"yes\" to install it: ",
                       source, sha256);
    out.flush();
    std::string answer;
    std::getline(*consent.in, answer);
    const auto first = answer.find_first_not_of(" \t\r");
    const auto last = answer.find_last_not_of(" \t\r");
    const std::string word = first == std::string::npos
                                 ? std::string()
                                 : lower_ascii(answer.substr(first, last - first + 1));
    if (word != "yes")
        return util::Error::msg(
            fmt::format("the unsigned update from {} was not installed: not confirmed", source));
    return {};
}

} // namespace

util::Error stage_and_restart_cli(const std::vector<std::uint8_t>& bytes,
                                  const std::optional<fs::path>& executable) {
    fs::path exe;
    if (executable) {
        exe = *executable;
    } else {
        auto found = running_executable();
        if (!found)
            return std::move(found).error();
        exe = *found;
    }
    const fs::path staged = exe.parent_path() / (exe.filename().string() + ".new");
    if (auto r = write_executable(staged, bytes); !r)
        return std::move(r).error();
    util::Error e = util::self_replace::replace_and_restart(exe, staged, std::nullopt);
    // Nothing was replaced; do not leave the staged build behind.
    ::unlink(staged.c_str());
    return e;
}

boost::asio::awaitable<util::Result<void>>
run_self_update_from_url(std::string manifest_url, std::optional<std::string> token,
                         std::ostream& out, UnsignedConsent consent,
                         std::optional<fs::path> executable,
                         std::optional<fs::path> release_floors) {
    const std::string_view platform = ru::current_platform_string();
    out << fmt::format("Fetching update manifest from {}\u2026\n",
                       util::printable_line(ru::redact_url(manifest_url)));
    out.flush();

    auto client = ru::build_client(token);
    if (!client)
        co_return std::move(client).error();
    auto manifest = co_await ru::fetch_manifest(*client, manifest_url);
    if (!manifest)
        co_return std::move(manifest).error();

    // Every text of the manifest reaches the terminal in its printable form: a version or a
    // name may hold escape sequences that would draw over the prompt below.
    const std::string version = util::printable_line(manifest->version);
    const protocol::RemoteArtifact* artifact =
        ru::find_artifact(*manifest, protocol::RemoteArtifactKind::cli, platform);
    if (artifact == nullptr)
        co_return util::Error::msg(fmt::format(
            "remote manifest has no CLI artifact for platform {} (manifest version {}, {} entries)",
            platform, version, manifest->artifacts.size()));
    const std::string filename = util::printable_line(artifact->filename);

    if (manifest->version == zuvo_version) {
        out << fmt::format("Already on v{} (matches remote manifest).\n", zuvo_version);
        co_return util::Result<void>{};
    }
    out << fmt::format("Remote offers v{} ({} bytes); current is v{}.\n", version, artifact->size,
                       zuvo_version);
    out.flush();

    // With a pinned release key a signed build never goes back: not to this tool's version or
    // an older one, nor below a version verified here before.
    const auto ref = ru::ArtifactRef::of(*artifact, manifest->version);
    if (auto newer = ru::check_release_version(ref, zuvo_version, release_floors); !newer)
        co_return std::move(newer).error().context("refusing the update");

    // Without a pinned release key nothing proves the build's origin: the user consents to its
    // digest first; the download below keeps only bytes of exactly that digest.
    const bool unsigned_update = !util::release_public_key();
    const std::string source = util::printable_line(ru::source_host(manifest_url));
    const std::string digest = util::printable_line(lower_ascii(artifact->sha256));
    if (unsigned_update)
        if (auto agreed = consent_to_unsigned(consent, source, digest, out); !agreed)
            co_return std::move(agreed).error();

    auto bytes = co_await ru::download_artifact(*client, manifest_url, ref);
    if (!bytes)
        co_return std::move(bytes).error().context(
            fmt::format("downloading {} from remote manifest", filename));
    // With a pinned release key nothing unsigned replaces this tool: the signature covers the
    // statement of kind, platform, version, name, size and digest, and these bytes must be the
    // ones it names.
    const std::string_view body(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (auto signed_release = ru::check_signed_install(ref, body, zuvo_version, release_floors);
        !signed_release)
        co_return std::move(signed_release).error().context("refusing the update");

    out << "Update staged. Restarting\u2026\n";
    out.flush();
    co_return stage_and_restart_cli(*bytes, executable);
}

boost::asio::awaitable<util::Result<void>>
run_daemon_update_from_url(DaemonLink link, std::string manifest_url,
                           std::optional<std::string> token, bool refresh_artifacts,
                           std::ostream& out) {
    out << fmt::format("Asking daemon to update itself and its CLI from {}\u2026\n",
                       ru::redact_url(manifest_url));
    out.flush();
    protocol::ClientMessage request =
        protocol::request::DaemonSelfUpdateFromUrl{manifest_url, token, refresh_artifacts};
    if (auto sent = co_await link.send(request); !sent)
        co_return std::move(sent).error();

    while (true) {
        auto message = co_await link.recv();
        if (!message)
            co_return std::move(message).error();
        if (const auto* notice = protocol::get_if<protocol::msg::ClientNotice>(&*message)) {
            if (link.print_notice)
                link.print_notice(notice->notice);
        } else if (const auto* error = protocol::get_if<protocol::msg::Error>(&*message)) {
            co_return util::Error::msg(fmt::format("server error: {}", error->message));
        } else if (const auto* ack = protocol::get_if<protocol::msg::DaemonUpdateAck>(&*message)) {
            if (!ack->ok)
                co_return util::Error::msg(fmt::format("daemon refused update: {}", ack->message));
            // The daemon's words reach the terminal as text, never as control sequences.
            out << fmt::format("daemon: {}\n", util::printable(ack->message));
            co_return util::Result<void>{};
        } else {
            spdlog::debug("recv_response: dropping unsolicited push while awaiting reply");
        }
    }
}

} // namespace zuvo::client::update
