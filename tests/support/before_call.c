// Preloaded into a program under test: runs a command once, just before
// the program's n-th call of a kind, so that a test can change the files
// at the very moment between two of the program's steps, with no timing.
//   BEFORE_CALL       open (open, open64, openat, openat64) or flock
//   BEFORE_CALL_NAME  for open: the last part of the path opened (NAME* for
//                     any that begins NAME)
//   BEFORE_CALL_COUNT which such call (1 when unset)
//   BEFORE_CALL_RUN   the shell command
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>

// Defines open, open64, openat, openat64 and flock in front of the C library's own, each passing
// through before() on its way to the real function. before() checks the call against the BEFORE_
// variables and runs the command when the count is reached. The four open forms share the counter
// seen, which advances only for calls that pass the kind and name checks.
static int seen = 0;

static void before(const char *kind, const char *path)
{
    const char *call = getenv("BEFORE_CALL");
    const char *command = getenv("BEFORE_CALL_RUN");
    if (call == NULL || command == NULL || strcmp(call, kind) != 0)
        return;
    const char *name = getenv("BEFORE_CALL_NAME");
    if (name != NULL && path != NULL) {
        const char *slash = strrchr(path, '/');
        const char *last = slash != NULL ? slash + 1 : path;
        size_t length = strlen(name);
        bool prefix = length > 0 && name[length - 1] == '*';
        // For the name objects* the length is 8, so the first 7 characters are compared and
        // objects.db-journal matches.
        if (prefix ? strncmp(last, name, length - 1) != 0 : strcmp(last, name) != 0)
            return;
    }
    const char *count = getenv("BEFORE_CALL_COUNT");
    // With a count of 2, the first match makes seen 1 and returns; the second runs the command.
    if (++seen != (count != NULL ? atoi(count) : 1))
        return;
    // getenv points into the environment, which is edited next, so the command is copied first.
    char *copy = strdup(command);
    // Without BEFORE_CALL later calls return at the first check, and without LD_PRELOAD the shell
    // started below does not load this library.
    unsetenv("BEFORE_CALL");
    unsetenv("LD_PRELOAD");
    // A failing command ends the program, so that a test cannot go on as though its files had been
    // changed.
    if (copy != NULL && system(copy) != 0)
        abort();
    free(copy);
}

static int modeOf(int flags, va_list arguments)
{
    // Callers pass a mode only with these flags, and reading an argument that was not passed is
    // undefined. O_TMPFILE contains the bits of O_DIRECTORY, so the whole mask is compared.
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, int) : 0;
}

// RTLD_NEXT finds the definition after this library's; calling the function by name would come
// straight back here.
#define OPEN_AT(function)                                                                          \
    int function(int directory, const char *path, int flags, ...)                                  \
    {                                                                                              \
        va_list arguments;                                                                         \
        va_start(arguments, flags);                                                                \
        int mode = modeOf(flags, arguments);                                                       \
        va_end(arguments);                                                                         \
        before("open", path);                                                                      \
        int (*real)(int, const char *, int, ...);                                                  \
        *(void **)&real = dlsym(RTLD_NEXT, #function);                                             \
        return real(directory, path, flags, mode);                                                 \
    }

#define OPEN(function)                                                                             \
    int function(const char *path, int flags, ...)                                                 \
    {                                                                                              \
        va_list arguments;                                                                         \
        va_start(arguments, flags);                                                                \
        int mode = modeOf(flags, arguments);                                                       \
        va_end(arguments);                                                                         \
        before("open", path);                                                                      \
        int (*real)(const char *, int, ...);                                                       \
        *(void **)&real = dlsym(RTLD_NEXT, #function);                                             \
        return real(path, flags, mode);                                                            \
    }

OPEN(open)
OPEN(open64)
OPEN_AT(openat)
OPEN_AT(openat64)

int flock(int fd, int operation)
{
    // A NULL path skips the name check, so flock is matched by kind and count alone.
    before("flock", NULL);
    int (*real)(int, int);
    *(void **)&real = dlsym(RTLD_NEXT, "flock");
    return real(fd, operation);
}
