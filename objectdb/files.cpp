#include "objectdb/files.h"

#include <sys/stat.h>

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#endif

namespace objectdb {

#ifdef _WIN32
std::wstring widened(const std::string &utf8)
{
    if (utf8.empty())
        return std::wstring();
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

Flushed flushStream(std::FILE *stream, int &error)
{
    errno = 0;
    bool flushed = std::fflush(stream) == 0;
    error = flushed ? 0 : errno;
#ifdef _WIN32
    // The C runtime reports a pipe that is being closed as EINVAL.
    DWORD lastError = GetLastError();
    if (!flushed && (lastError == ERROR_NO_DATA || lastError == ERROR_BROKEN_PIPE))
        return Flushed::ReaderGone;
#endif
    if (!flushed && error == EPIPE)
        return Flushed::ReaderGone;
    return flushed && !std::ferror(stream) ? Flushed::Written : Flushed::Failed;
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
