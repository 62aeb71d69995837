// Opening a URL in the user's web browser: the program named by $BROWSER when set, else
// xdg-open, started without a shell with the URL as its one argument. Tests install their own.
#pragma once

#include <memory>
#include <string>

#include "util/result.h"

namespace wf::app {

class BrowserOpener {
  public:
    virtual ~BrowserOpener() = default;
    virtual Result<void, std::string> open(const std::string& url) = 0;
};

// Null puts the default back.
void set_browser_opener(std::shared_ptr<BrowserOpener> opener);
Result<void, std::string> open_in_browser(const std::string& url);

}  // namespace wf::app
