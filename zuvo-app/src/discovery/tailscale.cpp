// Tailscale status and MagicDNS names.
#include "discovery/tailscale.hpp"

#include <zuvo/util/async.hpp>
#include <zuvo/util/program_path.hpp>

#include <boost/asio/ip/address.hpp>
#include <boost/json/parse.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <vector>

// Runs a command-line program under a time limit and turns its JSON status into a lookup from
// address to DNS name. A lookup in the cache takes its answer from a recent map when there is one;
// otherwise it calls its status source, which for the process-wide cache spawns the program,
// drains its output through a pipe, reaps it and parses the text. The map is then rebuilt whole
// and replaces the old one. Failures at the process and parse stages collapse into one empty or
// error result, and a failed read leaves the cache as it was.
extern char** environ;

namespace zuvo::app::discovery {

namespace json = boost::json;

namespace {

// Whether the child `pid` has ended by `deadline`; it is left to be reaped.
bool exited_within(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Zeroed on each pass because WNOHANG reports "nothing yet" as success, told apart only by
        // an si_pid that is still 0.
        siginfo_t info{};
        // WNOWAIT keeps the ended child as a zombie, so its pid cannot be reused before the
        // caller's kill and waitpid.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (info.si_pid == pid)
            return true;
        // Tested after the wait, so a child that has already ended counts even when the deadline
        // has passed.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs `program` with `args` and returns its standard output when it exited with 0 within
// `limit`; a program still running then is killed.
std::optional<std::string> run_capture(const std::string& program,
                                       const std::vector<std::string>& args,
                                       std::chrono::milliseconds limit) {
    std::vector<std::string> argv_store{program};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    // These pointers refer into the strings of argv_store, which must stay unchanged and alive
    // until the spawn returns.
    std::vector<char*> argv;
    for (auto& a : argv_store)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    // Close-on-exec keeps both pipe ends out of the new program; the dup2 copy on descriptor 1
    // does not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Its own process group, so that a program stopped at the limit takes its children along.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's pid, which is what the kill of -pid
    // below relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool timed_out = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The remainder is cut to whole milliseconds, so 0.6 ms left already counts as expired and
        // poll never gets a negative, endless timeout.
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            // Only a poll result of 0 is a timeout; after a poll error the child still gets the
            // remaining time to exit.
            timed_out = ready == 0;
            break;
        }
        char buf[8192];
        const auto n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file comes once every write end is closed, hence the parent's own close after the
        // spawn; a descendant holding the output open delays it up to the limit.
        if (n <= 0)
            break;
        output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // A program that closed its output may still run: its end is awaited within the same limit.
    if (!timed_out && !exited_within(pid, deadline))
        timed_out = true;
    if (timed_out)
        ::kill(-pid, SIGKILL);
    // Reaps the child on every path, after a kill too, so no zombie is left.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

} // namespace

std::optional<std::string> run_tool(const std::string& name, const std::vector<std::string>& args,
                                    const std::string& search_path,
                                    std::chrono::milliseconds limit) {
    // Only the absolute folders of the search path: a relative one is the working folder's.
    auto program = util::find_program_in(name, search_path);
    if (!program)
        return std::nullopt;
    return run_capture(program->string(), args, limit);
}

util::Result<json::value> tailscale_status_json(const std::string& search_path,
                                                std::chrono::milliseconds limit) {
    const auto not_detected = util::Error::msg("Tailscale not detected");
    // A missing program, a failed start, a non-zero exit and a timeout all arrive here as the same
    // empty result.
    auto output = run_tool("tailscale", {"status", "--json"}, search_path, limit);
    if (!output)
        return not_detected;
    boost::system::error_code ec;
    auto value = json::parse(*output, ec);
    if (ec)
        return not_detected;
    return value;
}

void collect_ip_to_dns(const json::value& node, std::map<std::string, std::string>& map) {
    const auto* obj = node.if_object();
    if (!obj)
        return;
    std::string name;
    if (auto* dns = obj->if_contains("DNSName"); dns && dns->is_string())
        name = std::string(dns->get_string());
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name.empty())
        return;
    auto* ips = obj->if_contains("TailscaleIPs");
    if (!ips || !ips->is_array())
        return;
    // A repeated address takes the name of the node collected last.
    for (const auto& ip : ips->get_array())
        if (ip.is_string())
            map[std::string(ip.get_string())] = name;
}

bool is_tailscale_address(const std::string& host) {
    boost::system::error_code ec;
    const auto a = boost::asio::ip::make_address_v4(host, ec);
    if (ec)
        return false;
    const auto b = a.to_bytes();
    return b[0] == 100 && b[1] >= 64 && b[1] <= 127;
}

MagicDnsCache::MagicDnsCache(StatusSource source, std::function<Clock::time_point()> now)
    : source_(std::move(source)), now_(std::move(now)) {}

std::optional<std::string> MagicDnsCache::lookup(const std::string& host) {
    if (!is_tailscale_address(host))
        return std::nullopt;
    {
        std::lock_guard lock(mutex_);
        if (entry_) {
            const auto age =
                std::chrono::duration_cast<std::chrono::seconds>(now_() - entry_->first);
            // Age is truncated to whole seconds, so 14.9 s counts as 14 and is fresh, while 15.0 s
            // is stale.
            if (age.count() <= 14) {
                auto it = entry_->second.find(host);
                if (it == entry_->second.end())
                    return std::nullopt;
                return it->second;
            }
        }
    }
    // Called without the lock, so a slow read does not block other lookups; two threads may both
    // read, and the later store wins.
    auto status = source_();
    // Nothing is stored on failure, so the next lookup asks the source again.
    if (!status)
        return std::nullopt;
    std::map<std::string, std::string> map;
    if (auto* obj = status->if_object()) {
        if (auto* self = obj->if_contains("Self"))
            collect_ip_to_dns(*self, map);
        if (auto* peers = obj->if_contains("Peer"); peers && peers->is_object())
            for (const auto& member : peers->get_object())
                collect_ip_to_dns(member.value(), map);
    }
    // Copied out before the map is moved into the entry.
    std::optional<std::string> answer;
    if (auto it = map.find(host); it != map.end())
        answer = it->second;
    // Taken after the read, so the time the source needed does not shorten the entry's freshness.
    const auto stamp = now_();
    std::lock_guard lock(mutex_);
    entry_.emplace(stamp, std::move(map));
    return answer;
}

boost::asio::awaitable<std::optional<std::string>> magicdns_hostname_for_ip(std::string host) {
    // Spares other hosts the trip to the blocking pool.
    if (!is_tailscale_address(host))
        co_return std::nullopt;
    // Built once, on the first call that gets here, and shared by all later ones; its mutex guards
    // lookups running on several pool threads.
    static MagicDnsCache cache(
        [] {
            // PATH is looked up at each status read; when unset, the empty search path finds no
            // program.
            const char* path = std::getenv("PATH");
            return tailscale_status_json(path ? path : "");
        },
        [] { return MagicDnsCache::Clock::now(); });
    co_return co_await util::run_blocking(
        [host](const std::atomic<bool>&) { return cache.lookup(host); });
}

} // namespace zuvo::app::discovery
