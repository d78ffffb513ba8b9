// Every request a client sends: the `ClientMessage` variant and its writer. Each area's
// request variants live in requests/<area>.hpp.
#pragma once

#include <zuvo/protocol/requests/cluster.hpp>
#include <zuvo/protocol/requests/connection.hpp>

#include <string>
#include <variant>

namespace zuvo::protocol {

// Variants in declaration order.
// clang-format off
using ClientMessage = std::variant<request::Auth,
                                   request::ClusterStatus,
                                   request::TriggerSync,
                                   request::GetClusterConfig,
                                   request::RenameNode,
                                   request::UpdateClusterConfig,
                                   request::UploadDaemon,
                                   request::RemoveNode,
                                   request::InitCluster,
                                   request::UpdateNodeDaemon,
                                   request::AdoptNode,
                                   request::DiscoverNodes>;
// clang-format on

// One compact JSON object: "type" first, then the fields in declaration order.
std::string serialize(const ClientMessage& m);

// "Auth { token: \"***\", … }", with secret fields shown as "***".
std::string debug_string(const ClientMessage& m);

} // namespace zuvo::protocol
