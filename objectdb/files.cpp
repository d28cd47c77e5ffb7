/*
 * Gives both hosts one way to name files in UTF-8: Windows paths are widened for the wide calls,
 * POSIX paths go through as they are. fileInfo and flushStream sort failures into kinds and pass
 * the errno along, saved before another call can change it. flushStream also asks the pipe itself
 * when errno does not settle the matter.
 */
#include "objectdb/files.h"

#include <sys/stat.h>

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#endif

namespace objectdb {

#ifdef _WIN32
std::wstring widened(const std::string &utf8)
{
    if (utf8.empty())
        return std::wstring();
    // The first call only measures. Given a byte count rather than -1, it counts no terminator:
    // the two bytes of "é" give length 1. A count of zero would make it fail, hence the early
    // return.
    int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
    return wide;
}

std::string narrowed(const std::wstring &wide)
{
    if (wide.empty())
        return std::string();
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length,
                        nullptr, nullptr);
    return utf8;
}
#endif

namespace {

// Whether the stream is a pipe whose reader has gone, asked of the pipe
// itself: once an earlier write has failed and its bytes are dropped, the
// flush has nothing left to fail with.
bool readerHasGone(std::FILE *stream)
{
#ifdef _WIN32
    HANDLE pipe = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (pipe == INVALID_HANDLE_VALUE || GetFileType(pipe) != FILE_TYPE_PIPE)
        return false;
    DWORD written = 0;
    // A write of no bytes tests the pipe without adding anything to what its reader sees.
    if (WriteFile(pipe, "", 0, &written, nullptr))
        return false;
    DWORD error = GetLastError();
    return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE;
#else
    struct pollfd pipe = {fileno(stream), POLLOUT, 0};
    // A timeout of 0 makes poll return at once, and POLLERR is reported whether or not it was
    // requested.
    return poll(&pipe, 1, 0) == 1 && (pipe.revents & POLLERR) != 0;
#endif
}

} // namespace

Flushed flushStream(std::FILE *stream, int &error)
{
    errno = 0;
    bool flushed = std::fflush(stream) == 0;
    error = flushed ? 0 : errno;
    // fflush can succeed while an earlier write's error flag is still set; error is then 0, and
    // readerHasGone decides between ReaderGone and Failed.
    if (flushed && !std::ferror(stream))
        return Flushed::Written;
    return error == EPIPE || readerHasGone(stream) ? Flushed::ReaderGone : Flushed::Failed;
}

FileInfo fileInfo(const std::string &path)
{
    FileInfo info;
#ifdef _WIN32
    struct _stat64 status;
    int result = _wstat64(widened(path).c_str(), &status);
#else
    struct stat status;
    int result = stat(path.c_str(), &status);
#endif
    if (result != 0) {
        info.error = errno;
        // ENOTDIR counts as missing too: for a/b where a is a regular file, nothing can exist by
        // that name.
        info.kind = info.error == ENOENT || info.error == ENOTDIR ? FileKind::Missing
                                                                  : FileKind::Unreadable;
        return info;
    }
    if (S_ISDIR(status.st_mode))
        info.kind = FileKind::Directory;
    else if (S_ISREG(status.st_mode))
        info.kind = FileKind::Regular;
    else
        info.kind = FileKind::Other;
    return info;
}

std::FILE *openFile(const std::string &path, const char *mode)
{
#ifdef _WIN32
    return _wfopen(widened(path).c_str(), widened(mode).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

} // namespace objectdb
