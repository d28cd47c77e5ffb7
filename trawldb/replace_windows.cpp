// The replace on Windows.  A file that a process holds open cannot be
// removed there: a live load holds its marker open in its private
// directory, so another load's clean-up leaves the directory alone, and a
// killed load's is removed at the next one.  The new file takes its access
// rights from the directory, as any new file there does; a rename waits a
// little while a listing holds the old file open.
#define _CRT_RAND_S
#include "trawldb/replace.h"

#include <stdlib.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "objectdb/files.h"
#include "objectdb/header.h"
#include "objectdb/text.h"
#include "trawldb/recovery.h"

namespace trawldb {
namespace {

using objectdb::Fault;
using objectdb::narrowed;
using objectdb::Problem;
using objectdb::problemOf;
using objectdb::shown;
using objectdb::widened;

// What SQLite applies to a database when it finds it beside it.
const char *const kCompanions[] = {"-journal", "-wal"};

Problem systemProblem(const std::string &what, DWORD error = GetLastError())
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
    return problemOf(Fault::CannotRead, shown(what) + ": " + reason);
}

Problem refusal(const std::string &text)
{
    return problemOf(Fault::CannotRead, text);
}

std::string parentOf(const std::string &path)
{
    size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

bool randomToken(std::string &token)
{
    static const char kHex[] = "0123456789abcdef";
    token.clear();
    while (token.size() < kTokenLength) {
        unsigned int number = 0;
        if (rand_s(&number) != 0)
            return false;
        for (int nibble = 0; nibble < 8 && token.size() < kTokenLength; ++nibble)
            token += kHex[(number >> (4 * nibble)) & 15];
    }
    return true;
}

// The names in a folder, and whether each is a regular file; false when
// they cannot be read to the end.
bool entriesIn(const std::wstring &directory, std::vector<std::wstring> &names,
               std::vector<bool> *regular = nullptr)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        names.push_back(name);
        if (regular != nullptr)
            regular->push_back(!(found.dwFileAttributes &
                                 (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)));
    } while (FindNextFileW(search, &found));
    bool whole = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    return whole;
}

// A .trawldb-* entry, as the leftover rule asks about it.  It is judged
// with its marker held, where it has one: opened with no sharing, it
// cannot be opened while a live load holds it, and no load can take the
// folder back meanwhile.  The folder is listed only then, so that what a
// load removes as it ends, before it lets go of its marker, is not taken
// for something else.  Files here have no owner the load looks at.
class WindowsLook : public LeftoverLook {
  public:
    WindowsLook(const std::wstring &folder, const std::wstring &name, const std::string &token)
        : path_(folder + L"\\" + name), marker_(widened(token))
    {
        attributes_ = GetFileAttributesW(path_.c_str());
    }
    ~WindowsLook() override
    {
        if (held_ != INVALID_HANDLE_VALUE)
            CloseHandle(held_);
    }
    WindowsLook(const WindowsLook &) = delete;
    WindowsLook &operator=(const WindowsLook &) = delete;

