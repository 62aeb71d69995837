// The two records the save loop alternates: different enough in size that a partly written file
// could never pass for either.
#pragma once

#include <string>

#include "model/app_settings.h"

namespace wf::testing {

inline AppSettings small_record() {
    AppSettings s;
    s.sync_interval_minutes = 1;
    return s;
}

inline AppSettings large_record() {
    AppSettings s;
    s.sync_interval_minutes = 2;
    for (int i = 0; i < 300; ++i)
        s.trusted_image_senders.push_back("sender" + std::to_string(i) + "@example.org");
    s.custom_keybindings = {{"archive", "e"}, {"reply", "r"}};
    return s;
}

}  // namespace wf::testing
