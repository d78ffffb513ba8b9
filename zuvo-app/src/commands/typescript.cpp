#include "commands/typescript.hpp"

#include "commands/dispatcher.hpp"
#include "commands/ts_type.hpp"

#include <algorithm>
#include <vector>

namespace zuvo::app::commands {

std::string commands_typescript() {
    std::vector<const CommandSpec*> specs;
    for (const auto& spec : command_table())
        specs.push_back(&spec);
    std::sort(specs.begin(), specs.end(),
              [](const CommandSpec* a, const CommandSpec* b) { return a->name < b->name; });

    TsDefinitions defs;
    std::string out =
        "// Generated from the app's command table by zuvo-app-commands-ts: do not edit.\n"
        "// `make commands-ts` writes it again; building the app fails while it is out of date.\n"
        "\n"
        "// Each command's arguments as the app reads them: a key marked `?` may be left out or\n"
        "// null.\n"
        "export interface CommandArgs {\n";
    for (const CommandSpec* spec : specs) {
        out += "  " + ts_key(spec->name) + ": ";
        if (spec->args.empty()) {
            out += "Record<string, never>\n";
            continue;
        }
        out += "{\n";
        for (const ArgDecl& arg : spec->args)
            out +=
                "    " + ts_key(arg.key) + (arg.required ? ": " : "?: ") + arg.ts_type(defs) + "\n";
        out += "  }\n";
    }
    out += "}\n";
    for (const auto& [name, declaration] : defs.named)
        out += "\n" + declaration + "\n";
    return out;
}

} // namespace zuvo::app::commands
