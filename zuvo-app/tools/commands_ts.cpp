// Writes the page's command declarations from the command table (`--write FILE`), or checks
// that FILE holds exactly what the table gives (`--check FILE`) and fails the build when not.
#include "commands/typescript.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    if (argc != 3 ||
        (std::string_view(argv[1]) != "--check" && std::string_view(argv[1]) != "--write")) {
        std::cerr << "usage: zuvo-app-commands-ts --check|--write FILE\n";
        return 2;
    }
    const std::string path = argv[2];
    const std::string expected = zuvo::app::commands::commands_typescript();
    if (std::string_view(argv[1]) == "--write") {
        const std::string temporary = path + ".tmp";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out << expected;
            out.flush();
            if (!out) {
                std::cerr << "zuvo-app-commands-ts: cannot write " << temporary << "\n";
                return 1;
            }
        }
        if (std::rename(temporary.c_str(), path.c_str()) != 0) {
            std::cerr << "zuvo-app-commands-ts: cannot replace " << path << "\n";
            return 1;
        }
        return 0;
    }
    std::ifstream in(path, std::ios::binary);
    std::string actual((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (actual == expected)
        return 0;
    std::cerr << "error: the command declarations are out of date: run make commands-ts\n"
              << "  (" << path << " differs from the command table";
    // The first line that differs, so the cause shows in the build log.
    std::istringstream a(actual), e(expected);
    std::string la, le;
    for (int line = 1;; ++line) {
        bool more_a = static_cast<bool>(std::getline(a, la));
        bool more_e = static_cast<bool>(std::getline(e, le));
        if (!more_a && !more_e)
            break;
        if (!more_a || !more_e || la != le) {
            std::cerr << "; first at line " << line << ":\n    file:  " << (more_a ? la : "(end)")
                      << "\n    table: " << (more_e ? le : "(end)");
            break;
        }
    }
    std::cerr << ")\n";
    return 1;
}
