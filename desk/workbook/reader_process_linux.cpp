#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "reader_process.h"

extern char** environ;

namespace desk {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kIdleEvery = std::chrono::milliseconds(20);

// The child, killed with its process group unless it has been waited for.
struct Child {
    pid_t pid = -1;
    ~Child() {
        if (pid > 0) {
            kill();
            reap();
        }
    }
    void kill() const {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);  // in case it has not made its group yet
    }
    int reap() {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        return status;
    }
};

struct Fd {
    int fd = -1;
    ~Fd() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// The environment the child gets: the desk's, with the sanitizer's memory limits added where it runs
// under AddressSanitizer (later options override earlier ones).
std::vector<std::string> ChildEnvironment(const ChildLimits& limits) {
    std::vector<std::string> env;
    std::string asan = "ASAN_OPTIONS=";
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        if (kAddressSanitizer && entry.starts_with("ASAN_OPTIONS="))
            asan = std::string(entry) + ':';
        else
            env.emplace_back(entry);
    }
    if (kAddressSanitizer) {
        const std::string mb = std::to_string(std::max<uint64_t>(1, limits.memory_bytes >> 20));
        env.push_back(asan + "hard_rss_limit_mb=" + mb + ":max_allocation_size_mb=" + mb +
                      ":allocator_may_return_null=1");
    }
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> p;
    for (std::string& s : strings) p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

void SetLimit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit limit{soft, hard};
    setrlimit(resource, &limit);
}

// In the child between fork and exec: the desk has other threads, so only calls that are safe after
// a fork in a threaded process are made here.  Never returns.
[[noreturn]] void ExecChild(char* const* argv, char* const* envp, pid_t parent, int in, int out, int report,
                            const ChildLimits& limits) {
    setpgid(0, 0);
    // The reader does not outlive the desk.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0) {
        const int err = errno;
        (void)!write(report, &err, sizeof err);
        _exit(127);
    }
    // A desk started with its standard files closed may have got the pipe as 0 or 1 itself, where dup2
    // leaves the close-on-exec mark: cleared, so that the reader has its input and output.
    fcntl(0, F_SETFD, 0);
    fcntl(1, F_SETFD, 0);
    // None of the desk's other open files (the database, the display's connection) reaches the child.
    if (close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        const int last = files.rlim_cur == RLIM_INFINITY
                             ? 65536
                             : static_cast<int>(std::min<rlim_t>(files.rlim_cur, 65536));
        for (int fd = 3; fd < last; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // Under AddressSanitizer a limit on the address space stops the child at once (the sanitizer reserves
    // terabytes for its shadow memory); there its own limits, in the environment, bound the memory.
    if (!kAddressSanitizer) SetLimit(RLIMIT_AS, limits.memory_bytes, limits.memory_bytes);
    SetLimit(RLIMIT_CPU, limits.cpu_seconds, limits.cpu_seconds + 1);
    SetLimit(RLIMIT_CORE, 0, 0);  // a reader that breaks down on a file leaves no core dump behind
    execve(argv[0], argv, envp);
    const int err = errno;
    (void)!write(report, &err, sizeof err);
    _exit(127);
}

// User and system time of a child that has ended.
std::chrono::milliseconds CpuTime(const rusage& usage) {
    using std::chrono::microseconds;
    using std::chrono::seconds;
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        seconds(usage.ru_utime.tv_sec) + microseconds(usage.ru_utime.tv_usec) +
        seconds(usage.ru_stime.tv_sec) + microseconds(usage.ru_stime.tv_usec));
}

// Whether a child that used `used` had reached its processor-time limit: the kernel sends SIGXCPU at
// the soft limit and SIGKILL at the hard one, a second later.  The limit is checked against time
// sampled at the scheduler's ticks, while the time reported at the child's end is its exact running
// time; on a busy machine a process that runs in short slices is charged more ticks than it ran, and
// its limit's signal comes when it has run well short of the limit (seen: under nine tenths of it).
// So half the limit counts as having reached it: a child ended from outside by the same signals a
// moment after it started has used next to nothing.
bool UsedItsProcessorTime(std::chrono::milliseconds used, unsigned cpu_seconds) {
    return used.count() * 2 >= static_cast<int64_t>(cpu_seconds) * 1000;
}

}  // namespace

