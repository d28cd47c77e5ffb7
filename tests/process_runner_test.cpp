// Show that the process runner waits through a signal that interrupts it,
// and fails with a message instead of waiting forever when the child
// cannot be waited for.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include <stdexcept>
#include <string>

#include "tests/support/process.h"

namespace {

testsupport::Run shortSleep()
{
    testsupport::Run run;
    run.program = "/bin/sh";
    run.arguments = {"-c", "sleep 0.2; exit 7"};
    return run;
}

void ignoreAlarm(int) {}

TEST(ProcessRunner, WaitsAgainAfterAnInterruptingSignal)
{
    // Without SA_RESTART, every alarm makes a blocked waitpid fail with EINTR.
    struct sigaction alarm = {};
    alarm.sa_handler = ignoreAlarm;
    sigemptyset(&alarm.sa_mask);
    struct sigaction previous = {};
    ASSERT_EQ(sigaction(SIGALRM, &alarm, &previous), 0);
    itimerval every5ms = {{0, 5000}, {0, 5000}};
    itimerval stopped = {};
    setitimer(ITIMER_REAL, &every5ms, nullptr);

    testsupport::Result result = runProcess(shortSleep());

    setitimer(ITIMER_REAL, &stopped, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(result.status, 7);
    EXPECT_EQ(result.signal, 0);
}

TEST(ProcessRunner, FailsWhenTheChildCannotBeWaitedFor)
{
    // With SIGCHLD ignored the system reaps the child itself, and waitpid
    // can only fail with ECHILD.
    struct sigaction reapAtOnce = {};
    reapAtOnce.sa_handler = SIG_IGN;
    sigemptyset(&reapAtOnce.sa_mask);
    struct sigaction previous = {};
    ASSERT_EQ(sigaction(SIGCHLD, &reapAtOnce, &previous), 0);

    std::string message;
    try {
        runProcess(shortSleep());
    } catch (const std::runtime_error &failure) {
        message = failure.what();
    }

    sigaction(SIGCHLD, &previous, nullptr);
    EXPECT_EQ(message, "cannot wait for /bin/sh: No child processes");
}

} // namespace
