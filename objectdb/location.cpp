#include "objectdb/location.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace objectdb {

const char kDatabaseSetting[] = "OBJECTDB_PATH";

namespace {

std::filesystem::path runningProgram()
{
    std::error_code failed;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
    return failed ? std::filesystem::path() : program;
}

} // namespace

std::string databasePath()
{
    const char *set = std::getenv(kDatabaseSetting);
    if (set != nullptr && set[0] != '\0')
        return set;
    std::filesystem::path program = runningProgram();
    std::filesystem::path directory =
        program.empty() ? std::filesystem::path(".") : program.parent_path();
    return (directory / OBJECTDB_DEFAULT_FROM_BINDIR).lexically_normal().string();
}

} // namespace objectdb
