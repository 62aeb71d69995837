#include "core/avatars/people.h"

#include <nlohmann/json.hpp>
#include <set>

#include "core/accounts/credentials.h"
#include "core/accounts/key_store.h"
#include "core/avatars/digest.h"
#include "core/avatars/fetch.h"
#include "storage/database.h"
#include "storage/repo_account.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace wf::core::avatars::detail {

namespace {

constexpr std::string_view kPeopleTarget = "wrenfold_core::avatar";
// A directory of more pages than this is cut off rather than walked for ever.
constexpr int kMaxPages = 1000;

std::optional<std::string> media_type(const net::HttpResponse& answer, std::string fallback) {
    auto header = answer.header("Content-Type");
    if (!header) return fallback;
    for (char c : *header) {
        auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 0x20 && u <= 0x7E))) return fallback;
    }
    return *header;
}

// The body cut to at most 200 bytes, never inside a character.
std::string cut_body(const std::string& body) {
    if (body.size() <= 200) return body;
    std::size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
    return body.substr(0, cut);
}

struct ListKind {
    std::string_view path;
    std::string_view field_key;  // personFields or readMask
    std::string_view array;
    std::string_view label;
};
constexpr ListKind kConnections{"/v1/people/me/connections", "personFields", "connections",
                                "connections"};
constexpr ListKind kOtherContacts{"/v1/otherContacts", "readMask", "otherContacts",
                                  "otherContacts"};

void fetch_list(AvatarState& state, const std::string& token, const ListKind& kind,
                std::map<std::string, std::string>& map) {
    const AvatarOptions& o = state.options;
    std::optional<std::string> page_token;
    std::set<std::string> seen_tokens;
    for (int page = 0; page < kMaxPages; ++page) {
        FetchRequest req;
        req.url = o.people_base + std::string(kind.path) + "?" + std::string(kind.field_key) +
                  "=emailAddresses,photos&pageSize=200";
        if (page_token) req.url += "&pageToken=" + percent_encode(*page_token);
        req.headers = {{"Authorization", "Bearer " + token}};
        req.timeout = o.people_page_timeout;
        req.max_bytes = o.max_people_page_bytes;
        req.https_only = true;
        auto answer = fetch_public(o, req);
        if (!answer) {
            log::info(kPeopleTarget,
                      fmt("Google People {}: error {}", kind.label, answer.error().display()));
            return;
        }
        if (!answer->is_success()) {
            log::info(kPeopleTarget, fmt("Google People {}: {} \xE2\x80\x94 {}", kind.label,
                                         answer->status_text(), cut_body(answer->body)));
            return;
        }
        auto parsed = json::parse_json_value(answer->body);
        if (!parsed) return;
        const nlohmann::json& body = *parsed;
        auto people = body.is_object() ? body.find(std::string(kind.array)) : body.end();
        if (body.is_object() && people != body.end() && people->is_array()) {
            log::info(kPeopleTarget,
                      fmt("Google People {} page: {} contacts", kind.label, people->size()));
            for (const auto& person : *people) parse_people_photos(person, map);
        } else {
            log::info(kPeopleTarget, fmt("Google People {}: empty page", kind.label));
        }
        if (!body.is_object()) return;
        auto next = body.find("nextPageToken");
        if (next == body.end() || !next->is_string()) return;
        std::string token_text = next->get<std::string>();
        // A service that hands back a token it gave before would page for ever.
        if (!seen_tokens.insert(token_text).second) return;
        page_token = std::move(token_text);
    }
}

Result<std::string, CredentialError> access_token_of(AvatarState& state, const Account& account) {
    if (state.options.access_token) return state.options.access_token(account);
    return get_valid_access_token(account);
}

