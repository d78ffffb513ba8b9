// Requests about agent documents and agent assets: stored records, discovery on a node's disk,
// status and writing out.
#pragma once

#include <zuvo/protocol/agent_asset.hpp>
#include <zuvo/protocol/agent_doc.hpp>
#include <zuvo/protocol/wire.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zuvo::protocol::request {

// Has no parameters, so it goes out as {"type":"list_agent_docs"} alone. The twelve requests of
// this header hold variant numbers 171 to 182 in `ClientMessageVariant`, counted from zero, in the
// order they are declared here. That order comes from the variant list and not from this header: a
// new struct added here cannot be sent until it is listed there too.
struct ListAgentDocs {
    static constexpr std::string_view tag = "list_agent_docs";
    static constexpr RecordInfo record_info{"ClientMessage::ListAgentDocs", true};
    static constexpr auto fields() { return FieldList<>{}; }
    friend bool operator==(const ListAgentDocs&, const ListAgentDocs&) = default;
};

// Carries a complete record rather than a set of changes, so the caller fills in the whole
// `AgentDocRecord` before sending. Strings inside the record count as strings of the request: one
// that is not valid UTF-8 makes `serialize` fail for the whole message.
struct SaveAgentDoc {
    AgentDocRecord doc;
    static constexpr std::string_view tag = "save_agent_doc";
    static constexpr RecordInfo record_info{"ClientMessage::SaveAgentDoc", true};
    static constexpr auto fields() {
        using R = SaveAgentDoc;
        return FieldList{req("doc", &R::doc)};
    }
    friend bool operator==(const SaveAgentDoc&, const SaveAgentDoc&) = default;
};

// Names the document by id alone. The key is "id" here but "doc_id" in the status and apply
// requests, so the three are not interchangeable on the wire.
struct DeleteAgentDoc {
    Uuid id;
    static constexpr std::string_view tag = "delete_agent_doc";
    static constexpr RecordInfo record_info{"ClientMessage::DeleteAgentDoc", true};
    static constexpr auto fields() {
        using R = DeleteAgentDoc;
        return FieldList{req("id", &R::id)};
    }
    friend bool operator==(const DeleteAgentDoc&, const DeleteAgentDoc&) = default;
};

struct DiscoverAgentDocs {
    AgentDocScope scope;
    // An absent node is a distinct state from any Uuid value, including an all-zero one, so leave
    // the optional empty to name no node instead of filling in a blank id.
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "discover_agent_docs";
    static constexpr RecordInfo record_info{"ClientMessage::DiscoverAgentDocs", true};
    static constexpr auto fields() {
        using R = DiscoverAgentDocs;
        return FieldList{req("scope", &R::scope), opt("node_id", &R::node_id)};
    }
    friend bool operator==(const DiscoverAgentDocs&, const DiscoverAgentDocs&) = default;
};

// Asks about a single document, unlike its asset counterpart `GetAgentAssetStatus`, which takes a
// scope and no id.
struct GetAgentDocStatus {
    Uuid doc_id;
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "get_agent_doc_status";
    static constexpr RecordInfo record_info{"ClientMessage::GetAgentDocStatus", true};
    static constexpr auto fields() {
        using R = GetAgentDocStatus;
        return FieldList{req("doc_id", &R::doc_id), opt("node_id", &R::node_id)};
    }
    friend bool operator==(const GetAgentDocStatus&, const GetAgentDocStatus&) = default;
};

// Writes a document's targets to disk: the selected keys, or none to select nothing (the key is
// then left out).
struct ApplyAgentDoc {
    Uuid doc_id;
    // None and an empty vector are different values. With none, `omit_when_none()` drops the
    // "targets" key; with an empty vector the optional holds a value, so the key is still written,
    // with an empty list. The defaulted comparison keeps them apart as well: a request with none
    // is not equal to one with an empty vector.
    std::optional<std::vector<std::string>> targets;
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "apply_agent_doc";
    static constexpr RecordInfo record_info{"ClientMessage::ApplyAgentDoc", true};
    static constexpr auto fields() {
        using R = ApplyAgentDoc;
        // `omit_when_none()` is set on "targets" only. "node_id" is a plain `opt`, so its key is
        // not dropped in the same way when no node is given. Keep the mark on the right field when
        // editing this list, as moving it changes the JSON that the peer sees.
        return FieldList{req("doc_id", &R::doc_id), opt("targets", &R::targets).omit_when_none(),
                         opt("node_id", &R::node_id)};
    }
    friend bool operator==(const ApplyAgentDoc&, const ApplyAgentDoc&) = default;
};

