// The desktop services the application commands use, as small interfaces that src/platform
// implements (GIO's default handlers, libnotify) and tests replace. The program installs them
// once at start; an empty slot means the service is not available in this process.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "util/result.h"

namespace wf::core {

// Shows a folder or a URI with the desktop's default handler.
class Opener {
  public:
    virtual ~Opener() = default;
    // Returns once the handler has been started; the error is the platform's text.
    virtual Result<void, std::string> open_uri(const std::string& uri) = 0;
    virtual Result<void, std::string> open_path(const std::filesystem::path& path) = 0;
};

struct Notification {
    std::string title;
    std::string body;
    bool silent = true;  // no sound
};

// Shows one desktop notification with the application's identity and the default duration.
class Notifier {
  public:
    virtual ~Notifier() = default;
    // Blocks until the notification server has answered; the error is its text.
    virtual Result<void, std::string> show(const Notification& notification) = 0;
};

// Thread-safe slots.
void set_opener(std::shared_ptr<Opener> opener);
std::shared_ptr<Opener> opener();
void set_notifier(std::shared_ptr<Notifier> notifier);
std::shared_ptr<Notifier> notifier();

}  // namespace wf::core
