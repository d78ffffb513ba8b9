// A message's top-level list of texts is made while its text is parsed; read through the tree
// instead, every text must give the same message or the same error.
#include "read_helpers.hpp"

#include <zuvo/protocol/json_tree.hpp>
#include <zuvo/protocol/messages.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zuvo::protocol {
namespace text_list_test {

using testing::ids;

// Both readers' outcomes side by side; the message compared whole, the error by kind and text.
void expect_same(std::string_view text, std::string_view name) {
    const auto direct = detail::read_server_message(text, true);
    const auto buffered = detail::read_server_message(text, false);
    ASSERT_EQ(direct.has_value(), buffered.has_value())
        << name << ": " << (direct ? buffered.error().message : direct.error().message);
    if (direct) {
        EXPECT_EQ(message_index(*direct), message_index(*buffered)) << name;
        EXPECT_TRUE(*direct == *buffered) << name << "\n"
                                          << debug_string(*direct) << "\n"
                                          << debug_string(*buffered);
    } else {
        EXPECT_EQ(direct.error(), buffered.error())
            << name << ": " << direct.error().message << " | " << buffered.error().message;
    }
}

std::string page(std::string_view lines, std::string_view tail = R"(,"stale":false)") {
    return ids(R"({"type":"session_history_page","session_id":"@S","generation":7,)"
               R"("start_row":0,"total_rows":9,"lines":)") +
           std::string(lines) + std::string(tail) + "}";
}

std::string chat(std::string_view lines) {
    return ids(R"({"type":"chat_history","chat":{"id":"@S","title":"t","provider":"claude",)"
               R"("workspace_kind":"dedicated","workspace_dir":"/w","is_working":false,)"
               R"("mcp_servers":["git","a\"b"],"created_at":"2026-12-01T10:00:00Z",)"
               R"("updated_at":"2026-12-01T10:00:00Z"},"lines":)") +
           std::string(lines) + R"(,"append":true})";
}

std::string nested(std::size_t levels) {
    return "[" + std::string(levels, '[') + std::string(levels, ']') + "]";
}

// A quoted string of `n` escaped characters, longer than the parser's buffer when n is large.
std::string escaped_line(std::size_t n) {
    std::string s = "\"head ";
    for (std::size_t i = 0; i < n; ++i)
        s += i % 3 ? "\\u001b" : "x\\\"";
    return s + "\"";
}

TEST(TextList, DirectAndBufferedReadersAgree) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        // Valid pages: plain, escaped, unicode, empty, long.
        {"plain lines", page(R"(["a","b c",""])")},
        {"empty list", page("[]")},
        {"escapes", page(R"(["\u001b[32mok\u001b[0m","tab\there","q\"uote\\","\/","\b\f\n\r"])")},
        {"escape after plain text", page(R"(["compiled in 0.84s \u2014 \"ok\" \t done"])")},
        {"surrogate pair", page(R"(["\ud83d\ude00 smile","\uD834\uDD1E"])")},
        {"raw utf-8", page("[\"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80\"]")},
        {"nul escape", page(R"(["a\u0000b"])")},
        {"longer than the parser's buffer", page("[" + escaped_line(3000) + ",\"x\"]")},
        {"longer than a tree chunk", page("[" + escaped_line(30000) + "]")},
        {"whitespace around", page(" [ \"a\" ,\n\t\"b\\n\" ] ")},
        {"lines before the tag",
         ids(R"({"lines":["a\n"],"type":"session_history_page","session_id":"@S",)"
             R"("generation":7,"start_row":0,"total_rows":9,"stale":false})")},
        {"chat history", chat(R"(["> why?","```rust\nlet x = 1;\n```","\u001b[32m\u2713"])")},
        {"array form", ids(R"(["session_history_page","@S",7,0,9,["a\n","b"],false])")},
        {"unknown tag with lines", R"({"type":"session_history_pages","lines":["a\n",1]})"},
        // Elements that are not texts.
        {"number first", page(R"([1,"a\n"])")},
        {"number last", page(R"(["a\n","b",2])")},
        {"big integer", page(R"(["a\n",18446744073709551616])")},
        {"huge number", page(R"(["a\n",1e400])")},
        {"negative zero", page(R"(["a\n",-0])")},
        {"null element", page(R"(["a\n",null])")},
        {"bool element", page(R"(["a\n",true])")},
        {"object element", page(R"(["a\n",{"x":"y\n"}])")},
        {"nested list", page(R"(["a\n",["b\n"]])")},
        {"not a list", page(R"("a\n")")},
        {"null list", page("null")},
        {"object list", page(R"({"a":"b\n"})")},
        // Repeated and missing members.
        {"lines twice", page(R"(["a\n"],"lines":["b"])")},
        {"lines twice, first bad", page(R"(["a\n",1],"lines":["b"])")},
        {"lines twice, first number", page(R"(5,"lines":["b\n"])")},
        {"no lines", ids(R"({"type":"session_history_page","session_id":"@S","generation":7,)"
                         R"("start_row":0,"total_rows":9,"stale":false})")},
        {"type twice after lines", page(R"(["a\n"])", R"(,"type":"chat_history")")},
        {"wrong field after lines", page(R"(["a\n"])", R"(,"stale":"no")")},
        {"missing field after lines", page(R"(["a\n"])", "")},
        {"unknown field after lines", page(R"(["a\n"])", R"(,"stale":false,"extra":["x\n"])")},
        // Malformed text inside or after the list.
        {"bad escape", page(R"(["a\x"])")},
        {"lone surrogate", page(R"(["a\ud800"])")},
        {"lone trailing surrogate", page(R"(["a\udc00b"])")},
        {"invalid utf-8", page("[\"a\\n\xff\"]")},
        {"truncated utf-8", page("[\"a\\n\xe2\x80\"]")},
        {"control character", page("[\"a\\n\x01\"]")},
        {"trailing comma", page(R"(["a\n",])")},
        {"missing comma", page(R"(["a\n" "b"])")},
        {"unterminated list", page(R"(["a\n")", "")},
        {"unterminated string", R"({"type":"chat_history","lines":["a\n)"},
        {"syntax error after the list", page(R"(["a\n"])", R"(,"stale":fals)")},
        {"trailing characters", page(R"(["a\n"])") + " x"},
        {"trailing characters and a field error", page(R"(["a\n"])", R"(,"stale":1)") + " x"},
        {"127 levels in the list", page(nested(125))},
        {"128 levels in the list", page(nested(126))},
    };
    for (const auto& [name, text] : cases)
        expect_same(text, name);
}

// The keys of every variant's top-level lists of texts, each with its tag.
std::vector<std::pair<std::string_view, std::string_view>> list_members() {
    std::vector<std::pair<std::string_view, std::string_view>> out;
    [&]<class... A>(std::type_identity<OneOf<A...>>) {
        auto add = [&]<class V>(std::type_identity<V>) {
            apply_fields(
                [&](const auto&... f) {
                    auto one = [&]<class T, class M>(const Field<T, M>& field) {
                        if (std::is_same_v<M, std::vector<std::string>>)
                            out.emplace_back(V::tag, field.key);
                    };
                    (one(f), ...);
                    (void)one; // records without fields
                },
                V::fields());
        };
        (add(std::type_identity<A>{}), ...);
    }(std::type_identity<ServerMessageVariant>{});
    return out;
}

TEST(TextList, EveryMessageWithAListReadsTheSameBothWays) {
    const auto members = list_members();
    ASSERT_GE(members.size(), 2u); // at least the history page and the chat history
    const std::string lists[] = {R"(["a","b\n"])", R"([])", R"(["a\n",1])", R"("a")", "null"};
    for (const auto& [tag, key] : members)
        for (const auto& list : lists) {
            const std::string text = R"({"type":")" + std::string(tag) + R"(",")" +
                                     std::string(key) + R"(":)" + list + "}";
            expect_same(text, text);
        }
}

