// The chat commands through the dispatcher, on a connection that records what would be written.
#include "command_fixture.hpp"
#include "commands/chat_commands.hpp"
#include "commands/dispatcher.hpp"
#include "support.hpp"

#include <zuvo/protocol/base64_bytes.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <sstream>

namespace zuvo::app::commands {
namespace chat_commands_test {

namespace asio = boost::asio;
namespace json = boost::json;
using testing::failure_text;
using testing::FakeHost;
using testing::reply_of;

const std::string cid = "0c4a11e5-0000-4000-8000-000000000001";
const std::string pid = "0c4a11e5-0000-4000-8000-000000000002";
const std::string aid = "0c4a11e5-0000-4000-8000-000000000003";
const std::string nid = "0c4a11e5-0000-4000-8000-000000000004";
const std::string bad_char = "invalid character: expected an optional prefix of `urn:uuid:` "
                             "followed by [0-9a-fA-F-], found `x` at 1";
const std::string empty_len = "invalid length: expected length 32 for simple format, found 0";

class RecordingConnection final : public LiveConnection {
public:
    std::uint64_t generation() const override { return 1; }
    void abort_tasks() override {}
    asio::awaitable<util::Result<void>> send_text(std::string json) override {
        if (writer_gone)
            co_return util::Error::msg("ws writer task gone");
        sent.push_back(std::move(json));
        co_return util::Result<void>{};
    }
    std::vector<std::string> sent;
    bool writer_gone = false;
};

using fixture::CapturedLog;

// `count` bytes of base64 content.
std::string b64_of_size(std::size_t count) {
    return protocol::base64::encode(std::vector<std::uint8_t>(count, 0x5a));
}

std::string file_json(const std::string& name, const std::string& data) {
    return json::serialize(json::object{{"name", name}, {"data_base64", data}});
}

class ChatCommandsTest : public ::testing::Test {
protected:
    ChatCommandsTest() {
        host = fake.host();
        state = std::make_shared<AppState>(std::vector<ConnectionProfile>{});
        dispatcher.emplace(io.get_executor(),
                           CommandContext{state, std::make_shared<const Host>(host), nullptr,
                                          nullptr, std::make_shared<ConnectionOptions>()});
    }
    void connect() { state->install_connection(conn, state->begin_attempt()); }
    CommandReply call(const std::string& name, const std::string& args) {
        std::optional<CommandReply> got;
        dispatcher->invoke(name, json::parse(args), [&](CommandReply r) { got = std::move(r); });
        io.restart();
        while (!got && io.run_one() > 0) {
        }
        return reply_of(name, got);
    }
    std::string error_of(const std::string& name, const std::string& args) {
        return failure_text(call(name, args));
    }
    std::string send_files(const std::vector<std::string>& files, const std::string& chat = cid) {
        std::string list;
        for (const auto& f : files)
            list += (list.empty() ? "" : ",") + f;
        return R"({"chatId":")" + chat + R"(","text":"t","linkedNotes":[],"files":[)" + list + "]}";
    }

