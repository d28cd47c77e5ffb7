/*
 * Reads and writes whole files as raw bytes, with no change of line ends, and makes test names
 * from text; a file that cannot be opened reads as empty, with no error raised.
 */
#include <cctype>
#include <fstream>
#include <sstream>

#include "tests/support/process.h"

namespace testsupport {

std::string readFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

std::string testName(const std::string &text)
{
    std::string name;
    for (char c : text)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

} // namespace testsupport
