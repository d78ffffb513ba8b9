// The node-command list that the user interface hands over as JSON values.
#include <zuvo/protocol/session.hpp>

namespace zuvo::protocol {

Result<std::vector<NodeCommand>>
node_commands_from_values(std::span<const boost::json::value> values) {
    std::vector<NodeCommand> out;
    out.reserve(values.size());
    for (const auto& v : values) {
        auto c = from_value<NodeCommand>(v);
        if (!c)
            return c.error();
        out.push_back(std::move(*c));
    }
    return out;
}

} // namespace zuvo::protocol
