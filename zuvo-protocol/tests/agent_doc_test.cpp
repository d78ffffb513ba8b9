// Agent document and asset records: scopes, documents and targets, disk states and results.
#include "read_helpers.hpp"

#include <zuvo/protocol/agent_asset.hpp>
#include <zuvo/protocol/agent_doc.hpp>

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace agent_doc_test {

using namespace testing;

// Holds the id that ids() puts in place of @S, so a scope built in code from it can be compared
// with expected text that still uses the placeholder.
const Uuid s1 = parse_uuid(sid).value();

TEST(AgentDocScope, ReadsAndWrites) {
    // A successful read is reported as "<ok>", a failed one as its error text. In the object form
    // the tag may stand in either position, the number 1 passes as a tag, and a user scope ignores
    // project_id. In the array form the reported length leaves out the tag: ["user",5] counts 1
    // where 0 is expected, and ["project"] counts 0 where 1 is needed.
    const Case cases[] = {
        {R"({"kind":"user","project_id":"@S"})", "<ok>"},
        {R"({"project_id":"@S","kind":"project"})", "<ok>"},
        {R"({"kind":1,"project_id":"@S"})", "<ok>"},
        {R"({"kind":"project"})", "missing field `project_id`"},
        {R"({"kind":"team"})", "unknown variant `team`, expected `user` or `project`"},
        {R"(["project","@S"])", "<ok>"},
        {R"(["user"])", "<ok>"},
        {R"(["user",5])", "invalid length 1, expected 0 elements in sequence"},
        {R"(["project"])",
         "invalid length 0, expected struct variant AgentDocScope::Project with 1 element"},
        {R"([])", "missing field `kind`"},
        {R"("user")", "invalid type: string \"user\", expected internally tagged enum AgentDocScope"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of<AgentDocScope>(ids(c.json)), c.expected) << c.json;
    // The project_id accepted on reading is not kept by the user variant, so writing gives the tag
    // alone.
    const auto user = read_text<AgentDocScope>(ids(R"({"kind":"user","project_id":"@S"})")).value();
    EXPECT_EQ(to_json(user), R"({"kind":"user"})");
    EXPECT_EQ(ui_text(AgentDocScope{AgentDocScope::Project{s1}}),
              ids(R"({"kind":"project","project_id":"@S"})"));
    // Command arguments take names only.
    EXPECT_FALSE(from_value<AgentDocScope>(boost::json::parse(R"({"kind":0})")));
}

// 11:00 at +01:00 is the same instant as 10:00Z, so the two times differ as text but must be
// written alike.
const std::string doc =
    R"({"id":"@S","scope":{"kind":"user"},"targets":[{"key":"k","rel_path":"AGENTS.md",)"
    R"("content":"c","enabled":true}],"created_at":"2026-12-01T10:00:00Z","updated_at":"2026-12-01T11:00:00+01:00"})";

TEST(AgentDocRecord, ReadsWritesAndFails) {
    const auto d = read_text<AgentDocRecord>(ids(doc)).value();
    // Writing follows the record's own key order, starting with id, and replaces the +01:00 offset
    // with the UTC form.
    EXPECT_EQ(to_json(d),
              ids(R"({"id":"@S","scope":{"kind":"user"},"targets":[{"key":"k","rel_path":"AGENTS.md",)"
                  R"("content":"c","enabled":true}],"created_at":"2026-12-01T10:00:00Z",)"
                  R"("updated_at":"2026-12-01T10:00:00Z"})"));
    // The first 21 characters are enough to show that ui_text sorts keys: created_at leads here,
    // while to_json starts with id.
    EXPECT_EQ(ui_text(d).substr(0, 21), R"({"created_at":"2026-1)");
    // A bad value is reported as soon as it is met, before the check for missing keys: the rows
    // with a null scope, a map for targets and a string for enabled also lack other fields, yet
    // the message names the wrong type.
    const Case cases[] = {
        {R"({"id":"@S","scope":{"kind":"user"},"targets":[],"created_at":"2026-12-01T10:00:00Z"})",
         "missing field `updated_at`"},
        {R"({"id":"@S","scope":null})", "invalid type: null, expected internally tagged enum AgentDocScope"},
        {R"({"id":"@S","targets":{}})", "invalid type: map, expected a sequence"},
        {R"({"id":"@S","targets":[{"key":"k","rel_path":"r","content":"c","enabled":"yes"}]})",
         "invalid type: string \"yes\", expected a boolean"},
        {R"(["@S",{"kind":"user"},[]])",
         "invalid length 3, expected struct AgentDocRecord with 5 elements"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of<AgentDocRecord>(ids(c.json)), c.expected) << c.json;
    // Four values fill the record and the fifth is surplus. The text reader and the value reader
    // both refuse it, but with different wording, so each message is pinned separately.
    EXPECT_EQ(error_of<AgentDocTarget>(R"(["k","r","c",true,1])"),
              "invalid length 5, expected 4 elements in sequence");
    EXPECT_EQ(from_value<AgentDocTarget>(boost::json::parse(R"(["k","r","c",true,1])")).error().message,
              "invalid length 5, expected fewer elements in array");
}

TEST(AgentDocResults, OptionalTailsAndStates) {
    // The first six fields are required and the last three optional, so arrays of six and of nine
    // both pass, with null standing for an absent value. Five values are too few, and the message
    // still names the full count of nine. An optional field that is present must have the right
    // type, as current with 5 shows.
    const Case status[] = {
        {R"({"key":"k","rel_path":"r","abs_path":"/a","enabled":true,"state":"insync","expected":"e"})",
         "<ok>"},
        {R"({"key":"k","rel_path":"r","abs_path":"/a","enabled":true,"state":"in_sync","expected":"e"})",
         "unknown variant `in_sync`, expected one of `missing`, `insync`, `diverged`"},
        {R"(["k","r","/a",true,"diverged","e"])", "<ok>"},
        {R"(["k","r","/a",true,"diverged","e",null,null,"why"])", "<ok>"},
        {R"(["k","r","/a",true,"diverged"])",
         "invalid length 5, expected struct AgentDocTargetStatus with 9 elements"},
        {R"({"key":"k","rel_path":"r","abs_path":"/a","enabled":true,"state":"missing","expected":"e","current":5})",
         "invalid type: integer `5`, expected a string"},
    };
    for (const auto& c : status)
        EXPECT_EQ(error_of<AgentDocTargetStatus>(c.json), c.expected) << c.json;
    // Only the fifth value may be left off: four elements read, three do not.
    EXPECT_EQ(error_of<AgentDocApplyResult>(R"(["k","r","/a",false])"), "<ok>");
    EXPECT_EQ(error_of<AgentDocApplyResult>(R"(["k","r","/a"])"),
              "invalid length 3, expected struct AgentDocApplyResult with 5 elements");
    EXPECT_EQ(error_of<DiscoveredAgentFile>(R"(["k","l","r","/a",true,"c","t","b"])"), "<ok>");
    const auto applied = read_text<AgentDocApplyResult>(R"(["k","r","/a",false])").value();
    // An optional value that was absent on reading is left out here, not written as null, so four
    // keys appear for a record of five fields.
    EXPECT_EQ(ui_text(applied), R"({"abs_path":"/a","key":"k","rel_path":"r","written":false})");
}

TEST(AgentAssetRecords, ReadWriteAndFail) {
    // Keys are in written order and both times are already in UTC form, so this text must survive
    // reading and writing unchanged.
    const std::string asset =
        ids(R"({"id":"@S","scope":{"kind":"project","project_id":"@S"},"kind":"command",)"
            R"("rel_path":"c.md","content":"x","created_at":"2026-12-01T10:00:00Z","updated_at":"2026-12-01T10:00:00Z"})");
    const auto a = read_text<AgentAssetRecord>(asset).value();
    EXPECT_EQ(a.kind, AgentAssetKind::command);
    EXPECT_EQ(to_json(a), asset);
    // Six values stop short of updated_at, which is required, so the array is refused.
    EXPECT_EQ(error_of<AgentAssetRecord>(ids(R"(["@S",{"kind":"user"},"skill","r","c","2026-12-01T10:00:00Z"])")),
              "invalid length 6, expected struct AgentAssetRecord with 7 elements");
    // Variant names are case-sensitive, and the bad kind is reported before the missing rel_path.
    EXPECT_EQ(error_of<AgentAssetRecord>(ids(R"({"id":"@S","kind":"Skill"})")),
              "unknown variant `Skill`, expected one of `skill`, `agent`, `command`");

    // Five values cover the required fields. The three left off take defaults: no content, and
    // false for both flags.
    const auto found = read_text<DiscoveredAgentAsset>(R"(["agent","p","P","r","/a"])").value();
    EXPECT_FALSE(found.content);
    EXPECT_FALSE(found.binary || found.too_large);
    // The defaulted flags are written as false, while the absent content has no key.
    EXPECT_EQ(ui_text(found), R"({"abs_path":"/a","binary":false,"kind":"agent","provider":"p",)"
                              R"("provider_label":"P","rel_path":"r","too_large":false})");
    EXPECT_EQ(error_of<DiscoveredAgentAsset>(R"(["agent","p","P","r"])"),
              "invalid length 4, expected struct DiscoveredAgentAsset with 8 elements");
    // Too many values give another wording than too few: a short array names the struct, a long
    // one only the element count.
    EXPECT_EQ(error_of<DiscoveredAgentAsset>(R"(["agent","p","P","r","/a",null,false,false,1])"),
              "invalid length 9, expected 8 elements in sequence");
    // The default for binary covers a missing key only; an explicit null is a type error.
    EXPECT_EQ(error_of<DiscoveredAgentAsset>(
                  R"({"kind":"agent","provider":"p","provider_label":"P","rel_path":"r","abs_path":"/a","binary":null})"),
              "invalid type: null, expected a boolean");

    // Reads with the state missing and no further keys, and the text expected below has those same
    // five keys in sorted order.
    const auto item = read_text<AgentAssetStatusItem>(
                          ids(R"({"id":"@S","kind":"skill","rel_path":"r","abs_path":"/a","state":"missing"})"))
                          .value();
    EXPECT_EQ(ui_text(item), ids(R"({"abs_path":"/a","id":"@S","kind":"skill","rel_path":"r","state":"missing"})"));
    // An unwritten result can carry its reason in error, which is kept as read.
    const auto result = read_text<AgentAssetApplyResult>(
                            ids(R"({"id":"@S","rel_path":"r","abs_path":"/a","written":false,"error":"e"})"))
                            .value();
    EXPECT_EQ(result.error, "e");
}

} // namespace
} // namespace zuvo::protocol
