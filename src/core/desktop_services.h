// The desktop services the application commands use, as small interfaces that src/platform
// implements (GIO's default handlers, libnotify) and tests replace. The program installs them
// once at start; an empty slot means the service is not available in this process.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "util/result.h"

namespace wf::core {

// Why a desktop service did not do what it was asked; `text` for people (the desktop's own words
// where it gave some).
struct DesktopError {
    enum class Kind {
        Unavailable,  // no such service in this process, or it could not start
        Failed,       // the handler or the notification server was asked, and failed
    };
    Kind kind = Kind::Failed;
    std::string text;
};

// Shows a folder or a URI with the desktop's default handler.
class Opener {
  public:
    virtual ~Opener() = default;
    // Returns once the handler has been started; the error's text is the platform's.
    virtual Result<void, DesktopError> open_uri(const std::string& uri) = 0;
    virtual Result<void, DesktopError> open_path(const std::filesystem::path& path) = 0;
};

struct Notification {
    std::string title;  // plain text, as is the body
    std::string body;
    bool silent = true;  // no sound
    // The message a click on it opens (its id); empty: a click does nothing of ours.
    std::string opens_email;
};

// Shows one desktop notification with the application's identity and the default duration.
class Notifier {
  public:
    virtual ~Notifier() = default;
    // Blocks until the notification server has answered; the error's text is the server's.
    virtual Result<void, DesktopError> show(const Notification& notification) = 0;
};

// What a click on a notification that opens a message does (the desktop shell shows its window
// with the message): the notifier calls notification_clicked on the desktop's main thread, which
// hands the id to the handler installed last (none: the click is dropped).
void set_notification_click_handler(std::function<void(const std::string& email_id)> handler);
void notification_clicked(const std::string& email_id);

// Thread-safe slots.
void set_opener(std::shared_ptr<Opener> opener);
std::shared_ptr<Opener> opener();
void set_notifier(std::shared_ptr<Notifier> notifier);
std::shared_ptr<Notifier> notifier();

}  // namespace wf::core
