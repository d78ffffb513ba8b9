// A program the self-replacement tests copy and run. Each run appends its arguments to the file
// named by PROBE_LOG; while the file named by PROBE_STAGED exists it replaces itself with it.
#include <zuvo/util/self_replace.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

int main(int argc, char **argv) {
    if (const char *log = std::getenv("PROBE_LOG")) {
        std::ofstream out(log, std::ios::app);
        out << "argc=" << argc;
        for (int i = 1; i < argc; ++i)
            out << " [" << argv[i] << "]";
        out << "\n";
    }
    const char *staged = std::getenv("PROBE_STAGED");
    if (staged == nullptr || !std::filesystem::exists(staged))
        return 0;
    // The folder of the test's fake systemctl, in place of the system's.
    if (const char *bin = std::getenv("PROBE_SYSTEM_BIN"))
        zuvo::util::self_replace::set_system_bin_for_tests({bin});
    std::optional<std::string> service;
    if (const char *s = std::getenv("PROBE_SERVICE"))
        service = s;
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    auto error = zuvo::util::self_replace::replace_and_restart(self, staged, service);
    std::fprintf(stderr, "returned: %s\n", error.joined().c_str());
    return 3;
}
