// Runs a program and writes the most memory it held at once, in KiB, to a
// file: run from this small process, the program's count starts from its
// own, not from a large test program's that started it.
//
//   peak_memory FILE PROGRAM [ARGUMENT...]
//
// Ends as the program does.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 3)
        return 125;
    pid_t child = fork();
    if (child < 0)
        return 125;
    if (child == 0) {
        execv(argv[2], argv + 2);
        _exit(126);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(child, &status, 0, &usage) != child)
        return 125;
    std::FILE *peak = std::fopen(argv[1], "w");
    if (peak == nullptr || std::fprintf(peak, "%ld\n", usage.ru_maxrss) < 0 ||
        std::fclose(peak) != 0)
        return 125;
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
