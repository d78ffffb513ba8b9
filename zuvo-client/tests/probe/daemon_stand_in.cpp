// Stands in for the daemon executable in installer tests. Started, it records how (its argument
// count and whether its standard streams are open on /dev/null) in "<own path>.started", then
// ends; "--version" prints a version line.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

bool on_null(int fd) {
    struct stat st {
    }, null{};
    return ::fstat(fd, &st) == 0 && ::stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev &&
           S_ISCHR(st.st_mode);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("zuvod 0.0.0-stand-in");
        return 0;
    }
    const std::string mark = std::string(argv[0]) + ".started";
    if (std::FILE* f = std::fopen(mark.c_str(), "w")) {
        std::fprintf(f, "args=%d null_streams=%d\n", argc - 1,
                     on_null(0) && on_null(1) && on_null(2) ? 1 : 0);
        std::fclose(f);
    }
    return 0;
}