// The parser's side: an array of the hook's key becomes the tree's text list while it holds
// only strings, and nodes like any other array once it holds anything else.
class ListHook final : public EnvelopeHook {
public:
    ListHook() : EnvelopeHook("type") { text_list_key = "lines"; }
    std::optional<ReadError> on_watched_key() override { return std::nullopt; }
    std::optional<ReadError> on_top_value(JsonRef) override { return std::nullopt; }
    std::optional<ReadError> on_first_element(JsonRef) override { return std::nullopt; }
};

TEST(TextList, ParserMakesTheListOrFallsBackToNodes) {
    ListHook hook;
    JsonTree tree;
    std::size_t consumed = 0;

    ASSERT_FALSE(parse_json_into(tree, R"({"x":["n"],"lines":["a","b\n\u00e9"],"lines":["c"]})",
                                 consumed, &hook));
    // Top object, x and its element, the first list without children, the second with its own.
    ASSERT_EQ(tree.nodes.size(), 6u);
    EXPECT_TRUE(tree.is_text_list(3));
    EXPECT_EQ(tree.nodes[3].kind, NodeKind::array);
    EXPECT_EQ(tree.nodes[3].end, 4u);
    EXPECT_FALSE(tree.is_text_list(4));
    EXPECT_EQ(tree.nodes[5].text(), "c");
    EXPECT_EQ(tree.take_text_list(), (std::vector<std::string>{"a", "b\n\xc3\xa9"}));
    EXPECT_FALSE(tree.is_text_list(3));

    // A number in the list: the strings before it become nodes in their place.
    const std::string mixed = R"({"lines":["a","b\n",7,"c",["d"]]})";
    ASSERT_FALSE(parse_json_into(tree, mixed, consumed, &hook));
    JsonTree plain;
    ASSERT_FALSE(parse_json_into(plain, mixed, consumed));
    EXPECT_FALSE(tree.is_text_list(1));
    EXPECT_EQ(to_value(JsonRef{&tree, 0}), to_value(JsonRef{&plain, 0}));
    EXPECT_EQ(tree.nodes[1].size, 5u);
    EXPECT_TRUE(tree.take_text_list().empty());

    // A list nested below the top-level object is not the hook's.
    ASSERT_FALSE(parse_json_into(tree, R"({"a":{"lines":["x"]}})", consumed, &hook));
    for (std::uint32_t i = 0; i < tree.nodes.size(); ++i)
        EXPECT_FALSE(tree.is_text_list(i));
    EXPECT_EQ(tree.nodes.size(), 4u);
}

} // namespace text_list_test
} // namespace zuvo::protocol
