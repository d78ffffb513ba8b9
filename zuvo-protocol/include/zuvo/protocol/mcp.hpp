// The MCP servers that the agent configuration of a node defines, as the daemon lists them.
#pragma once

#include <zuvo/protocol/wire.hpp>

#include <array>
#include <string>
#include <string_view>

namespace zuvo::protocol {

// The level of the agent configuration that defines a server.
enum class McpServerScope { user, project, workspace };
template <> struct EnumTraits<McpServerScope> {
    static constexpr std::string_view name = "McpServerScope";
    static constexpr std::array<std::string_view, 3> names{"user", "project", "workspace"};
};

// One configured server; a chat selects servers by `name`. `transport` is passed on as the
// daemon names it.
struct McpServerInfo {
    std::string name;
    McpServerScope scope = McpServerScope::user;
    std::string transport;
    std::string detail; // one line shown under the name

    static constexpr RecordInfo record_info{"McpServerInfo"};
    static constexpr auto fields() {
        using M = McpServerInfo;
        return FieldList{req("name", &M::name), req("scope", &M::scope),
                         req("transport", &M::transport), req("detail", &M::detail)};
    }
    friend bool operator==(const McpServerInfo&, const McpServerInfo&) = default;
};

} // namespace zuvo::protocol
