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

// What flushing a stream that has been written to found: every byte
// written; a pipe whose reader has gone (as `| head` does as a matter of
// course, which the C library reports on each host in its own way); or
// another failure, with its errno, 0 when only an earlier write failed.
enum class Flushed { Written, ReaderGone, Failed };
Flushed flushStream(std::FILE *stream, int &error);

#ifdef _WIN32
std::wstring widened(const std::string &utf8);
std::string narrowed(const std::wstring &wide);
#endif

} // namespace objectdb

#endif