ChildEnd RunBounded(const std::vector<std::string>& argv, const ChildLimits& limits,
                    const std::function<void()>& idle) {
    ChildEnd end;
    // Everything the child needs is made before the fork.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = ChildEnvironment(limits);
    const std::vector<char*> arg_pointers = Pointers(args);
    const std::vector<char*> env_pointers = Pointers(env);
    int out_pipe[2], report_pipe[2];
    if (args.empty() || pipe2(out_pipe, O_CLOEXEC) != 0) {
        end.code = args.empty() ? ENOENT : errno;
        return end;
    }
    Fd out{out_pipe[0]}, out_write{out_pipe[1]};
    if (pipe2(report_pipe, O_CLOEXEC) != 0) {
        end.code = errno;
        return end;
    }
    Fd report{report_pipe[0]}, report_write{report_pipe[1]};
    Fd null_in{open("/dev/null", O_RDONLY | O_CLOEXEC)};
    if (null_in.fd < 0) {
        end.code = errno;
        return end;
    }
    const Clock::time_point deadline = Clock::now() + limits.wall;
    const pid_t parent = getpid();
    Child child;
    child.pid = fork();
    if (child.pid == 0)
        ExecChild(arg_pointers.data(), env_pointers.data(), parent, null_in.fd, out_write.fd, report_write.fd,
                  limits);
    if (child.pid < 0) {
        end.code = errno;
        return end;
    }
    setpgid(child.pid, child.pid);  // also here, so that a kill of the group reaches it from now on
    out_write.close();
    report_write.close();
    null_in.close();

    // A failed exec reports its errno; a successful one closes the report pipe.
    int err = 0;
    ssize_t got = 0;
    while ((got = read(report.fd, &err, sizeof err)) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof err)) {
        child.reap();
        end.code = err;
        return end;
    }

    Clock::time_point last_idle = Clock::now();
    auto pause = [&] {
        if (idle && Clock::now() - last_idle >= kIdleEvery) {
            idle();
            last_idle = Clock::now();
        }
    };
    // The answer, up to its end.
    std::vector<char> buffer(1 << 16);
    for (bool open = true; open;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            end.how = ChildEnd::How::TimedOut;
            return end;  // the child is killed on the way out
        }
        pollfd p{out.fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), kIdleEvery.count()))) > 0) {
            const ssize_t n = read(out.fd, buffer.data(), buffer.size());
            if (n > 0) {
                if (end.output.size() + static_cast<size_t>(n) > limits.output_bytes) {
                    end.how = ChildEnd::How::OutputTooLarge;
                    end.output.clear();
                    return end;
                }
                end.output.append(buffer.data(), static_cast<size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                open = false;
            }
        }
        pause();
    }
    // Then its end, as long as the deadline allows.
    for (;;) {
        int status = 0;
        rusage usage{};
        const pid_t w = wait4(child.pid, &status, WNOHANG, &usage);
        if (w == child.pid) {
            child.pid = -1;
            end.cpu_time = CpuTime(usage);
            if (WIFSIGNALED(status)) {
                end.how = ChildEnd::How::Signalled;
                end.code = WTERMSIG(status);
                end.at_cpu_limit = (end.code == SIGXCPU || end.code == SIGKILL) &&
                                   UsedItsProcessorTime(end.cpu_time, limits.cpu_seconds);
            } else {
                end.how = ChildEnd::How::Exited;
                end.code = WEXITSTATUS(status);
            }
            return end;
        }
        if (w < 0 && errno != EINTR) {
            // Waited for elsewhere: its id may be another process's by now, which is never killed.
            child.pid = -1;
            end.how = ChildEnd::How::Exited;
            end.code = -1;
            return end;
        }
        if (Clock::now() >= deadline) {
            end.how = ChildEnd::How::TimedOut;
            return end;
        }
        poll(nullptr, 0, 5);
        pause();
    }
}

std::string FindExecutable(const std::string& dir, const std::vector<std::string>& relative_paths) {
    if (dir.empty()) return {};
    for (const std::string& relative : relative_paths) {
        const std::string path = dir + '/' + relative;
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

}  // namespace desk
