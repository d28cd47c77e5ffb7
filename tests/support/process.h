// Runs a program as a user would: its own arguments, environment and
// standard streams, and its exit status.
#ifndef NODETRAWL_TESTS_SUPPORT_PROCESS_H
#define NODETRAWL_TESTS_SUPPORT_PROCESS_H

#include <map>
#include <string>
#include <vector>

namespace testsupport {

enum class Output {
    File,       // captured
    DevFull,    // every write fails with "no space"
    ClosedPipe, // the reader has already left
    Closed,     // no standard output at all
};

struct Run {
    std::string program;
    std::vector<std::string> arguments;             // after argv[0]
    std::string argv0;                              // empty: the program's path
    std::map<std::string, std::string> environment; // added to ours
    std::vector<std::string> unset;                 // taken from ours
    Output output = Output::File;
    std::string input;          // the bytes on standard input (none: the null device)
    std::string directory;      // where it starts (empty: here)
    bool utf8Arguments = false; // on Windows: the arguments are UTF-8, not 8-bit console text
};

struct Result {
    std::string out; // line ends as LF, whatever the host writes
    std::string err;
    int status = -1; // exit status (all 32 bits on Windows), -1 after a signal
    int signal = 0;
    std::string rawOut; // the bytes as written
    std::string rawErr;
    bool bareLineFeed = false; // an LF without CR where lines end in CR LF
};

// Whether this is a POSIX host: FIFOs, devices by path, modes and owners,
// symbolic links, signals, the shell.
#ifdef _WIN32
constexpr bool kPosixHost = false;
#else
constexpr bool kPosixHost = true;
#endif

// Whether the runner can give a program this kind of output here: Windows
// has no full device, and its runner always gives a standard output.
constexpr bool hostOffers([[maybe_unused]] Output output)
{
#ifdef _WIN32
    return output == Output::File || output == Output::ClosedPipe;
#else
    return true;
#endif
}

Result runProcess(const Run &run);

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);

// A test's name made of a text: letters and digits kept, the rest "_".
std::string testName(const std::string &text);

// A fresh directory, removed with its files when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path(const std::string &name) const;

  private:
    std::string root_;
};

} // namespace testsupport

#endif
