#include "app/update_commands.h"

#include <unistd.h>

#include <mutex>
#include <vector>

#include "app/commands.h"
#include "app/file_io.h"
#include "app/log_commands.h"
#include "util/log.h"

namespace wf::app {
namespace fs = std::filesystem;

namespace {

struct UpdateSlots {
    std::mutex mutex;  // guards both
    std::optional<UpdateConfig> config;
    std::shared_ptr<Restarter> restarter;
};

UpdateSlots& slots() {
    static UpdateSlots s;
    return s;
}

// The arguments this process was started with, from /proc/self/cmdline.
std::vector<std::string> own_arguments() {
    auto text = read_whole_file("/proc/self/cmdline");
    std::vector<std::string> args;
    if (!text) return args;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text->size(); ++i) {
        if ((*text)[i] == '\0') {
            args.push_back(text->substr(start, i - start));
            start = i + 1;
        }
    }
    return args;
}

class ProcessRestarter : public Restarter {
  public:
    void restart(const fs::path& installed) override {
        std::error_code ec;
        fs::path running = fs::read_symlink("/proc/self/exe", ec);
        // Once renamed over, the running file reads "... (deleted)": compare the names it had.
        std::string running_text = running.string();
        const std::string deleted = " (deleted)";
        if (running_text.size() > deleted.size() &&
            running_text.compare(running_text.size() - deleted.size(), deleted.size(), deleted) ==
                0)
            running_text.resize(running_text.size() - deleted.size());
        if (running_text == installed.string()) {
            log::info(kCommandsLogTarget, "Update installed, restarting");
            log::flush();
            std::vector<std::string> args = own_arguments();
            if (args.empty()) args.push_back(installed.string());
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(installed.c_str(), argv.data());
            log::error(kCommandsLogTarget,
                       "Restart after the update failed: " + os_error_text(errno));
        } else {
            log::info(kCommandsLogTarget, "Update installed to " + installed.string());
        }
        log::flush();
        ::_exit(0);
    }
};

}  // namespace

std::shared_ptr<Restarter> process_restarter() {
    return std::make_shared<ProcessRestarter>();
}

void set_update_config_override(std::optional<UpdateConfig> config) {
    std::lock_guard lock(slots().mutex);
    slots().config = std::move(config);
}

void set_restarter(std::shared_ptr<Restarter> restarter) {
    std::lock_guard lock(slots().mutex);
    slots().restarter = std::move(restarter);
}

UpdateConfig current_update_config() {
    std::lock_guard lock(slots().mutex);
    return slots().config ? *slots().config : built_in_update_config();
}

Result<std::optional<UpdateInfo>, std::string> check_for_update(const UpdateConfig& config) {
    WF_TRY(std::optional<Release> release, check_for_release(config));
    if (!release) return std::optional<UpdateInfo>();
    UpdateInfo info;
    info.version = release->version;
    info.body = release->notes;
    info.date = release->date;
    info.force = fetch_force_flag(config);
    return std::optional<UpdateInfo>(std::move(info));
}

Result<void, std::string> install_update(const UpdateConfig& config, Restarter& restarter) {
    // Looked up again: a release withdrawn since the last check is not installed.
    WF_TRY(std::optional<Release> release, check_for_release(config));
    if (!release) return {};
    WF_TRY(fs::path target, install_target(config));
    WF_TRY(std::string package, download_verified_package(config, *release));
    WF_TRY_VOID(install_package(package, config.public_key, release->signature, target));
    restarter.restart(target);
    return {};
}

namespace {

Result<std::optional<UpdateInfo>, std::string> check_for_update_command() {
    return check_for_update(current_update_config());
}

Result<void, std::string> install_update_command() {
    std::shared_ptr<Restarter> restarter;
    {
        std::lock_guard lock(slots().mutex);
        restarter = slots().restarter;
    }
    if (!restarter) restarter = process_restarter();
    return install_update(current_update_config(), *restarter);
}

}  // namespace

void register_update_commands(CommandRegistry& r) {
    r.task("check_for_update", &check_for_update_command);
    r.task("install_update", &install_update_command);
}

}  // namespace wf::app
