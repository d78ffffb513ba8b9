/*
 * Guards the live connection, the profiles and the session caches, and routes errors to waiting
 * commands. An attempt takes a number from begin_attempt and presents it to install_connection,
 * which refuses it once the counter has moved on. Code that changes the connection slot locks
 * turn_ first and connection_mutex_ second; keep that order, or two threads can deadlock. Getters
 * for the lists return copies, so callers hold snapshots that later changes do not touch.
 */
#include "state/state.hpp"

namespace zuvo::app {

LiveConnection::~LiveConnection() = default;

std::shared_ptr<AppState> AppState::create(const Host& host) {
    return std::make_shared<AppState>(load_profiles(host));
}

AppState::AppState(std::vector<ConnectionProfile> profiles) : profiles_(std::move(profiles)) {}

std::shared_ptr<LiveConnection> AppState::connection() const {
    std::shared_lock lock(connection_mutex_);
    return connection_;
}

util::Result<std::shared_ptr<LiveConnection>> AppState::require_connection() const {
    auto c = connection();
    if (!c)
        return util::Error::msg("not connected to daemon");
    return c;
}

std::uint64_t AppState::begin_attempt() {
    // fetch_add returns the old value, so the first attempt owns 1, and two simultaneous callers
    // get different numbers.
    return generation_.fetch_add(1) + 1;
}

void AppState::bump_generation() {
    // An attempt that owns 3 now finds 4 and cannot install; a connection already installed stays
    // until it is cleared.
    generation_.fetch_add(1);
}

std::uint64_t AppState::generation() const {
    return generation_.load();
}

void AppState::clear_connection() {
    std::lock_guard turn(turn_);
    // Declared outside the inner block so that, if this is the last reference, the destructor runs
    // after connection_mutex_ is released.
    std::shared_ptr<LiveConnection> old;
    {
        std::unique_lock lock(connection_mutex_);
        old = std::move(connection_);
        connection_.reset();
        if (old)
            old->abort_tasks();
    }
}

bool AppState::install_connection(std::shared_ptr<LiveConnection> c, std::uint64_t g,
                                  const std::function<void()>& before) {
    std::lock_guard turn(turn_);
    // Declared before the lock, so it is destroyed after the unlock, whichever connection ends up
    // in it.
    std::shared_ptr<LiveConnection> dropped;
    std::unique_lock lock(connection_mutex_);
    if (generation_.load() == g) {
        // Runs with connection_mutex_ held exclusively, so `before` must not call connection() or
        // anything else that locks the slot.
        if (before)
            before();
        dropped = std::exchange(connection_, std::move(c));
        if (dropped)
            dropped->abort_tasks();
        return true;
    }
    // The attempt was superseded while it was connecting. `c` must not be null, since it is
    // dereferenced here.
    c->abort_tasks();
    dropped = std::move(c);
    return false;
}

bool AppState::clear_connection_if_current(std::uint64_t g) {
    std::lock_guard turn(turn_);
    std::shared_ptr<LiveConnection> old;
    std::unique_lock lock(connection_mutex_);
    // Compares the connection's own generation, not the counter: if a new attempt has moved the
    // counter to 5, the reader of connection 4 can still remove it.
    if (!connection_ || connection_->generation() != g)
        return false;
    old = std::move(connection_);
    connection_.reset();
    // The connection's other tasks end with it (the caller is usually its own reader).
    old->abort_tasks();
    return true;
}

bool AppState::while_current(std::uint64_t g, const std::function<void()>& f) {
    std::lock_guard turn(turn_);
    {
        std::shared_lock lock(connection_mutex_);
        if (!connection_ || connection_->generation() != g)
            return false;
    }
    // The slot's lock is already released, so `f` may read or change the slot; turn_ is recursive,
    // which lets this thread enter again while changes from other threads wait.
    f();
    return true;
}

std::vector<ConnectionProfile> AppState::profiles() const {
    std::lock_guard lock(profiles_mutex_);
    return profiles_;
}

void AppState::replace_profiles(std::vector<ConnectionProfile> list) {
    std::lock_guard lock(profiles_mutex_);
    profiles_ = std::move(list);
}

util::Result<void> AppState::update_profiles(
    const Host& host,
    const std::function<util::Result<void>(std::vector<ConnectionProfile>&)>& change) {
    std::lock_guard lock(profiles_mutex_);
    auto copy = profiles_;
    // `change` edits a copy, so a failure halfway leaves profiles_ intact. It runs under
    // profiles_mutex_, which is not recursive, so it must not call back into the profile methods.
    if (auto r = change(copy); !r)
        return r;
    profiles_ = std::move(copy);
    return save_profiles(host, profiles_);
}

util::Result<bool> AppState::change_profiles(
    const Host& host, const std::function<bool(std::vector<ConnectionProfile>&)>& change) {
    std::lock_guard lock(profiles_mutex_);
    // Here `change` edits the live list directly, so it must leave the list untouched when it
    // answers false; otherwise the edit stays in memory unsaved.
    if (!change(profiles_))
        return false;
    if (auto r = save_profiles(host, profiles_); !r)
        return r.error();
    return true;
}

void AppState::update_sessions(
    const std::function<void(std::vector<protocol::SessionInfo>&)>& change) {
    std::lock_guard lock(sessions_mutex_);
    // `change` must not call the other session list methods, which lock the same non-recursive
    // mutex.
    change(sessions_);
}

std::vector<protocol::SessionInfo> AppState::sessions() const {
    std::lock_guard lock(sessions_mutex_);
    return sessions_;
}

void AppState::set_sessions(std::vector<protocol::SessionInfo> list) {
    std::lock_guard lock(sessions_mutex_);
    sessions_ = std::move(list);
}

void AppState::clear_sessions() {
    std::lock_guard lock(sessions_mutex_);
    sessions_.clear();
}

bool AppState::is_attached(const protocol::Uuid& id) const {
    std::lock_guard lock(attached_mutex_);
    return attached_.contains(id);
}

void AppState::mark_attached(const protocol::Uuid& id) {
    std::lock_guard lock(attached_mutex_);
    // Marks are not counted: marking an id twice leaves one entry, and a single mark_detached
    // removes it.
    attached_.insert(id);
}

void AppState::mark_detached(const protocol::Uuid& id) {
    std::lock_guard lock(attached_mutex_);
    attached_.erase(id);
}

std::vector<protocol::Uuid> AppState::attached_sessions() const {
    std::lock_guard lock(attached_mutex_);
    return {attached_.begin(), attached_.end()};
}

void AppState::clear_attached() {
    std::lock_guard lock(attached_mutex_);
    attached_.clear();
}

std::optional<std::string> AppState::connection_id() const {
    std::lock_guard lock(connection_id_mutex_);
    return connection_id_;
}

void AppState::set_connection_id(std::optional<std::string> id) {
    std::lock_guard lock(connection_id_mutex_);
    connection_id_ = std::move(id);
}

bool AppState::offer_redirect(const std::string& leader) {
    const std::string text = "redirect:" + leader;
    // Taking the sender settles it: the answer is true whatever send returns, and the slots after
    // this one keep waiting.
    if (auto s = pending_new_session.take())
        return s->send(util::Error::msg(text)), true;
    for (auto* slot : {&pending_create_project, &pending_update_project, &pending_delete_project,
                       &pending_kill_session})
        if (auto s = slot->take()) {
            s->send(util::Error::msg(text));
            return true;
        }
    return false;
}

int AppState::offer_error(const std::string& text, bool include_new_session) {
    int n = 0;
    if (include_new_session && pending_new_session.complete(util::Error::msg(text)))
        ++n;
    // complete empties the slot and is true only when a sender waited and its send succeeded, so
    // empty slots add nothing to the count.
    for (auto* slot : {&pending_create_project, &pending_update_project, &pending_delete_project,
                       &pending_kill_session})
        if (slot->complete(util::Error::msg(text)))
            ++n;
    return n;
}

void AppState::release_waiters(const std::string& text) {
    // Runs first so that these five waiters get the text; the local addresses slot carries a plain
    // list with no room for an error.
    offer_error(text, true);
    (void)pending_local_addresses.take();
    pending_session_files.clear();
    pending_fs_chunks.clear();
}

} // namespace zuvo::app