std::map<std::string, std::string> load_photo_map(AvatarState& state) {
    std::map<std::string, std::string> map;
    auto db = storage::open_database(state.db_path);
    if (!db) return map;
    auto accounts = storage::load_account_rows(*db);
    if (!accounts) return map;
    std::vector<Account> google;
    for (Account& a : *accounts) {
        auto* oauth = std::get_if<AuthMethod::OAuth2>(&a.auth_method.value);
        if (!oauth || oauth->provider != OAuthProvider::Google) continue;
        auto tokens = load_oauth_tokens(a.id);
        if (!tokens || tokens->scope_version < kCurrentScopeVersion) continue;
        google.push_back(std::move(a));
    }
    if (google.empty()) {
        log::info(kPeopleTarget,
                  "Google People: no Google OAuth accounts with current scope version");
        return map;
    }
    for (const Account& a : google) {
        auto token = access_token_of(state, a);
        if (!token) {
            log::warn(kPeopleTarget, fmt("Google People: failed to get token for {}: {}", a.email,
                                         token.error().message()));
            continue;
        }
        fetch_list(state, *token, kConnections, map);
        fetch_list(state, *token, kOtherContacts, map);
    }
    return map;
}

}  // namespace

std::string percent_encode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

void parse_people_photos(const json::Value& person, std::map<std::string, std::string>& map) {
    if (!person.is_object()) return;
    auto photos = person.find("photos");
    if (photos == person.end() || !photos->is_array()) return;
    const nlohmann::json* chosen = nullptr;
    for (const auto& photo : *photos) {
        auto def = photo.is_object() ? photo.find("default") : photo.end();
        bool is_default =
            photo.is_object() && def != photo.end() && def->is_boolean() && def->get<bool>();
        if (!is_default) {
            chosen = &photo;
            break;
        }
    }
    if (!chosen || !chosen->is_object()) return;
    auto url = chosen->find("url");
    if (url == chosen->end() || !url->is_string()) return;
    auto emails = person.find("emailAddresses");
    if (emails == person.end() || !emails->is_array()) return;
    for (const auto& e : *emails) {
        if (!e.is_object()) continue;
        auto value = e.find("value");
        if (value == e.end() || !value->is_string()) continue;
        map[normalise_address(value->get<std::string>())] = url->get<std::string>();
    }
}

std::optional<AvatarResult> picture_of(const net::HttpResponse& answer, const std::string& email,
                                       AvatarSource source) {
    auto mime = media_type(answer, "image/png");
    if (!mime || !starts_with(*mime, "image/")) return std::nullopt;
    // SVG can carry scripts; only the BIMI logo is an SVG worth cleaning.
    if (starts_with(lower_ascii(*mime), "image/svg")) return std::nullopt;
    AvatarResult r;
    r.email = email;
    r.source = source;
    r.image_data = base64_encode(answer.body);
    r.mime_type = *mime;
    return r;
}

std::optional<AvatarResult> resolve_google_people_avatar(AvatarState& state,
                                                         const std::string& email) {
    std::shared_ptr<const std::map<std::string, std::string>> photos;
    {
        std::lock_guard lock(state.people_mutex);
        photos = state.people_photos;
    }
    if (!photos) {
        std::lock_guard loading(state.people_load_mutex);
        {
            std::lock_guard lock(state.people_mutex);
            photos = state.people_photos;
        }
        if (!photos) {
            photos =
                std::make_shared<const std::map<std::string, std::string>>(load_photo_map(state));
            log::info(kPeopleTarget,
                      fmt("Google People: loaded {} contacts with photos", photos->size()));
            std::lock_guard lock(state.people_mutex);
            state.people_photos = photos;
        }
    }
    auto found = photos->find(email);
    if (found == photos->end()) return std::nullopt;
    log::info(kPeopleTarget, fmt("Google People: found photo for {}, fetching", email));
    FetchRequest req;
    req.url = found->second;
    req.timeout = state.options.picture_timeout;
    req.max_bytes = state.options.max_image_bytes;
    auto answer = fetch_public(state.options, req);
    if (!answer) {
        log::info(kPeopleTarget,
                  fmt("Google People: photo fetch error: {}", answer.error().display()));
        return std::nullopt;
    }
    if (!answer->is_success()) {
        log::info(kPeopleTarget,
                  fmt("Google People: photo fetch failed with status {}", answer->status_text()));
        return std::nullopt;
    }
    auto picture = picture_of(*answer, email, AvatarSource::GooglePeople);
    if (picture)
        log::info(kPeopleTarget, fmt("Google People: resolved avatar for {} ({} bytes)", email,
                                     answer->body.size()));
    return picture;
}

}  // namespace wf::core::avatars::detail
