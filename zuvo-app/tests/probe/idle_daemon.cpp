// Stands in for the daemon executable where a test needs one that keeps running: started without
// arguments it waits until a signal ends it; "--version" prints a version line.
#include <cstdio>
#include <cstring>

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("zuvod 0.0.0-idle");
        return 0;
    }
    for (;;)
        ::pause();
}
