// Files named by UTF-8 paths, on either host: what a path names, and a
// file opened by it.  (Windows takes a path in UTF-8 only through its wide
// calls.)
#ifndef NODETRAWL_OBJECTDB_FILES_H
#define NODETRAWL_OBJECTDB_FILES_H

#include <cstdio>
#include <string>

namespace objectdb {

enum class FileKind { Missing, Regular, Directory, Other, Unreadable };

struct FileInfo {
    FileKind kind = FileKind::Missing;
    int error = 0; // errno, for Missing and Unreadable
};

// What the path names, following symbolic links.
FileInfo fileInfo(const std::string &path);

// fopen, by a UTF-8 path.
std::FILE *openFile(const std::string &path, const char *mode);

#ifdef _WIN32
std::wstring widened(const std::string &utf8);
std::string narrowed(const std::wstring &wide);
#endif

} // namespace objectdb

#endif
