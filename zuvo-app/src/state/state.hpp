// AppState: the one shared state of the desktop app. The live connection slot guarded by the
// connection generation, keep-alive readings, the saved profiles, the session caches and the
// reply slots through which a waiting command receives the daemon's answer.
//
// Every field has its own lock, taken briefly and never held across an await; no operation
// holds two of them at once.
#pragma once

#include "local/artifacts.hpp"
#include "local/host.hpp"
#include "local/profiles.hpp"
#include "state/handed_paths.hpp"
#include "state/session_state.hpp"

#include <zuvo/protocol/session.hpp>
#include <zuvo/protocol/uuid.hpp>
#include <zuvo/util/error.hpp>
#include <zuvo/util/oneshot.hpp>

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::app {

// What the state needs of a live daemon connection; the connection client implements it.
class LiveConnection {
public:
    virtual ~LiveConnection();
    // The generation of the attempt that built this connection.
    virtual std::uint64_t generation() const = 0;
    // Stops the reader, keep-alive and writer tasks, in that order, without waiting for them.
    virtual void abort_tasks() = 0;
    // Queues one request (its JSON text) on the normal queue; fails when the writer has gone.
    virtual boost::asio::awaitable<util::Result<void>> send_text(std::string json) = 0;

    // ---- for the terminal session commands
    // Queues one request on the priority queue (keystrokes, resizes), which the writer drains
    // before the normal one. A connection without one sends it on the normal queue.
    virtual boost::asio::awaitable<util::Result<void>> send_priority_text(std::string json) {
        return send_text(std::move(json));
    }
    // Where and how this connection was made (side channels, claims). The connection client
    // overrides it; the default knows nothing.
    virtual ConnectionFacts facts() const { return {}; }

    // The user agreed that secrets may travel over this connection although it is not
    // encrypted. It holds for this connection only: a new one starts without it.
    void allow_plain_secrets() { plain_secrets_allowed_.store(true); }
    bool plain_secrets_allowed() const { return plain_secrets_allowed_.load(); }

private:
    std::atomic<bool> plain_secrets_allowed_{false};
};

// One answered chunk of a chunked download.
struct FsChunkReply {
    std::vector<std::uint8_t> data;
    std::uint64_t total_size = 0;
    bool eof = false;
};

// A slot for at most one waiting sender. Putting a new sender drops the old one, whose waiter
// then reads "closed".
// A waiter may name what it waits for (`key`, e.g. the session it kills); a reply that names
// something else then leaves it waiting.
inline bool answers(const std::string& key, std::string_view reply) {
    return key == reply;
}

template <class T, class Key = std::string> class ReplySlot {
public:
    // Answers the ticket of this sender, for `withdraw`.
    std::uint64_t put(util::OneshotSender<T> sender, std::optional<Key> key = std::nullopt) {
        std::optional<util::OneshotSender<T>> old;
        std::lock_guard lock(mutex_);
        old = std::exchange(sender_, std::move(sender));
        key_ = std::move(key);
        return ++ticket_;
    }
    // Drops the sender put with `ticket` when it still waits here: a call that ends clears its
    // own slot, so a late answer to its request reaches nobody, never a later call's sender.
    void withdraw(std::uint64_t ticket) {
        std::optional<util::OneshotSender<T>> old;
        std::lock_guard lock(mutex_);
        if (ticket != ticket_ || !sender_)
            return;
        key_.reset();
        old = std::exchange(sender_, std::nullopt);
    }
    std::optional<util::OneshotSender<T>> take() {
        std::lock_guard lock(mutex_);
        key_.reset();
        return std::exchange(sender_, std::nullopt);
    }
    // Sends `value` when a sender waits; false when the slot was empty.
    bool complete(T value) {
        auto s = take();
        return s && s->send(std::move(value));
    }
    // Sends `value` when a sender waits that named nothing or a key that `reply` answers
    // (`answers(key, reply)`); false otherwise (a waiter for something else stays in place).
    template <class Reply> bool complete_for(const Reply& reply, T value) {
        std::optional<util::OneshotSender<T>> s;
        {
            std::lock_guard lock(mutex_);
            if (!sender_ || (key_ && !answers(*key_, reply)))
                return false;
            key_.reset();
            s = std::exchange(sender_, std::nullopt);
        }
        return s->send(std::move(value));
    }

private:
    std::mutex mutex_;
    std::optional<util::OneshotSender<T>> sender_;
    std::optional<Key> key_;
    std::uint64_t ticket_ = 0;
};

// Senders keyed by request id; each id belongs to one request.
template <class T> class ReplyMap {
public:
    void insert(const std::string& id, util::OneshotSender<T> sender) {
        std::optional<util::OneshotSender<T>> old;
        std::lock_guard lock(mutex_);
        auto [it, fresh] = map_.try_emplace(id, std::move(sender));
        if (!fresh) {
            old.emplace(std::move(it->second));
            it->second = std::move(sender);
        }
    }
    void erase(const std::string& id) {
        std::optional<util::OneshotSender<T>> old;
        std::lock_guard lock(mutex_);
        if (auto it = map_.find(id); it != map_.end()) {
            old.emplace(std::move(it->second));
            map_.erase(it);
        }
    }
    // Removes the entry and sends `value` to it; false when no command registered the id.
    bool complete(const std::string& id, T value) {
        std::optional<util::OneshotSender<T>> s;
        {
            std::lock_guard lock(mutex_);
            auto it = map_.find(id);
            if (it == map_.end())
                return false;
            s.emplace(std::move(it->second));
            map_.erase(it);
        }
        return s->send(std::move(value));
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return map_.size();
    }
    // Drops every sender: each waiter reads "closed".
    void clear() {
        std::map<std::string, util::OneshotSender<T>> old;
        std::lock_guard lock(mutex_);
        old.swap(map_);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, util::OneshotSender<T>> map_;
};

class AppState {
public:
    // A fresh state whose profiles are those of `load_profiles`. Cannot fail.
    static std::shared_ptr<AppState> create(const Host& host);
    explicit AppState(std::vector<ConnectionProfile> profiles);

    // ---- the connection slot and its generation
    // The installed connection, or nothing.
    std::shared_ptr<LiveConnection> connection() const;
    // The installed connection, or the error "not connected to daemon".
    util::Result<std::shared_ptr<LiveConnection>> require_connection() const;
    // Starts a connection attempt: the generation it owns (the incremented value).
    std::uint64_t begin_attempt();
    // Supersedes every attempt still in progress (disconnect does this before clearing).
    void bump_generation();
    std::uint64_t generation() const;
    // Removes the installed connection, if any, and stops its tasks.
    void clear_connection();
    // Installs `c` when `g` is still current (stopping the tasks of a connection it replaces);
    // otherwise stops c's tasks, drops it and answers false. Check and swap are one step, and
    // `before`, when given, runs inside it, only when `c` is installed.
    bool install_connection(std::shared_ptr<LiveConnection> c, std::uint64_t g,
                            const std::function<void()>& before = {});
    // Removes the installed connection only when it belongs to `g` and stops its tasks (its
    // reader, the usual caller, ends right after). True when it removed it.
    bool clear_connection_if_current(std::uint64_t g);
    // Runs `f` only while the connection of `g` is the installed one, and never while a
    // connection is installed or removed: once a connection has replaced another, the old
    // one's reader cannot reach the page any more. False (and `f` not run) when `g` is not
    // installed. `f` may change the slot itself.
    bool while_current(std::uint64_t g, const std::function<void()>& f);

    // ---- keep-alive readings
    std::atomic<std::uint64_t> last_pong_ms{0};
    std::atomic<bool> stale{false};

    // ---- profiles
    std::vector<ConnectionProfile> profiles() const;
    void replace_profiles(std::vector<ConnectionProfile> list);
    // Changes the list and saves it under one lock, so that saves reach the file in the order
    // of the changes. When `change` fails, nothing changes and nothing is written; when the
    // save fails, the change stays in memory and the error is returned.
    util::Result<void> update_profiles(
        const Host& host,
        const std::function<util::Result<void>(std::vector<ConnectionProfile>&)>& change);

    // Changes the list under its lock and, only when `change` answers true, saves it under the
    // same lock. True when it changed; the save's failure is returned (the change stays).
    util::Result<bool>
    change_profiles(const Host& host,
                    const std::function<bool(std::vector<ConnectionProfile>&)>& change);

    // ---- session caches
    std::vector<protocol::SessionInfo> sessions() const;
    // Changes the cached list in one step under its lock.
    void update_sessions(const std::function<void(std::vector<protocol::SessionInfo>&)>& change);
    void set_sessions(std::vector<protocol::SessionInfo> list);
    void clear_sessions();
    bool is_attached(const protocol::Uuid& id) const;
    void mark_attached(const protocol::Uuid& id);
    void mark_detached(const protocol::Uuid& id);
    void clear_attached();
    std::vector<protocol::Uuid> attached_sessions() const;

    std::optional<std::string> connection_id() const;
    void set_connection_id(std::optional<std::string> id);

    // ---- reply slots
    ReplySlot<util::Result<std::string>, NewSessionFixed> pending_new_session;
    ReplySlot<util::Result<void>> pending_create_project;
    ReplySlot<util::Result<void>> pending_update_project;
    ReplySlot<util::Result<void>> pending_delete_project;
    // Our own project changes go one at a time per kind, so that no call replaces the sender
    // of another that still waits.
    Turnstile create_project_turn;
    Turnstile update_project_turn;
    Turnstile delete_project_turn;
    ReplySlot<util::Result<void>> pending_kill_session;
    ReplySlot<std::vector<std::string>> pending_local_addresses;
    ReplyMap<util::Result<std::string>> pending_session_files;
    ReplyMap<util::Result<FsChunkReply>> pending_fs_chunks;

    // A redirect to `leader` ("host:port"): "redirect:<leader>" goes to the first waiting of
    // new session, create, update and delete project, kill session. False when none waited
    // (the caller then tells the user interface instead).
    bool offer_redirect(const std::string& leader);
    // A daemon error goes to every waiting one of those five; new session takes part only
    // when `include_new_session`. Answers how many received it.
    int offer_error(const std::string& text, bool include_new_session);
    // Ends every command that waits for a reply: the slots that take an error get `text`, the
    // others and the maps are emptied (their waiters read "closed").
    void release_waiters(const std::string& text);

    // ---- chunked artifact downloads the app asked for, and the artifacts it verified
    ArtifactDownloads artifact_downloads;
    VerifiedArtifacts verified_artifacts;

    // ---- the terminal session commands' turns and leader redirect
    SessionCommandState session_commands;

    // ---- the local paths the user picked or dropped, the only ones raw-path commands take
    HandedPaths handed_paths;
    // ---- the files staged for the system clipboard, the only ones the page may put on it
    StagedFiles staged_files;

private:
    // Taken around every change of the slot and every `while_current`, before the slot's lock.
    mutable std::recursive_mutex turn_;
    mutable std::shared_mutex connection_mutex_;
    std::shared_ptr<LiveConnection> connection_;
    std::atomic<std::uint64_t> generation_{0};

    mutable std::mutex profiles_mutex_;
    std::vector<ConnectionProfile> profiles_;

    mutable std::mutex sessions_mutex_;
    std::vector<protocol::SessionInfo> sessions_;
    mutable std::mutex attached_mutex_;
    std::set<protocol::Uuid> attached_;
    mutable std::mutex connection_id_mutex_;
    std::optional<std::string> connection_id_;
};

} // namespace zuvo::app
