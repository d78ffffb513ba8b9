// Building blocks of the tool catalogues: tool entries written as data.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <initializer_list>
#include <string_view>
#include <vector>

namespace zuvo::client::mcp {

struct PropertySpec {
    std::string_view name;
    std::string_view type; // "string", "number", "boolean" or "array" (of strings)
    std::string_view description;
    std::vector<std::string_view> values = {}; // the "enum", when not empty
    boost::json::object extra = {};                      // further members, such as "maxLength"
};

// {"name", "description", "inputSchema": {"type": "object", "properties", ["required"]}};
// no "required" member when `required` is empty.
boost::json::object tool_entry(std::string_view name, std::string_view description,
                               std::initializer_list<PropertySpec> properties,
                               std::initializer_list<std::string_view> required);

} // namespace zuvo::client::mcp
