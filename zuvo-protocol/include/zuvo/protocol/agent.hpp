// Agent events: one step of the stream an agent run produces while it works.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <variant>

namespace zuvo::protocol {

// Tagged by "type"; there is no catch-all, so an unknown tag fails the enclosing message.
struct AgentEvent {
    // Both fields are listed with dflt, so unlike the other events this one has no req field. An
    // absent value and an empty string stay distinct: std::nullopt does not equal "" under the
    // comparison below.
    struct Init {
        std::optional<std::string> session_id; // the agent's own session identifier, free text
        std::optional<std::string> model;

        // Value of "type" that selects this struct; it must differ from the tags of the other
        // alternatives, and renaming the struct leaves it unchanged.
        static constexpr std::string_view tag = "init";
        static constexpr RecordInfo record_info{"AgentEvent::Init", true};
        // Pairs each wire key with its member. A member added to the struct needs an entry here
        // too, while the defaulted operator== picks it up by itself.
        static constexpr auto fields() {
            return FieldList{dflt("session_id", &Init::session_id), dflt("model", &Init::model)};
        }
        friend bool operator==(const Init&, const Init&) = default;
    };
    struct ToolCallStarted {
        std::string id;
        std::string name;
        std::string input_summary;

        static constexpr std::string_view tag = "tool_call_started";
        static constexpr RecordInfo record_info{"AgentEvent::ToolCallStarted", true};
        static constexpr auto fields() {
            return FieldList{req("id", &ToolCallStarted::id), req("name", &ToolCallStarted::name),
                             dflt("input_summary", &ToolCallStarted::input_summary)};
        }
        friend bool operator==(const ToolCallStarted&, const ToolCallStarted&) = default;
    };
    // Carries only the id and the outcome, so a reader who needs the tool's name must keep it from
    // the ToolCallStarted with the same id.
    struct ToolCallFinished {
        std::string id;
        // Initialized so that a default-built event has a defined value and does not claim
        // success.
        bool ok = false;

        static constexpr std::string_view tag = "tool_call_finished";
        static constexpr RecordInfo record_info{"AgentEvent::ToolCallFinished", true};
        static constexpr auto fields() {
            return FieldList{req("id", &ToolCallFinished::id), req("ok", &ToolCallFinished::ok)};
        }
        friend bool operator==(const ToolCallFinished&, const ToolCallFinished&) = default;
    };
    struct TextDelta {
        std::string text;

        static constexpr std::string_view tag = "text_delta";
        static constexpr RecordInfo record_info{"AgentEvent::TextDelta", true};
        static constexpr auto fields() { return FieldList{req("text", &TextDelta::text)}; }
        friend bool operator==(const TextDelta&, const TextDelta&) = default;
    };
    // Same shape as TextDelta but a separate type, so the tag and the variant's alternative, not
    // the content, tell the two apart.
    struct Reasoning {
        std::string text;

        static constexpr std::string_view tag = "reasoning";
        static constexpr RecordInfo record_info{"AgentEvent::Reasoning", true};
        static constexpr auto fields() { return FieldList{req("text", &Reasoning::text)}; }
        friend bool operator==(const Reasoning&, const Reasoning&) = default;
    };
    struct Stderr {
        std::string line;

        static constexpr std::string_view tag = "stderr";
        static constexpr RecordInfo record_info{"AgentEvent::Stderr", true};
        static constexpr auto fields() { return FieldList{req("line", &Stderr::line)}; }
        friend bool operator==(const Stderr&, const Stderr&) = default;
    };
    // Code that sets raw to a JSON null gets a value unequal to one with raw empty, although null
    // read from the wire gives the empty one.
    struct Result {
        bool success = false;
        std::string summary;
        std::optional<boost::json::value> raw; // kept unchanged; null reads as none

        static constexpr std::string_view tag = "result";
        static constexpr RecordInfo record_info{"AgentEvent::Result", true};
        static constexpr auto fields() {
            return FieldList{req("success", &Result::success), dflt("summary", &Result::summary),
                             dflt("raw", &Result::raw)};
        }
        friend bool operator==(const Result&, const Result&) = default;
    };
    struct Error {
        std::string message;

        static constexpr std::string_view tag = "error";
        static constexpr RecordInfo record_info{"AgentEvent::Error", true};
        static constexpr auto fields() { return FieldList{req("message", &Error::message)}; }
        friend bool operator==(const Error&, const Error&) = default;
    };

    // A default-built AgentEvent holds the first alternative, an Init with both fields empty, so
    // putting another type first changes that default.
    std::variant<Init, ToolCallStarted, ToolCallFinished, TextDelta, Reasoning, Stderr, Result,
                 Error>
        value;

    static constexpr UnionInfo union_info{"AgentEvent", "type"};
    // Equal only when both hold the same alternative with equal members: a TextDelta "a" and a
    // Reasoning "a" differ.
    friend bool operator==(const AgentEvent&, const AgentEvent&) = default;
};

} // namespace zuvo::protocol
