// The replace on Windows.  A file that a process holds open cannot be
// removed there: a live load holds a lock file open in its private
// directory, so another load's clean-up leaves the directory alone, and a
// killed load's is removed at the next one.  The new file takes its access rights from the
// directory, as any new file there does; a rename waits a little while a listing holds the old file
// open.
#include "trawldb/replace.h"

#include <windows.h>

#include <string>
#include <vector>

#include "objectdb/files.h"

namespace trawldb {
namespace {

using objectdb::narrowed;
using objectdb::widened;

const wchar_t kScratchPrefix[] = L".trawldb-";
const char kNewFileName[] = "new.db";
const wchar_t kLockName[] = L"\\lock";
const char *const kCompanions[] = {"-journal", "-wal", "-shm"};

std::string systemError(const std::string &what, DWORD error = GetLastError())
{
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string reason = text != nullptr ? narrowed(text) : "error " + std::to_string(error);
    LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == '.' || reason.back() == ' '))
        reason.pop_back();
    return what + ": " + reason;
}

std::string parentOf(const std::string &path)
{
    size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// Removes what a load that has ended left in a private directory; what a
// live load holds open stays, and so does its directory.
void removeDeadScratches(const std::string &directory)
{
    std::wstring pattern = widened(directory) + L"\\" + kScratchPrefix + L"*";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        std::wstring scratch = widened(directory) + L"\\" + found.cFileName;
        if (!DeleteFileW((scratch + kLockName).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
            continue; // a live load's
        WIN32_FIND_DATAW inside;
        HANDLE files = FindFirstFileW((scratch + L"\\*").c_str(), &inside);
        if (files != INVALID_HANDLE_VALUE) {
            do {
                if (!(inside.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    DeleteFileW((scratch + L"\\" + inside.cFileName).c_str());
            } while (FindNextFileW(files, &inside));
            FindClose(files);
        }
        RemoveDirectoryW(scratch.c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

bool syncFile(const std::string &path)
{
    HANDLE file = CreateFileW(widened(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool synced = FlushFileBuffers(file) != 0;
    CloseHandle(file);
    return synced;
}

} // namespace

Replacement::~Replacement()
{
    removeScratch();
}

bool Replacement::makeScratch(const std::string &inDirectory, std::string &problem)
{
    removeDeadScratches(inDirectory);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    for (unsigned tries = 0; tries < 100; ++tries) {
        std::string name = inDirectory + "\\.trawldb-" + std::to_string(GetCurrentProcessId()) +
                           "-" + std::to_string(now.QuadPart + tries);
        if (CreateDirectoryW(widened(name).c_str(), nullptr)) {
            // Another load's clean-up may take the directory before the lock
            // is in it: then it is gone, and another is made.
            HANDLE lock =
                CreateFileW((widened(name) + kLockName).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
            if (lock == INVALID_HANDLE_VALUE)
                continue;
            lock_ = reinterpret_cast<std::intptr_t>(lock);
            scratch_ = name;
            newFile_ = name + "\\" + kNewFileName;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            problem = systemError("cannot make a directory in " + inDirectory);
            return false;
        }
    }
    problem = "cannot make a private directory in " + inDirectory;
    return false;
}

bool Replacement::prepare(const std::string &target, std::string &problem)
{
    final_ = target;
    objectdb::FileInfo old = objectdb::fileInfo(final_);
    if (old.kind == objectdb::FileKind::Directory || old.kind == objectdb::FileKind::Other) {
        problem = final_ + (old.kind == objectdb::FileKind::Directory ? " is a directory"
                                                                      : " is not a regular file");
        return false;
    }
    if (std::FILE *file =
            old.kind == objectdb::FileKind::Regular ? objectdb::openFile(final_, "rb") : nullptr) {
        unsigned char start[100];
        size_t got = std::fread(start, 1, sizeof start, file);
        bool failed = std::ferror(file) != 0;
        std::fclose(file);
        if (!failed && !mayBeReplaced(start, got)) {
            problem = final_ + kNotReplaced;
            return false;
        }
    }
    return makeScratch(parentOf(final_), problem);
}

bool Replacement::prepareThrowaway(std::string &problem)
{
    std::wstring temporary(MAX_PATH + 1, L'\0');
    DWORD length = GetTempPathW(static_cast<DWORD>(temporary.size()), temporary.data());
    if (length == 0 || length > temporary.size()) {
        problem = systemError("cannot find the folder for temporary files");
        return false;
    }
    temporary.resize(length);
    while (!temporary.empty() && (temporary.back() == L'\\' || temporary.back() == L'/'))
        temporary.pop_back();
    return makeScratch(narrowed(temporary), problem);
}

std::string Replacement::temporaryDirectory() const
{
    return scratch_;
}

void Replacement::removeScratch()
{
    if (scratch_.empty())
        return;
    DeleteFileW(widened(newFile_).c_str());
    for (const char *suffix : kCompanions)
        DeleteFileW(widened(newFile_ + suffix).c_str());
    if (lock_ != -1)
        CloseHandle(reinterpret_cast<HANDLE>(lock_));
    lock_ = -1;
    DeleteFileW((widened(scratch_) + kLockName).c_str());
    RemoveDirectoryW(widened(scratch_).c_str());
    scratch_.clear();
}

bool Replacement::commit(std::string &problem, std::vector<std::string> &)
{
    if (!syncFile(newFile_)) {
        problem = systemError("cannot sync the new database");
        return false;
    }
    for (const char *suffix : kCompanions) {
        std::wstring companion = widened(final_ + suffix);
        if (!DeleteFileW(companion.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
            problem = systemError("cannot remove the old database's " + final_ + suffix);
            return false;
        }
    }
    // A reader holds the old file open while it lists: wait for it a while.
    std::wstring from = widened(newFile_);
    std::wstring to = widened(final_);
    DWORD error = ERROR_SUCCESS;
    for (int tries = 0; tries < 200; ++tries) {
        if (MoveFileExW(from.c_str(), to.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            committed_ = true;
            removeScratch();
            return true;
        }
        error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
            break;
        Sleep(10);
    }
    problem = systemError("cannot rename the new database into place", error);
    return false;
}

void removeUnfinishedLoad() {}

} // namespace trawldb
