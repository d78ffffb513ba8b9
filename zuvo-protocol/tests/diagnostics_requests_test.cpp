/*
 * Serializes requests for logs, connected clients and frontend diagnostics and compares the result
 * with exact JSON text, which fixes field order, escaping and the null written for unset
 * optionals.
 */
#include <zuvo/protocol/requests.hpp>

#include <gtest/gtest.h>

namespace zuvo::protocol {
namespace {

TEST(DiagnosticsRequests, WriteByteForByte) {
    struct Golden {
        const char* name;
        ClientMessage request;
        std::string text;
    };
    // The line count 4294967295 is the largest u32 and must not turn negative. Quotes inside a
    // client id have to be escaped.
    const Golden cases[] = {
        {"daemon log, nothing set", request::GetDaemonLog{},
         R"({"type":"get_daemon_log","lines":null,"node_id":null})"},
        {"daemon log of a node", request::GetDaemonLog{4294967295u, "node-1"},
         R"({"type":"get_daemon_log","lines":4294967295,"node_id":"node-1"})"},
        {"connected clients", request::ListConnectedClients{},
         R"({"type":"list_connected_clients"})"},
        {"app log", request::GetAppLog{"c \"1\"", 500},
         R"({"type":"get_app_log","client_id":"c \"1\"","lines":500})"},
        {"frontend diagnostics", request::GetFrontendDiagnostics{"c1", std::nullopt},
         R"({"type":"get_frontend_diagnostics","client_id":"c1","lines":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serialize(c.request), c.text);
    }
}

} // namespace
} // namespace zuvo::protocol
