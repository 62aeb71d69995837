#include "app/opening_calls.h"

#include <nlohmann/json.hpp>

namespace wf::app {
namespace {

// Rows of a page of the message list, as the page asks for them.
constexpr int kPageSize = 50;

}  // namespace

std::vector<OpeningCall> inbox_opening_calls(std::string_view settings_json,
                                             std::string_view folders_json) {
    const auto settings = nlohmann::json::parse(settings_json, nullptr, false);
    const auto folders = nlohmann::json::parse(folders_json, nullptr, false);
    if (settings.is_discarded() || folders.is_discarded() || !folders.is_array()) return {};
    // The page's own rule: the shield is on unless the settings say false.
    bool shield = true;
    if (settings.is_object())
        if (auto it = settings.find("inbox_shield_enabled");
            it != settings.end() && it->is_boolean())
            shield = it->get<bool>();
    std::vector<std::string> inboxes;  // in the order listed, as the page keeps them
    for (const auto& f : folders) {
        if (!f.is_object()) return {};
        const auto special = f.find("special");
        const auto id = f.find("id");
        if (special == f.end() || id == f.end() || !id->is_string()) continue;
        if (special->is_string() && special->get<std::string>() == "Inbox")
            inboxes.push_back(id->get<std::string>());
    }
    if (inboxes.empty()) return {};
    nlohmann::json list = nlohmann::json::object();
    if (inboxes.size() == 1)
        list["folderId"] = inboxes.front();
    else
        list["folderIds"] = inboxes;
    if (shield) list["excludeShield"] = true;
    nlohmann::json page = list;
    page["pageSize"] = kPageSize;
    page["offset"] = 0;
    // The status line under the first screen says when the last sync ended, from the health rows.
    return {OpeningCall{"list_emails", page.dump()}, OpeningCall{"count_emails", list.dump()},
            OpeningCall{"get_account_health", "{}"}};
}

}  // namespace wf::app