    bool ours() override
    {
        return true;
    }
    bool directory() override
    {
        return attributes_ != INVALID_FILE_ATTRIBUTES && (attributes_ & FILE_ATTRIBUTE_DIRECTORY) &&
               !(attributes_ & FILE_ATTRIBUTE_REPARSE_POINT);
    }
    bool live() override
    {
        held_ = CreateFileW((path_ + L"\\" + marker_).c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return held_ == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
    }
    bool ownerOnly() override
    {
        return true;
    }
    bool list(std::vector<LeftoverEntry> &entries) override
    {
        std::vector<std::wstring> names;
        std::vector<bool> regular;
        if (!entriesIn(path_, names, &regular))
            return false;
        for (size_t at = 0; at < names.size(); ++at)
            entries.push_back(LeftoverEntry{narrowed(names[at]), regular[at]});
        names_ = names;
        return true;
    }
    LeftoverMarker marker() override
    {
        LeftoverMarker marker;
        char held[kTokenLength + 1];
        DWORD got = 0;
        if (held_ != INVALID_HANDLE_VALUE && ReadFile(held_, held, sizeof held, &got, nullptr)) {
            marker.ours = true;
            marker.content.assign(held, got);
        }
        return marker;
    }
    std::string remove(const std::vector<LeftoverEntry> &) override
    {
        for (const std::wstring &name : names_)
            if (name != marker_)
                DeleteFileW((path_ + L"\\" + name).c_str());
        // The marker last, as a load that ends removes it.
        if (held_ != INVALID_HANDLE_VALUE)
            CloseHandle(held_);
        held_ = INVALID_HANDLE_VALUE;
        DeleteFileW((path_ + L"\\" + marker_).c_str());
        RemoveDirectoryW(path_.c_str());
        return std::string();
    }

  private:
    std::wstring path_;
    std::wstring marker_;
    DWORD attributes_ = INVALID_FILE_ATTRIBUTES;
    HANDLE held_ = INVALID_HANDLE_VALUE;
    std::vector<std::wstring> names_; // as the folder has them
};

// Removes what loads that have ended left in the directory, by the
// leftover rule.
void removeLeftovers(const std::string &directory, std::vector<std::string> &warnings)
{
    std::wstring folder = widened(directory);
    std::vector<std::wstring> names;
    if (!entriesIn(folder, names))
        return;
    for (const std::wstring &wide : names) {
        std::string name = narrowed(wide);
        std::string token;
        if (!isPrivateName(name, token))
            continue;
        WindowsLook look(folder, wide, token);
        takeLeftover(token, look, shown(directory) + "\\" + shown(name), warnings);
    }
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

bool hasCompanion(const std::string &path)
{
    for (const char *suffix : kCompanions)
        if (objectdb::fileInfo(path + suffix).kind != objectdb::FileKind::Missing)
            return true;
    return false;
}

} // namespace

Replacement::~Replacement()
{
    removePrivateDirectory();
}

bool Replacement::makePrivateDirectory(const std::string &inDirectory, Problem &problem,
                                       std::vector<std::string> &warnings)
{
    removeLeftovers(inDirectory, warnings);
    for (unsigned tries = 0; tries < 100; ++tries) {
        std::string token;
        if (!randomToken(token)) {
            problem = refusal("cannot make a file in " + shown(inDirectory));
            return false;
        }
        std::string name = inDirectory + "\\" + kPrivatePrefix + token;
        if (!CreateDirectoryW(widened(name).c_str(), nullptr)) {
            if (GetLastError() == ERROR_ALREADY_EXISTS)
                continue;
            problem = systemProblem("cannot make a file in " + inDirectory);
            return false;
        }
        // The marker, held open while the load lives: no other load's
        // clean-up can remove it, nor the directory.
        HANDLE marker =
            CreateFileW(widened(name + "\\" + token).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        DWORD error = marker == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
        // Taken, empty, by another load's clean-up, or on its way out; Wine
        // says so as a file not found.
        if (error == ERROR_PATH_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ||
            error == ERROR_DELETE_PENDING)
            continue;
        if (marker == INVALID_HANDLE_VALUE ||
            !WriteFile(marker, token.data(), static_cast<DWORD>(token.size()), &written, nullptr) ||
            written != token.size()) {
            problem = systemProblem("cannot make a file in " + inDirectory);
            if (marker != INVALID_HANDLE_VALUE)
                CloseHandle(marker);
            DeleteFileW(widened(name + "\\" + token).c_str());
            RemoveDirectoryW(widened(name).c_str());
            return false;
        }
        FlushFileBuffers(marker);
        private_ = reinterpret_cast<std::intptr_t>(marker);
        directory_ = name;
        newFile_ = name + "\\" + kNewFileName;
        marker_ = token;
        return true;
    }
    problem = refusal("cannot make a file in " + shown(inDirectory));
    return false;
}

bool Replacement::prepare(const std::string &target, Problem &problem,
                          std::vector<std::string> &warnings)
{
    final_ = target;
    std::string shownFinal = shown(final_);
    objectdb::FileInfo old = objectdb::fileInfo(final_);
    if (old.kind == objectdb::FileKind::Directory || old.kind == objectdb::FileKind::Other) {
        problem = refusal(shownFinal + (old.kind == objectdb::FileKind::Directory
                                            ? " is a directory"
                                            : " is not a regular file"));
        return false;
    }
    replacing_ = old.kind == objectdb::FileKind::Regular;
    // A journal with no database is none of this load's to apply or remove,
    // and SQLite would apply it to the new one.
    if (!replacing_ && hasCompanion(final_)) {
        problem = refusal(shownFinal + " does not exist, but a journal lies beside it");
        return false;
    }
    if (replacing_) {
        // Another load renaming its file into place holds the name a moment.
        std::FILE *file = objectdb::openFile(final_, "rb");
        for (int tries = 0; file == nullptr && errno == EACCES && tries < 200; ++tries) {
            Sleep(10);
            file = objectdb::openFile(final_, "rb");
        }
        unsigned char start[objectdb::kLookedAt];
        size_t got = file != nullptr ? std::fread(start, 1, sizeof start, file) : 0;
        bool failed = file == nullptr || std::ferror(file) != 0;
        if (file != nullptr)
            std::fclose(file);
        if (failed) {
            problem =
                refusal(shownFinal + " cannot be read to tell that it is an object database: " +
                        std::strerror(errno));
            return false;
        }
        objectdb::HeaderVerdict verdict = objectdb::headerVerdict(start, got);
        bool empty = verdict == objectdb::HeaderVerdict::Empty;
        if (!empty && !objectdb::isObjectDatabase(verdict)) {
            problem = refusal(shownFinal +
                              " is not an object database, and a load replaces no other file");
            return false;
        }
        // SQLite would take a journal beside an empty file for nothing to
        // roll back, and remove it.
        if (empty && hasCompanion(final_)) {
            problem = refusal(shownFinal + " is empty, and a journal lies beside it");
            return false;
        }
    }
    return makePrivateDirectory(parentOf(final_), problem, warnings);
}

bool Replacement::prepareThrowaway(Problem &problem, std::vector<std::string> &warnings)
{
    std::wstring temporary(MAX_PATH + 1, L'\0');
    DWORD length = GetTempPathW(static_cast<DWORD>(temporary.size()), temporary.data());
    if (length == 0 || length > temporary.size()) {
        problem = systemProblem("cannot find the folder for temporary files");
        return false;
    }
    temporary.resize(length);
    while (!temporary.empty() && (temporary.back() == L'\\' || temporary.back() == L'/'))
        temporary.pop_back();
    return makePrivateDirectory(narrowed(temporary), problem, warnings);
}

void Replacement::removePrivateDirectory()
{
    if (private_ == -1)
        return;
    DeleteFileW(widened(newFile_).c_str());
    for (const char *suffix : kNewFileCompanions)
        DeleteFileW(widened(newFile_ + suffix).c_str());
    CloseHandle(reinterpret_cast<HANDLE>(private_));
    private_ = -1;
    DeleteFileW(widened(directory_ + "\\" + marker_).c_str());
    RemoveDirectoryW(widened(directory_).c_str());
}

bool Replacement::commit(Problem &problem, std::vector<std::string> &)
{
    if (!syncFile(newFile_)) {
        problem = systemProblem("cannot sync the new database");
        return false;
    }
    // What a writer of the old file left beside it, before the load or
    // during it, is the old file's: recovered into it, never removed, and
    // never left beside the new one.  (The hold goes before the rename:
    // Windows renames nothing over a file that SQLite holds open.)
    if (replacing_) {
        objectdb::Database held;
        if (!recoverAndHold(final_, nullptr, hasCompanion(final_), held, problem)) {
            problem.text = "cannot lock " + shown(final_) + " as a writer does: " + problem.text;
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
            removePrivateDirectory();
            return true;
        }
        error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
            break;
        Sleep(10);
    }
    problem = systemProblem("cannot rename the new database into place", error);
    return false;
}

void removeUnfinishedLoad() {}

} // namespace trawldb
