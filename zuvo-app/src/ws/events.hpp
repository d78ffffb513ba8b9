// The event dispatcher: every message the daemon pushes on the live connection becomes state
// changes, completed reply slots (always before any event) and named "zuvo:" events whose
// payloads are JSON objects with keys in byte order.
#pragma once

#include "local/host.hpp"
#include "state/state.hpp"
#include "ws/event_sink.hpp"

#include <zuvo/protocol/messages.hpp>

#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuvo::app::ws {

// What one dispatch call works with. Everything but `state`, `sink` and `host` is optional.
struct EventContext {
    AppState& state;
    EventSink& sink;
    const Host& host;
    // The generation of the connection whose reader dispatches.
    std::uint64_t generation = 0;
    // Sends a request's JSON text on the connection of `generation`, and nothing when that
    // connection is gone (answers go only to the connection that asked).
    std::function<void(std::uint64_t generation, std::string json)> answer{};
    // Runs a job off the reader (the blocking pool); unset runs it at once.
    std::function<void(std::function<void()>)> spawn_blocking{};
    // Reads the app's own log for the daemon; unset reads the log files of `host`.
    std::function<util::Result<std::vector<std::string>>(std::optional<std::uint32_t>)> read_log{};
    // The artifact folder; unset resolves it from `host`.
    std::function<util::Result<std::filesystem::path>()> artifact_dir{};
};

// Handles one message completely; never fails.
void dispatch_event(EventContext& ctx, protocol::ServerMessage message);

// The page event that a server message of wire tag `tag` becomes; empty for tags the page never
// sees.
std::string_view event_of_tag(std::string_view tag);

// What the page is told of a text frame that is no readable server message but whose tag can
// still be read: {event, ids, type}, where `ids` holds the string members among the ids that
// pages match answers by (project, path, request, session, chat, node, task, team, note). None
// when the frame is no JSON object (or array) with a string tag, or its tag reaches no page
// event. The page ends the waits for that event (and those ids) at once.
std::optional<boost::json::object> unreadable_report(std::string_view text);

// The variant positions that have a handler, in table order (one per variant when complete).
std::vector<std::size_t> routed_positions();

// ---- side operations of the dispatcher

struct ErrorPolicy {
    bool complete_new_session = true;
    bool emit_error = true;
};
// Whether a daemon error may fail a waiting new-session command (not when it names a session
// by its UUID) and whether it is shown (not the two "no cluster" texts).
ErrorPolicy server_error_policy(std::string_view text);

// The list without entries whose host part is exactly "127.0.0.1" or "localhost".
std::vector<std::string> without_loopback_addresses(std::vector<std::string> addresses);
// Copies of the candidates the profile's list lacks, in candidate order.
std::vector<std::string> missing_addresses(const std::vector<std::string>& candidates,
                                           const std::vector<std::string>& profile);
// Merges the addresses the cluster reports for its nodes into the profiles that already know
// one of them; true when a profile changed.
bool merge_node_addresses(const protocol::ClusterInfo& cluster,
                          std::vector<ConnectionProfile>& profiles);

// The `app_log_response` request text answering `request_id` with the log or its error; text
// that is not UTF-8 is sent with U+FFFD in place of the bad bytes.
std::string app_log_response_json(const protocol::Uuid& request_id,
                                  const util::Result<std::vector<std::string>>& log);

} // namespace zuvo::app::ws
