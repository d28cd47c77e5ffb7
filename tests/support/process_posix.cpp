/*
 * Starts a program with posix_spawn, waits for it to end and returns its output and exit status,
 * and keeps the temporary directories this needs. runProcess puts the child's streams on files in
 * a TempDir, describes them as file actions that are carried out in the child, and reads the files
 * back once the child has ended. Failures to start or wait are thrown, while the program's own
 * failure is only reported in Result.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/process.h"

extern char **environ;

namespace testsupport {

TempDir::TempDir()
{
    // mkdtemp replaces the six X in place, so pattern holds the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "nodetrawl-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary directory");
    root_ = pattern;
}

TempDir::~TempDir()
{
    // This form reports file system errors without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::string TempDir::path(const std::string &name) const
{
    return root_ + "/" + name;
}

Result runProcess(const Run &run)
{
    TempDir dir;
    std::string outPath = dir.path("stdout");
    std::string errPath = dir.path("stderr");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string inPath = "/dev/null";
    if (!run.input.empty()) {
        inPath = dir.path("stdin");
        writeFile(inPath, run.input);
    }
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    // Actions run in order and before the exec, so a relative run.program is looked up from this
    // directory.
    if (!run.directory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, run.directory.c_str());
    int pipeEnds[2] = {-1, -1};
    switch (run.output) {
    case Output::File:
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        break;
    case Output::DevFull:
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
        break;
    case Output::Closed:
        posix_spawn_file_actions_addclose(&actions, 1);
        break;
    case Output::ClosedPipe:
        if (pipe(pipeEnds) != 0)
            throw std::runtime_error("cannot make a pipe");
        // With the read end gone before the child starts, its first write to standard output meets
        // a broken pipe.
        close(pipeEnds[0]);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
        break;
    }
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);

    // The child starts with SIGPIPE at its default, whatever ours is.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argvText;
    argvText.push_back(run.argv0.empty() ? run.program : run.argv0);
    argvText.insert(argvText.end(), run.arguments.begin(), run.arguments.end());
    // argv points into the strings of argvText, which must be complete by now: a later push_back
    // could move them.
    std::vector<char *> argv;
    for (auto &argument : argvText)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> envText;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        std::string setting = *entry;
        // A name that run.environment sets is left out here, so that the child sees it once, with
        // the new value.
        std::string name = setting.substr(0, setting.find('='));
        bool dropped = std::find(run.unset.begin(), run.unset.end(), name) != run.unset.end();
        if (run.environment.count(name) == 0 && !dropped)
            envText.push_back(setting);
    }
    for (const auto &[name, value] : run.environment)
        envText.push_back(name + "=" + value);
    std::vector<char *> envp;
    for (auto &setting : envText)
        envp.push_back(setting.data());
    envp.push_back(nullptr);

    pid_t child = 0;
    int spawned =
        posix_spawn(&child, run.program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (pipeEnds[1] >= 0)
        close(pipeEnds[1]);
    // posix_spawn returns the error number itself rather than setting errno; the check waits until
    // the actions and the pipe are released, so a failed start releases them too.
    if (spawned != 0)
        throw std::runtime_error("cannot start " + run.program + ": " + std::strerror(spawned));

    int waitStatus = 0;
    while (waitpid(child, &waitStatus, 0) < 0) {
        // A signal caught by the test program cuts the wait short: wait
        // again.  Any other failure leaves no exit status to report.
        if (errno != EINTR)
            throw std::runtime_error("cannot wait for " + run.program + ": " +
                                     std::strerror(errno));
    }
    Result result;
    if (WIFEXITED(waitStatus))
        result.status = WEXITSTATUS(waitStatus);
    else if (WIFSIGNALED(waitStatus))
        result.signal = WTERMSIG(waitStatus);
    // No line ends are translated here, so both forms are equal; where standard output was not a
    // file, both are empty.
    result.out = result.rawOut = readFile(outPath);
    result.err = result.rawErr = readFile(errPath);
    return result;
}

} // namespace testsupport
