// Whether the process behind an identity still runs, told with real processes: this one, a
// child that runs, one that has ended and waits to be reaped, one reaped, and identities that
// name a reused PID, another boot or another PID namespace.
#include "util/process_identity.h"
#include "support/eventually.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace wf {
namespace {

// A child that sleeps until it is killed.
struct Child {
    pid_t pid = ::fork();
    Child() {
        if (pid == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    ~Child() { end(); }
    void end() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

std::string with_field(const std::string& identity, int field, const std::string& value) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (std::size_t slash; (slash = identity.find('/', at)) != std::string::npos; at = slash + 1)
        parts.push_back(identity.substr(at, slash - at));
    parts.push_back(identity.substr(at));
    parts.at(static_cast<std::size_t>(field)) = value;
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    return out;
}

TEST(ProcessIdentity, TellsARunningProcessFromOneThatEnded) {
    const std::string me = this_process_identity();
    EXPECT_EQ(me, this_process_identity()) << "the same for the life of the process";
    EXPECT_EQ(process_identity(::getpid()), me);
    EXPECT_EQ(process_life(me), ProcessLife::Running);

    Child running;
    ASSERT_GT(running.pid, 0);
    const auto child = process_identity(running.pid);
    ASSERT_TRUE(child);
    EXPECT_NE(*child, me);
    EXPECT_EQ(process_life(*child), ProcessLife::Running);

    // Killed and not yet reaped: a zombie has ended all the same.
    ::kill(running.pid, SIGKILL);
    wf::testing::eventually([&] { return !process_identity(running.pid); }, std::chrono::seconds(2),
                            std::chrono::milliseconds(10));
    EXPECT_FALSE(process_identity(running.pid)) << "a zombie has no identity to claim with";
    EXPECT_EQ(process_life(*child), ProcessLife::Ended);
    running.end();
    EXPECT_EQ(process_life(*child), ProcessLife::Ended);

    struct Case {
        const char* what;
        std::string identity;
        ProcessLife life;
    } cases[] = {
        {"a PID given to another process since", with_field(me, 3, "1"), ProcessLife::Ended},
        {"a boot before this one", with_field(me, 0, "00000000-0000-0000-0000-000000000000"),
         ProcessLife::Ended},
        {"another PID namespace", with_field(me, 1, "pid:[1]"), ProcessLife::Unknown},
        {"no identity", "unchecked-5c1d2e3f", ProcessLife::Unknown},
        {"a PID that is no number", with_field(me, 2, "12x"), ProcessLife::Unknown},
        {"a field too many", me + "/7", ProcessLife::Unknown},
        {"empty", "", ProcessLife::Unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(process_life(c.identity), c.life) << c.what;
}

// A child forked from a process that has named itself is a process of its own.
TEST(ProcessIdentity, AForkedChildNamesItself) {
    const std::string parent = this_process_identity();
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string own = this_process_identity();
        const bool ok = own != parent && process_identity(::getpid()) == own &&
                        process_life(parent) == ProcessLife::Running;
        (void)!::write(pipe_fds[1], ok ? "y" : "n", 1);
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(pipe_fds[0], &answer, 1), 1);
    ::waitpid(pid, nullptr, 0);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    EXPECT_EQ(answer, 'y');
}

}  // namespace
}  // namespace wf
