// Server messages about agent documents and agent assets: stored records, what a node's disk
// holds, and the outcomes of writing them out.
#pragma once

#include <zuvo/protocol/agent_asset.hpp>
#include <zuvo/protocol/agent_doc.hpp>
#include <zuvo/protocol/wire.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zuvo::protocol::msg {

// Defines plain message structs that carry results about agent documents and agent assets, the
// document half first and the asset half after it. Each struct holds its data and describes itself
// through the same four static members, so generic wire code can work from index, tag, record_info
// and fields(). The two halves run nearly in parallel: list, saved, deleted, discovered, status,
// applied, error. Indexes run from 155 to 168 in declaration order, and every field is listed with
// req. The structs call nothing of each other and share no state.
struct AgentDocs {
    std::vector<AgentDocRecord> docs;
    // A new message needs a number of its own: this header takes 155 to 168, and other messages in
    // this namespace hold lower ones, such as 116 for "agent_event".
    static constexpr std::size_t index = 155;
    static constexpr std::string_view tag = "agent_docs";
    static constexpr RecordInfo record_info{"ServerMessage::AgentDocs", true};
    // A function body is compiled as if it stood after the closing brace, so &R::docs works
    // wherever the member is declared. A member left out of this list still compiles and still
    // counts in ==, so a new member has to be added here too.
    static constexpr auto fields() {
        using R = AgentDocs;
        return FieldList{req("docs", &R::docs)};
    }
    // Compares `docs` alone, since static members are not part of an object. Vectors compare
    // element by element, so the same records in another order make two messages unequal.
    friend bool operator==(const AgentDocs&, const AgentDocs&) = default;
};

struct AgentDocSaved {
    AgentDocRecord doc;
    static constexpr std::size_t index = 156;
    static constexpr std::string_view tag = "agent_doc_saved";
    static constexpr RecordInfo record_info{"ServerMessage::AgentDocSaved", true};
    static constexpr auto fields() {
        using R = AgentDocSaved;
        return FieldList{req("doc", &R::doc)};
    }
    friend bool operator==(const AgentDocSaved&, const AgentDocSaved&) = default;
};

struct AgentDocDeleted {
    // Just the id travels, so a receiver has to find its own copy by this value. AgentAssetDeleted
    // has the same shape; the type or tag tells which kind of record is gone.
    Uuid id;
    static constexpr std::size_t index = 157;
    static constexpr std::string_view tag = "agent_doc_deleted";
    static constexpr RecordInfo record_info{"ServerMessage::AgentDocDeleted", true};
    static constexpr auto fields() {
        using R = AgentDocDeleted;
        return FieldList{req("id", &R::id)};
    }
    friend bool operator==(const AgentDocDeleted&, const AgentDocDeleted&) = default;
};

// The instruction files looked for on a node's disk for one scope. `node_id` is text here.
struct AgentDocDiscovered {
    std::string node_id;
    AgentDocScope scope;
    // An empty list is a valid value: `node_id` and `scope` still say what the answer is about.
    std::vector<DiscoveredAgentFile> files;
    static constexpr std::size_t index = 158;
    // Singular here, while the asset counterpart is "agent_assets_discovered". Tags follow no
    // common plural rule, so one cannot be derived from another.
    static constexpr std::string_view tag = "agent_doc_discovered";
    static constexpr RecordInfo record_info{"ServerMessage::AgentDocDiscovered", true};
    static constexpr auto fields() {
        using R = AgentDocDiscovered;
        return FieldList{req("node_id", &R::node_id), req("scope", &R::scope),
                         req("files", &R::files)};
    }
    friend bool operator==(const AgentDocDiscovered&, const AgentDocDiscovered&) = default;
};

struct AgentDocStatus {
    // One message covers one document on one node, so reporting a document for three nodes takes
    // three messages, told apart by this field.
    std::string node_id;
    Uuid doc_id;
    std::vector<AgentDocTargetStatus> targets;
    static constexpr std::size_t index = 159;
    static constexpr std::string_view tag = "agent_doc_status";
    static constexpr RecordInfo record_info{"ServerMessage::AgentDocStatus", true};
    static constexpr auto fields() {
        using R = AgentDocStatus;
        return FieldList{req("node_id", &R::node_id), req("doc_id", &R::doc_id),
                         req("targets", &R::targets)};
    }
    friend bool operator==(const AgentDocStatus&, const AgentDocStatus&) = default;
};

struct AgentDocApplied {
    std::string node_id;
    Uuid doc_id;
    // The message has no overall success flag, so a receiver has to go through the entries to
    // learn how the writing went.
    std::vector<AgentDocApplyResult> results;
    static constexpr std::size_t index = 160;
    static constexpr std::string_view tag = "agent_doc_applied";
    static constexpr RecordInfo record_info{"ServerMessage::AgentDocApplied", true};
    static constexpr auto fields() {
        using R = AgentDocApplied;
        return FieldList{req("node_id", &R::node_id), req("doc_id", &R::doc_id),
                         req("results", &R::results)};
    }
    friend bool operator==(const AgentDocApplied&, const AgentDocApplied&) = default;
};