    FakeHost fake;
    Host host;
    asio::io_context io;
    std::shared_ptr<AppState> state;
    std::shared_ptr<RecordingConnection> conn = std::make_shared<RecordingConnection>();
    std::optional<Dispatcher> dispatcher;
};

TEST_F(ChatCommandsTest, EachRequestIsWrittenExactly) {
    connect();
    struct Case {
        const char* command;
        std::string args;
        std::string request;
    };
    const std::string c = R"("chatId":")" + cid + R"(")";
    const std::string out = R"("chat_id":")" + cid + R"(")";
    const std::string settings_null = R"("model":null,"permission_mode":null,"mcp_servers":null)";
    const std::string attachment =
        R"({"node_id":")" + nid + R"(","node_label":"box","path":"/srv/a","kind":"dir"})";
    const std::vector<Case> cases = {
        {"chat_list", "{}", R"({"type":"list_chats"})"},
        {"mcp_servers_list", "{}", R"({"type":"list_mcp_servers","working_dir":null})"},
        {"mcp_servers_list", R"({"workingDir":null})",
         R"({"type":"list_mcp_servers","working_dir":null})"},
        {"mcp_servers_list", R"({"workingDir":""})",
         R"({"type":"list_mcp_servers","working_dir":""})"},
        {"chat_design_screens", "{" + c + "}", R"({"type":"get_chat_design_screens",)" + out + "}"},
        {"chat_attachment_statuses", "{" + c + R"(,"refresh":true})",
         R"({"type":"get_chat_attachment_statuses",)" + out + R"(,"refresh":true})"},
        {"chat_remove_attachments", "{" + c + R"(,"attachmentIds":[]})",
         R"({"type":"remove_chat_attachments",)" + out + R"(,"attachment_ids":[]})"},
        {"chat_remove_attachments",
         "{" + c + R"(,"attachmentIds":[")" + aid + R"(",")" + aid + R"("]})",
         R"({"type":"remove_chat_attachments",)" + out + R"(,"attachment_ids":[")" + aid +
             R"(",")" + aid + R"("]})"},
        {"chat_add_attachments", "{" + c + R"(,"items":[)" + attachment + "]}",
         R"({"type":"add_chat_attachments",)" + out + R"(,"items":[)" + attachment + "]}"},
        {"chat_add_attachments", "{" + c + R"(,"items":[{"path":"/f","kind":"file"}]})",
         R"({"type":"add_chat_attachments",)" + out +
             R"(,"items":[{"node_id":null,"node_label":null,"path":"/f","kind":"file"}]})"},
        {"chat_update_settings", "{" + c + R"(,"settings":{}})",
         R"({"type":"update_chat_settings",)" + out + R"(,"settings":{)" + settings_null + "}}"},
        {"chat_update_settings",
         "{" + c + R"(,"settings":{"model":"m","permission_mode":"plan","mcp_servers":["a"]}})",
         R"({"type":"update_chat_settings",)" + out +
             R"(,"settings":{"model":"m","permission_mode":"plan","mcp_servers":["a"]}})"},
        {"chat_stop", "{" + c + "}", R"({"type":"stop_chat",)" + out + "}"},
        {"chat_approve_permissions", "{" + c + R"(,"requestIds":["r1"]})",
         R"({"type":"approve_chat_permissions",)" + out + R"(,"request_ids":["r1"],"answers":{}})"},
        {"chat_approve_permissions", "{" + c + R"(,"requestIds":[],"answers":null})",
         R"({"type":"approve_chat_permissions",)" + out + R"(,"request_ids":[],"answers":{}})"},
        {"chat_approve_permissions",
         "{" + c + R"(,"requestIds":["r1","r2"],"answers":{"r1":{"Which?":"A, B"}}})",
         R"({"type":"approve_chat_permissions",)" + out +
             R"(,"request_ids":["r1","r2"],"answers":{"r1":{"Which?":"A, B"}}})"},
        {"chat_send", "{" + c + R"(,"text":"","linkedNotes":[],"files":[]})",
         R"({"type":"send_chat_message",)" + out + R"(,"text":"","linked_notes":[],"files":[]})"},
        {"chat_send",
         "{" + c +
             R"(,"text":" hi\n","linkedNotes":["n.md"],"files":[{"name":"a.txt","data_base64":"QQ=="},["","QUJD"]]})",
         R"({"type":"send_chat_message",)" + out +
             R"(,"text":" hi\n","linked_notes":["n.md"],"files":[{"name":"a.txt","data":"QQ=="},{"name":"","data":"QUJD"}]})"},
        {"chat_delete", "{" + c + "}", R"({"type":"delete_chat",)" + out + "}"},
        {"chat_rename", "{" + c + R"(,"title":"  "})",
         R"({"type":"rename_chat",)" + out + R"(,"title":"  "})"},
        {"chat_open",
         R"({"chatId":")" + std::string("0C4A11E5-0000-4000-8000-000000000001") + R"("})",
         R"({"type":"open_chat",)" + out + "}"},
        {"chat_create",
         R"({"title":"T","provider":"claude","settings":{},"workspaceKind":"dedicated"})",
         R"({"type":"create_chat","title":"T","provider":"claude",)" + settings_null +
             R"(,"workspace_kind":"dedicated","workspace_dir":null,"attachments":[]})"},
        {"chat_create",
         R"({"title":"D","projectId":")" + pid +
             R"(","provider":"open_code","settings":{"model":"x"},"workspaceKind":"design","workspaceDir":"/h/zuvo-chats/d","attachments":[)" +
             attachment + "]}",
         R"({"type":"create_chat","title":"D","project_id":")" + pid +
             R"(","provider":"open_code","model":"x","permission_mode":null,"mcp_servers":null,"workspace_kind":"design","workspace_dir":"/h/zuvo-chats/d","attachments":[)" +
             attachment + "]}"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.command) + " " + k.args);
        conn->sent.clear();
        auto r = call(k.command, k.args);
        ASSERT_TRUE(r.ok) << json::serialize(r.value);
        EXPECT_TRUE(r.value.is_null());
        ASSERT_EQ(conn->sent.size(), 1u);
        EXPECT_EQ(conn->sent[0], k.request);
    }
}

