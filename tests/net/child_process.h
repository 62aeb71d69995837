// Starts a helper process (a test server), reads the first line it prints and stops it when the
// test ends.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace wf::testing {

class ChildProcess {
  public:
    // argv[0] is the program's path. Standard error is inherited.
    explicit ChildProcess(std::vector<std::string> argv);
    ~ChildProcess();  // SIGTERM, then waits
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // True once the process has ended by itself (reaped here; stop() then has nothing to do).
    bool exited();
    // The first line of its standard output, without the line end; empty after the time-out.
    std::string read_line(std::chrono::milliseconds timeout);
    void stop();

  private:
    int pid_ = -1;
    int out_ = -1;
    std::string buffered_;
};

}  // namespace wf::testing
