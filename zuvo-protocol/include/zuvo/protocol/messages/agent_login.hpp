// Server messages about signing a session's agent in with its provider.
#pragma once

#include <zuvo/protocol/session.hpp>
#include <zuvo/protocol/wire.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zuvo::protocol::msg {

// The agent of a session has to be signed in before it can work.
struct AgentAuthRequired {
    Uuid session_id;
    // None differs from an empty string: the two compare unequal, so a sender should not use "" to
    // mean that no user is given.
    std::optional<std::string> run_as_user;
    std::string working_dir;
    AgentProvider provider = AgentProvider::claude;
    std::string detail;
    static constexpr std::size_t index = 22;
    static constexpr std::string_view tag = "agent_auth_required";
    static constexpr RecordInfo record_info{"ServerMessage::AgentAuthRequired", true};
    static constexpr auto fields() {
        using M = AgentAuthRequired;
        // `run_as_user` is listed with dflt because it may be none; the other four are req. That
        // includes `provider`, whose initializer merely sets what a newly built message holds, so
        // a sender has to assign it for another provider.
        return FieldList{req("session_id", &M::session_id), dflt("run_as_user", &M::run_as_user),
                         req("working_dir", &M::working_dir), req("provider", &M::provider),
                         req("detail", &M::detail)};
    }
    friend bool operator==(const AgentAuthRequired&, const AgentAuthRequired&) = default;
};

// A sign-in has started: the user opens `url`, possibly entering `user_code`.
struct AgentLoginPrompt {
    Uuid session_id;
    AgentProvider provider = AgentProvider::claude;
    std::string url;
    std::optional<std::string> user_code;
    // Independent of `user_code`: nothing in this struct ties the two, so a receiver has to look
    // at both.
    bool needs_code = false;
    static constexpr std::size_t index = 23;
    static constexpr std::string_view tag = "agent_login_prompt";
    static constexpr RecordInfo record_info{"ServerMessage::AgentLoginPrompt", true};
    static constexpr auto fields() {
        using M = AgentLoginPrompt;
        return FieldList{req("session_id", &M::session_id), req("provider", &M::provider),
                         req("url", &M::url), dflt("user_code", &M::user_code),
                         req("needs_code", &M::needs_code)};
    }
    friend bool operator==(const AgentLoginPrompt&, const AgentLoginPrompt&) = default;
};

// The sign-in process ended.
struct AgentLoginCompleted {
    Uuid session_id;
    // A newly built message reads as a failed sign-in until the sender sets this.
    bool success = false;
    // Optional so that a missing exit code stays distinct from 0; an empty value and 0 compare
    // unequal. The outcome is in `success`, which is present either way.
    std::optional<std::int32_t> exit_code;
    static constexpr std::size_t index = 24;
    static constexpr std::string_view tag = "agent_login_completed";
    static constexpr RecordInfo record_info{"ServerMessage::AgentLoginCompleted", true};
    static constexpr auto fields() {
        return FieldList{req("session_id", &AgentLoginCompleted::session_id),
                         req("success", &AgentLoginCompleted::success),
                         dflt("exit_code", &AgentLoginCompleted::exit_code)};
    }
    friend bool operator==(const AgentLoginCompleted&, const AgentLoginCompleted&) = default;
};

} // namespace zuvo::protocol::msg
