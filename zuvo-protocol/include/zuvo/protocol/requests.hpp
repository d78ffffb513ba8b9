// Every request a client sends: the `ClientMessage` variant and its writer. Each area's
// request variants live in requests/<area>.hpp.
#pragma once

#include <zuvo/protocol/requests/connection.hpp>
#include <zuvo/protocol/requests/daemon_control.hpp>

#include <string>
#include <variant>

namespace zuvo::protocol {

// Variants in declaration order.
using ClientMessage = std::variant<request::Auth, //
                                   request::GetRemoteUpdateSettings,
                                   request::SetRemoteUpdateSettings,
                                   request::GetClusterPreferences,
                                   request::SetClusterPreferences,
                                   request::DaemonSelfUpdateFromUrl,
                                   request::RelayDaemonSelfUpdateFromUrl,
                                   request::ClusterSelfUpdateFromUrl,
                                   request::RelayDaemonRestart,
                                   request::RelayEnableTls,
                                   request::RelayTunnelEnable>;

// One compact JSON object: "type" first, then the fields in declaration order.
std::string serialize(const ClientMessage& m);

// "Auth { token: \"***\", … }", with secret fields shown as "***".
std::string debug_string(const ClientMessage& m);

} // namespace zuvo::protocol
