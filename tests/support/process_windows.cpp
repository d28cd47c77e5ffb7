// The Windows runner: CreateProcess, standard handles on files or a pipe,
// and the child's whole 32-bit exit code.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/process.h"

namespace testsupport {
namespace {

// A directory of this process's own in base, named by its id.
std::filesystem::path freshDirectory(const std::filesystem::path &base)
{
    static std::atomic<unsigned> made{0};
    for (;;) {
        auto candidate = base / ("nodetrawl-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(made++));
        if (std::filesystem::create_directory(candidate))
            return candidate;
    }
}

// The folder for temporary files of this test's own, for itself and every
// program it starts, removed when it ends: in the one folder the tests
// shared, one test's clean-up came upon another's live load.  Wine gives
// the program it starts from Linux the TEMP and TMP of its registry, and a
// program started from here the environment given.
class TemporaryFolder {
  public:
    TemporaryFolder() : root_(freshDirectory(std::filesystem::temp_directory_path()))
    {
        SetEnvironmentVariableW(L"TEMP", root_.c_str());
        SetEnvironmentVariableW(L"TMP", root_.c_str());
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

  private:
    std::filesystem::path root_;
};

// Made with the first TempDir, which every run makes too.
void useTemporaryFolder()
{
    static TemporaryFolder folder;
}

} // namespace

TempDir::TempDir()
{
    useTemporaryFolder();
    root_ = freshDirectory(std::filesystem::temp_directory_path()).string();
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::string TempDir::path(const std::string &name) const
{
    return root_ + "\\" + name;
}

namespace {

// Quotes one argument so that the C runtime's splitting gives it back whole.
std::string quote(const std::string &argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

HANDLE inheritable(HANDLE handle)
{
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

HANDLE createFile(const std::string &path, DWORD access, DWORD disposition)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::wstring widened(const std::string &text, UINT codePage)
{
    if (text.empty())
        return std::wstring();
    int length =
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                        length);
    return wide;
}

// The environment in UTF-16, as Windows keeps it: the settings added come
// as UTF-8, so that a path with any letters arrives whole.
std::wstring environmentBlock(const Run &run)
{
    std::wstring block;
    wchar_t *current = GetEnvironmentStringsW();
    for (wchar_t *entry = current; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        std::wstring setting = entry;
        std::wstring wideName = setting.substr(0, setting.find(L'=', 1));
        std::string name(wideName.begin(), wideName.end());
        bool dropped = std::find(run.unset.begin(), run.unset.end(), name) != run.unset.end();
        if (run.environment.count(name) == 0 && !dropped)
            block += setting + L'\0';
    }
    FreeEnvironmentStringsW(current);
    for (const auto &[name, value] : run.environment)
        block += widened(name + "=" + value, CP_UTF8) + L'\0';
    block += L'\0';
    return block;
}

// The host writes CR LF; the tests compare lines ending in LF.
std::string toLineFeeds(const std::string &raw, bool &bare)
{
    std::string text;
    for (size_t at = 0; at < raw.size(); ++at) {
        if (raw[at] == '\n' && (at == 0 || raw[at - 1] != '\r'))
            bare = true;
        if (raw[at] == '\r' && at + 1 < raw.size() && raw[at + 1] == '\n')
            continue;
        text.push_back(raw[at]);
    }
    return text;
}

} // namespace

Result runProcess(const Run &run)
{
    TempDir dir;
    std::string outPath = dir.path("stdout");
    std::string errPath = dir.path("stderr");

    std::string inPath = "NUL";
    if (!run.input.empty()) {
        inPath = dir.path("stdin");
        writeFile(inPath, run.input);
    }
    HANDLE input = createFile(inPath, GENERIC_READ, OPEN_EXISTING);
    HANDLE output = INVALID_HANDLE_VALUE;
    switch (run.output) {
    case Output::File:
        output = createFile(outPath, GENERIC_WRITE, CREATE_ALWAYS);
        break;
    case Output::DevFull:
    case Output::Closed:
        throw std::runtime_error("not on this host");
    case Output::ClosedPipe: {
        HANDLE reader = nullptr;
        if (!CreatePipe(&reader, &output, nullptr, 0))
            throw std::runtime_error("cannot make a pipe");
        CloseHandle(reader);
        inheritable(output);
        break;
    }
    }
    HANDLE error = createFile(errPath, GENERIC_WRITE, CREATE_ALWAYS);

    std::string commandLine = quote(run.argv0.empty() ? run.program : run.argv0);
    for (const auto &argument : run.arguments)
        commandLine += " " + quote(argument);
    std::wstring environment = environmentBlock(run);
    // Arguments are bytes as the console gives them, or UTF-8 where asked.
    UINT codePage = run.utf8Arguments ? CP_UTF8 : CP_ACP;
    std::wstring wideLine = widened(commandLine, codePage);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = error;
    PROCESS_INFORMATION child{};
    std::wstring program = widened(run.program, codePage);
    std::wstring directory = widened(run.directory, CP_UTF8);
    BOOL started = CreateProcessW(
        program.c_str(), wideLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
        environment.data(), directory.empty() ? nullptr : directory.c_str(), &startup, &child);
    CloseHandle(input);
    CloseHandle(output);
    CloseHandle(error);
    if (!started)
        throw std::runtime_error("cannot start " + run.program);

    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);

    Result result;
    result.status = static_cast<int>(code);
    result.rawOut = readFile(outPath);
    result.rawErr = readFile(errPath);
    result.out = toLineFeeds(result.rawOut, result.bareLineFeed);
    result.err = toLineFeeds(result.rawErr, result.bareLineFeed);
    return result;
}

} // namespace testsupport