struct AgentDocError {
    // Text alone, with no node or document id beside it, so the fields do not say which document
    // the failure concerns.
    std::string message;
    static constexpr std::size_t index = 161;
    static constexpr std::string_view tag = "agent_doc_error";
    static constexpr RecordInfo record_info{"ServerMessage::AgentDocError", true};
    static constexpr auto fields() {
        using R = AgentDocError;
        return FieldList{req("message", &R::message)};
    }
    friend bool operator==(const AgentDocError&, const AgentDocError&) = default;
};

struct AgentAssets {
    std::vector<AgentAssetRecord> assets;
    static constexpr std::size_t index = 162;
    static constexpr std::string_view tag = "agent_assets";
    static constexpr RecordInfo record_info{"ServerMessage::AgentAssets", true};
    static constexpr auto fields() {
        using R = AgentAssets;
        return FieldList{req("assets", &R::assets)};
    }
    friend bool operator==(const AgentAssets&, const AgentAssets&) = default;
};

struct AgentAssetSaved {
    AgentAssetRecord asset;
    static constexpr std::size_t index = 163;
    static constexpr std::string_view tag = "agent_asset_saved";
    static constexpr RecordInfo record_info{"ServerMessage::AgentAssetSaved", true};
    static constexpr auto fields() {
        using R = AgentAssetSaved;
        return FieldList{req("asset", &R::asset)};
    }
    friend bool operator==(const AgentAssetSaved&, const AgentAssetSaved&) = default;
};

struct AgentAssetDeleted {
    Uuid id;
    static constexpr std::size_t index = 164;
    static constexpr std::string_view tag = "agent_asset_deleted";
    static constexpr RecordInfo record_info{"ServerMessage::AgentAssetDeleted", true};
    static constexpr auto fields() {
        using R = AgentAssetDeleted;
        return FieldList{req("id", &R::id)};
    }
    friend bool operator==(const AgentAssetDeleted&, const AgentAssetDeleted&) = default;
};

struct AgentAssetsDiscovered {
    std::string node_id;
    AgentDocScope scope;
    std::vector<DiscoveredAgentAsset> assets;
    static constexpr std::size_t index = 165;
    static constexpr std::string_view tag = "agent_assets_discovered";
    static constexpr RecordInfo record_info{"ServerMessage::AgentAssetsDiscovered", true};
    static constexpr auto fields() {
        using R = AgentAssetsDiscovered;
        return FieldList{req("node_id", &R::node_id), req("scope", &R::scope),
                         req("assets", &R::assets)};
    }
    friend bool operator==(const AgentAssetsDiscovered&, const AgentAssetsDiscovered&) = default;
};

struct AgentAssetStatus {
    std::string node_id;
    AgentDocScope scope;
    // Grouped by node and scope, where AgentDocStatus is grouped by node and document id, so one
    // message can cover several assets.
    std::vector<AgentAssetStatusItem> items;
    static constexpr std::size_t index = 166;
    static constexpr std::string_view tag = "agent_asset_status";
    static constexpr RecordInfo record_info{"ServerMessage::AgentAssetStatus", true};
    static constexpr auto fields() {
        using R = AgentAssetStatus;
        return FieldList{req("node_id", &R::node_id), req("scope", &R::scope),
                         req("items", &R::items)};
    }
    friend bool operator==(const AgentAssetStatus&, const AgentAssetStatus&) = default;
};

struct AgentAssetsApplied {
    std::string node_id;
    // Neither a scope nor an asset id stands beside the list, unlike AgentDocApplied with its
    // `doc_id`, so what a result refers to has to come from its own entry.
    std::vector<AgentAssetApplyResult> results;
    static constexpr std::size_t index = 167;
    static constexpr std::string_view tag = "agent_assets_applied";
    static constexpr RecordInfo record_info{"ServerMessage::AgentAssetsApplied", true};
    static constexpr auto fields() {
        using R = AgentAssetsApplied;
        return FieldList{req("node_id", &R::node_id), req("results", &R::results)};
    }
    friend bool operator==(const AgentAssetsApplied&, const AgentAssetsApplied&) = default;
};

// Shaped like AgentDocError but a distinct type, with index 168 against 161, so a handler for one
// does not receive the other.
struct AgentAssetError {
    std::string message;
    static constexpr std::size_t index = 168;
    static constexpr std::string_view tag = "agent_asset_error";
    static constexpr RecordInfo record_info{"ServerMessage::AgentAssetError", true};
    static constexpr auto fields() {
        using R = AgentAssetError;
        return FieldList{req("message", &R::message)};
    }
    friend bool operator==(const AgentAssetError&, const AgentAssetError&) = default;
};

} // namespace zuvo::protocol::msg