struct ListAgentAssets {
    static constexpr std::string_view tag = "list_agent_assets";
    static constexpr RecordInfo record_info{"ClientMessage::ListAgentAssets", true};
    static constexpr auto fields() { return FieldList<>{}; }
    friend bool operator==(const ListAgentAssets&, const ListAgentAssets&) = default;
};

// Sends the asset's parts as separate fields, with no id among them, whereas `SaveAgentDoc` sends
// a whole record. What identifies the asset in this request is its scope, kind and relative path.
struct SaveAgentAsset {
    AgentDocScope scope;
    // The initialiser only sets what a newly made C++ object holds. The field is registered with
    // `req`, not `dflt`, so set it explicitly for an asset of another kind: a forgotten assignment
    // goes out as a skill without any error.
    AgentAssetKind kind = AgentAssetKind::skill;
    // File names on POSIX systems may hold arbitrary bytes, but this one travels as JSON text. A
    // path that is not valid UTF-8 makes `serialize` fail, and the same holds for `content`, so
    // binary data cannot be sent through either field as it is.
    std::string rel_path;
    std::string content;
    static constexpr std::string_view tag = "save_agent_asset";
    static constexpr RecordInfo record_info{"ClientMessage::SaveAgentAsset", true};
    static constexpr auto fields() {
        using R = SaveAgentAsset;
        return FieldList{req("scope", &R::scope), req("kind", &R::kind),
                         req("rel_path", &R::rel_path), req("content", &R::content)};
    }
    friend bool operator==(const SaveAgentAsset&, const SaveAgentAsset&) = default;
};

// Has the same shape as `DeleteAgentDoc`, and only the tag separates them on the wire. Both hold a
// bare Uuid, so the compiler cannot catch a document id placed in this request.
struct DeleteAgentAsset {
    Uuid id;
    static constexpr std::string_view tag = "delete_agent_asset";
    static constexpr RecordInfo record_info{"ClientMessage::DeleteAgentAsset", true};
    static constexpr auto fields() {
        using R = DeleteAgentAsset;
        return FieldList{req("id", &R::id)};
    }
    friend bool operator==(const DeleteAgentAsset&, const DeleteAgentAsset&) = default;
};

// Takes a scope and an optional node just as `DiscoverAgentDocs` does, but it is a separate type
// so that the tag selects assets rather than documents.
struct DiscoverAgentAssets {
    AgentDocScope scope;
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "discover_agent_assets";
    static constexpr RecordInfo record_info{"ClientMessage::DiscoverAgentAssets", true};
    static constexpr auto fields() {
        using R = DiscoverAgentAssets;
        return FieldList{req("scope", &R::scope), opt("node_id", &R::node_id)};
    }
    friend bool operator==(const DiscoverAgentAssets&, const DiscoverAgentAssets&) = default;
};

struct GetAgentAssetStatus {
    AgentDocScope scope;
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "get_agent_asset_status";
    static constexpr RecordInfo record_info{"ClientMessage::GetAgentAssetStatus", true};
    static constexpr auto fields() {
        using R = GetAgentAssetStatus;
        return FieldList{req("scope", &R::scope), opt("node_id", &R::node_id)};
    }
    friend bool operator==(const GetAgentAssetStatus&, const GetAgentAssetStatus&) = default;
};

// Applies several assets in one message, where `ApplyAgentDoc` takes one document and picks among
// its targets. The ids are a vector, so their order is kept and a repeated id is sent twice; an
// empty vector is a valid value and goes out as an empty list.
struct ApplyAgentAssets {
    std::vector<Uuid> ids;
    std::optional<Uuid> node_id;
    static constexpr std::string_view tag = "apply_agent_assets";
    static constexpr RecordInfo record_info{"ClientMessage::ApplyAgentAssets", true};
    static constexpr auto fields() {
        using R = ApplyAgentAssets;
        return FieldList{req("ids", &R::ids), opt("node_id", &R::node_id)};
    }
    friend bool operator==(const ApplyAgentAssets&, const ApplyAgentAssets&) = default;
};

} // namespace zuvo::protocol::request
