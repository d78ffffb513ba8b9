// Tool entries from their data.
#include "mcp/catalogue.hpp"

namespace zuvo::client::mcp {

namespace json = boost::json;

// Builds one tool entry, with its JSON Schema, from property specs. Each property starts from its
// extra members, and type and description are then written over them, so an extra member of either
// name is lost. Property names become object keys, so of two specs with the same name the later
// one stays.
json::object tool_entry(std::string_view name, std::string_view description,
                        std::initializer_list<PropertySpec> properties,
                        std::initializer_list<std::string_view> required) {
    json::object props;
    for (const auto& p : properties) {
        json::object schema = p.extra;
        schema["type"] = p.type;
        schema["description"] = p.description;
        if (!p.values.empty()) {
            json::array values;
            for (auto v : p.values)
                values.emplace_back(v);
            schema["enum"] = std::move(values);
        }
        // Array properties get string items here, replacing an "items" member that came with
        // extra.
        if (p.type == "array")
            schema["items"] = json::object{{"type", "string"}};
        props[p.name] = std::move(schema);
    }
    json::object input;
    input["type"] = "object";
    input["properties"] = std::move(props);
    if (required.size() > 0) {
        json::array names;
        for (auto r : required)
            names.emplace_back(r);
        input["required"] = std::move(names);
    }
    json::object entry;
    entry["name"] = name;
    entry["description"] = description;
    entry["inputSchema"] = std::move(input);
    return entry;
}

} // namespace zuvo::client::mcp