// Argument faults come before the connection test, in the documented order, and send nothing.
TEST_F(ChatCommandsTest, ArgumentFaultsAnswerTheirTextsAndSendNothing) {
    struct Case {
        const char* command;
        std::string args;
        std::string error;
    };
    std::vector<std::string> seventeen_bad(17, file_json("f", "not base64!"));
    const std::vector<Case> cases = {
        {"chat_open", R"({"chatId":"x"})", "invalid chat id: " + bad_char},
        {"chat_stop", R"({"chatId":""})", "invalid chat id: " + empty_len},
        {"chat_rename", R"({"chatId":"x","title":"t"})", "invalid chat id: " + bad_char},
        {"chat_create",
         R"({"title":"T","projectId":"","provider":"claude","settings":{},"workspaceKind":"notes"})",
         "invalid project id: " + empty_len},
        {"chat_remove_attachments", R"({"chatId":"x","attachmentIds":[")" + aid + R"(","x"]})",
         "invalid attachment id: " + bad_char},
        {"chat_remove_attachments", R"({"chatId":"x","attachmentIds":[")" + aid + R"("]})",
         "invalid chat id: " + bad_char},
        {"chat_send", send_files(seventeen_bad, "x"),
         "a chat message can contain at most 16 pasted files"},
        {"chat_send", send_files({file_json("f", "QQ==")}, "x"), "invalid chat id: " + bad_char},
        {"chat_attachment_statuses", R"({"chatId":")" + cid + R"("})",
         "invalid args `refresh` for command `chat_attachment_statuses`: command "
         "chat_attachment_statuses missing required key refresh"},
        {"chat_send", send_files({R"({"data_base64":"QQ==","other":1})"}),
         "invalid args `files` for command `chat_send`: missing field `name`"},
        {"chat_send", send_files({"{}"}),
         "invalid args `files` for command `chat_send`: missing field `name`"},
        {"chat_send", send_files({R"({"name":"n"})"}),
         "invalid args `files` for command `chat_send`: missing field `data_base64`"},
        {"chat_send", send_files({R"(["a"])"}),
         "invalid args `files` for command `chat_send`: invalid length 1, expected struct "
         "ChatFileUploadInput with 2 elements"},
        {"chat_send", send_files({R"(["a","QQ==","x"])"}),
         "invalid args `files` for command `chat_send`: invalid length 3, expected fewer "
         "elements in array"},
        {"chat_send", send_files({"7"}),
         "invalid args `files` for command `chat_send`: invalid type: integer `7`, expected "
         "struct ChatFileUploadInput"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.command) + " " + k.args.substr(0, 200));
        EXPECT_EQ(error_of(k.command, k.args), k.error);
        connect();
        EXPECT_EQ(error_of(k.command, k.args), k.error);
        state->clear_connection();
        EXPECT_TRUE(conn->sent.empty());
    }
}

TEST_F(ChatCommandsTest, ConnectionFaultsAnswerTheirTextsAndKeepTheConnection) {
    const std::string args = R"({"chatId":")" + cid + R"("})";
    EXPECT_EQ(error_of("chat_open", args), "not connected to daemon");
    EXPECT_EQ(error_of("chat_list", "{}"), "not connected to daemon");
    connect();
    conn->writer_gone = true;
    EXPECT_EQ(error_of("chat_delete", args), "ws writer task gone");
    EXPECT_EQ(state->connection(), conn);
    EXPECT_TRUE(conn->sent.empty());
}

