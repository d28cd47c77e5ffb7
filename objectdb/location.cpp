#include "objectdb/location.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include "objectdb/files.h"
#endif

namespace objectdb {

const char kDatabaseSetting[] = "OBJECTDB_PATH";

namespace {

#ifdef _WIN32
// Windows keeps the environment and the program's path in UTF-16: read so,
// a path with any letters comes through whole.
std::string setting()
{
    const wchar_t *set = _wgetenv(L"OBJECTDB_PATH");
    return set != nullptr ? narrowed(set) : std::string();
}

std::filesystem::path runningProgram()
{
    std::wstring path(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length == path.size())
        return std::filesystem::path();
    path.resize(length);
    return std::filesystem::path(path);
}
#else
std::string setting()
{
    const char *set = std::getenv(kDatabaseSetting);
    return set != nullptr ? set : std::string();
}

std::filesystem::path runningProgram()
{
    std::error_code failed;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
    return failed ? std::filesystem::path() : program;
}
#endif

} // namespace

std::string defaultDatabasePath()
{
    // A system package's default is a path of its own; otherwise the
    // database lies on the same path from the program's folder as after
    // an install.
    std::filesystem::path fallback = std::filesystem::u8path(OBJECTDB_DEFAULT_DATABASE);
    if (fallback.is_absolute())
        return fallback.u8string();
    std::filesystem::path program = runningProgram();
    std::filesystem::path directory =
        program.empty() ? std::filesystem::path(".") : program.parent_path();
    return (directory / fallback).lexically_normal().u8string();
}

bool databaseIsSet()
{
    return !setting().empty();
}

std::string databasePath()
{
    std::string set = setting();
    return set.empty() ? defaultDatabasePath() : set;
}

} // namespace objectdb
