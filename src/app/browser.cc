#include "app/browser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "util/strings.h"

extern char** environ;

namespace wf::app {
namespace {

std::mutex g_mutex;  // guards g_opener
std::shared_ptr<BrowserOpener> g_opener;

class SystemBrowser final : public BrowserOpener {
  public:
    Result<void, std::string> open(const std::string& url) override {
        const char* named = std::getenv("BROWSER");
        std::string program = named && *named ? named : "xdg-open";
        char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
        pid_t pid = 0;
        int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
        if (rc != 0)
            return Err{fmt("Failed to open the browser ({}): {}", program, std::strerror(rc))};
        // The browser may run for as long as it likes; its exit is collected off this thread.
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return {};
    }
};

}  // namespace

void set_browser_opener(std::shared_ptr<BrowserOpener> opener) {
    std::lock_guard lock(g_mutex);
    g_opener = std::move(opener);
}

Result<void, std::string> open_in_browser(const std::string& url) {
    std::shared_ptr<BrowserOpener> opener;
    {
        std::lock_guard lock(g_mutex);
        opener = g_opener;
    }
    if (!opener) opener = std::make_shared<SystemBrowser>();
    return opener->open(url);
}

}  // namespace wf::app