TEST(PastedChatFiles, LimitsHoldAtTheirEdges) {
    auto files = [](std::initializer_list<std::size_t> sizes) {
        std::vector<ChatFileUploadInput> out;
        int i = 0;
        for (auto s : sizes)
            out.push_back({"f" + std::to_string(i++), b64_of_size(s)});
        return out;
    };
    const std::size_t MiB = 1024 * 1024;
    auto ok = decode_chat_files(files({10 * MiB, 0}));
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)[0].data.size(), 10 * MiB);
    EXPECT_EQ((*ok)[1].name, "f1");
    EXPECT_TRUE((*ok)[1].data.empty());

    auto big = decode_chat_files(files({1, 10 * MiB + 1}));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message(), "f1 exceeds the 10 MiB pasted-file limit");

    EXPECT_TRUE(decode_chat_files(files({8 * MiB, 8 * MiB, 8 * MiB, 8 * MiB})));
    auto total = decode_chat_files(files({8 * MiB, 8 * MiB, 8 * MiB, 8 * MiB, 1}));
    ASSERT_FALSE(total);
    EXPECT_EQ(total.error().message(), "pasted files exceed the 32 MiB per-message limit");

    // Both limits are judged on the length each text decodes to, before it is decoded, so a
    // text past a limit is refused by the limit even when it would not decode. `padded` tells
    // whether the last file keeps its pad characters; the others always do.
    const struct {
        std::vector<std::size_t> sizes;
        bool padded;
        const char* error;
    } edges[] = {
        {{10 * MiB}, false, "invalid base64 for f0: Invalid padding"},
        {{10 * MiB + 1}, true, "f0 exceeds the 10 MiB pasted-file limit"},
        {{10 * MiB + 1}, false, "f0 exceeds the 10 MiB pasted-file limit"},
        {{8 * MiB, 8 * MiB, 8 * MiB, 8 * MiB - 1, 1}, false,
         "invalid base64 for f4: Invalid padding"},
        {{8 * MiB, 8 * MiB, 8 * MiB, 8 * MiB, 1}, false,
         "pasted files exceed the 32 MiB per-message limit"},
        {{8 * MiB, 8 * MiB, 8 * MiB, 8 * MiB, 2}, true,
         "pasted files exceed the 32 MiB per-message limit"},
    };
    for (const auto& e : edges) {
        std::vector<ChatFileUploadInput> in;
        for (auto size : e.sizes)
            in.push_back({"f" + std::to_string(in.size()),
                          testing::zero_base64(size, e.padded || in.size() + 1 < e.sizes.size())});
        auto r = decode_chat_files(std::move(in));
        ASSERT_FALSE(r) << e.error;
        EXPECT_EQ(r.error().message(), e.error);
    }

    std::vector<ChatFileUploadInput> sixteen(16, {"", ""});
    EXPECT_TRUE(decode_chat_files(sixteen));
    sixteen.push_back({"", ""});
    auto count = decode_chat_files(sixteen);
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().message(), "a chat message can contain at most 16 pasted files");

    struct Bad {
        std::string data;
        std::string error;
    };
    for (const auto& b : std::vector<Bad>{
             {"QQ", "invalid base64 for p.png: Invalid padding"},
             {"QUJD\nQUJD", "invalid base64 for p.png: Invalid symbol 10, offset 4."},
             {"data:QQ==", "invalid base64 for p.png: Invalid symbol 58, offset 4."},
             {"-_8=", "invalid base64 for p.png: Invalid symbol 45, offset 0."},
         }) {
        auto r = decode_chat_files({{"p.png", b.data}});
        ASSERT_FALSE(r) << b.data;
        EXPECT_EQ(r.error().message(), b.error);
    }
}

// No chat command writes a log record, so message texts and pasted contents never reach a log.
TEST_F(ChatCommandsTest, LogsCarryNoMessageTextOrPastedContent) {
    const std::string secret = "secret-message-7f3a";
    const std::string secret_b64 =
        protocol::base64::encode(std::vector<std::uint8_t>(secret.begin(), secret.end()));
    CapturedLog log;
    connect();
    const std::string c = R"("chatId":")" + cid + R"(")";
    ASSERT_TRUE(call("chat_send", "{" + c + R"(,"text":")" + secret +
                                      R"(","linkedNotes":[],"files":[)" +
                                      file_json(secret, secret_b64) + "]}")
                    .ok);
    ASSERT_TRUE(call("chat_rename", "{" + c + R"(,"title":")" + secret + R"("})").ok);
    ASSERT_TRUE(call("chat_add_attachments",
                     "{" + c + R"(,"items":[{"path":"/)" + secret + R"(","kind":"file"}]})")
                    .ok);
    EXPECT_FALSE(call("chat_send",
                      R"({"chatId":"x","text":")" + secret + R"(","linkedNotes":[],"files":[]})")
                     .ok);
    conn->writer_gone = true;
    EXPECT_FALSE(
        call("chat_send", "{" + c + R"(,"text":")" + secret + R"(","linkedNotes":[],"files":[]})")
            .ok);
    EXPECT_EQ(log.text().find(secret), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find(secret_b64), std::string::npos) << log.text();
    EXPECT_EQ(conn->sent.size(), 3u);
}

} // namespace chat_commands_test
} // namespace zuvo::app::commands
