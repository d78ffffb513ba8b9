// Runs one command and writes what the kernel accounted for it: peak resident memory and CPU
// time, as one line "maxrss_kib=N cpu_us=N" in STATS_FILE. The command's own output and exit
// status pass through. Usage: run_stats STATS_FILE PROGRAM [ARG...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: run_stats STATS_FILE PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::fprintf(stderr, "run_stats: fork: %s\n", std::strerror(errno));
        return 2;
    }
    if (pid == 0) {
        ::execvp(argv[2], argv + 2);
        std::fprintf(stderr, "run_stats: %s: %s\n", argv[2], std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "run_stats: wait4: %s\n", std::strerror(errno));
            return 2;
        }
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::fprintf(stderr, "run_stats: %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    const long long cpu_us =
        (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec +
        usage.ru_stime.tv_usec;
    std::fprintf(out, "maxrss_kib=%ld cpu_us=%lld\n", usage.ru_maxrss, cpu_us);
    std::fclose(out);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
