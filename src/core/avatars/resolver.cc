// One resolution: memory, disk, the contact's picture, Google People, then (as the switches
// allow) Gravatar, BIMI and the favicon, else Generated. Sources are asked one after another.
#include <atomic>
#include <condition_variable>
#include <exception>

#include "core/avatars/digest.h"
#include "core/avatars/dns_txt.h"
#include "core/avatars/fetch.h"
#include "core/avatars/people.h"
#include "core/avatars/state.h"
#include "core/runtime/runtime.h"
#include "storage/database.h"
#include "storage/repo_contact_lookup.h"
#include "util/base64.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace wf::core::avatars {

namespace {

constexpr std::string_view kResolverTarget = "wrenfold_core::avatar";
// The favicon service's answer for a domain without an icon of its own.
constexpr std::string_view kPlaceholderFaviconMd5 = "b8a0bf372c762e966cc99ede8682bc71";

std::optional<AvatarResult> fetch_picture(AvatarState& state, const std::string& url,
                                          const std::string& email, AvatarSource source) {
    detail::FetchRequest req;
    req.url = url;
    req.timeout = state.options.picture_timeout;
    req.max_bytes = state.options.max_image_bytes;
    auto answer = detail::fetch_public(state.options, req);
    if (!answer || !answer->is_success()) return std::nullopt;
    return detail::picture_of(*answer, email, source);
}

// A picture the contact carries itself (a card's PHOTO, kept as "data:image/…;base64,…"): a
// raster image within the picture size limit, never an SVG.
std::optional<AvatarResult> carried_picture(const AvatarState& state, std::string_view url,
                                            const std::string& email) {
    constexpr std::string_view kData = "data:";
    constexpr std::string_view kBase64 = ";base64,";
    std::size_t marker = url.find(kBase64);
    if (marker == std::string_view::npos) return std::nullopt;
    std::string mime = lower_ascii(url.substr(kData.size(), marker - kData.size()));
    if (!starts_with(mime, "image/") || starts_with(mime, "image/svg")) return std::nullopt;
    std::string_view data = url.substr(marker + kBase64.size());
    auto bytes = base64_decode_strict(data);
    if (!bytes || bytes->empty() || bytes->size() > state.options.max_image_bytes)
        return std::nullopt;
    AvatarResult r;
    r.email = email;
    r.source = AvatarSource::Contact;
    r.image_data = std::string(data);
    r.mime_type = std::move(mime);
    return r;
}

std::optional<AvatarResult> contact_picture(AvatarState& state, const std::string& email) {
    std::optional<std::string> url;
    {
        auto db = storage::open_database(state.db_path);
        if (!db) return std::nullopt;
        auto contact = storage::find_contact_by_address(*db, email);
        if (!contact || !*contact || !(*contact)->avatar_url) return std::nullopt;
        url = (*contact)->avatar_url;
    }
    if (starts_with(lower_ascii(url->substr(0, 5)), "data:"))
        return carried_picture(state, *url, email);
    return fetch_picture(state, *url, email, AvatarSource::Contact);
}

std::optional<std::string> domain_of(const std::string& email) {
    std::size_t at = email.rfind('@');
    if (at == std::string::npos || at + 1 >= email.size()) return std::nullopt;
    return email.substr(at + 1);
}

std::optional<AvatarResult> bimi_logo(AvatarState& state, const std::string& email) {
    auto domain = domain_of(email);
    if (!domain) return std::nullopt;
    auto records = detail::lookup_txt("default._bimi." + base_domain(*domain),
                                      state.options.dns_servers, state.options.dns_timeout);
    if (!records) return std::nullopt;
    std::optional<std::string> logo_url;
    for (const std::string& r : *records) {
        if ((logo_url = parse_bimi_record(r))) break;
    }
    if (!logo_url) return std::nullopt;
    detail::FetchRequest req;
    req.url = *logo_url;
    req.timeout = state.options.picture_timeout;
    req.max_bytes = state.options.max_logo_bytes;
    auto answer = detail::fetch_public(state.options, req);
    if (!answer || !answer->is_success()) return std::nullopt;
    // Whatever its label, the logo is handed on only as the SVG it was cleaned to.
    auto clean = sanitize_svg(repair_utf8(answer->body));
    if (!clean) return std::nullopt;
    AvatarResult r;
    r.email = email;
    r.source = AvatarSource::Bimi;
    r.image_data = base64_encode(*clean);
    r.mime_type = "image/svg+xml";
    return r;
}

std::optional<AvatarResult> favicon(AvatarState& state, const std::string& email) {
    auto domain = domain_of(email);
    if (!domain) return std::nullopt;
    std::string url = state.options.favicon_base +
                      "/s2/favicons?domain=" + detail::percent_encode(base_domain(*domain)) +
                      "&sz=64";
    auto picture = fetch_picture(state, url, email, AvatarSource::Favicon);
    if (!picture) return std::nullopt;
    auto bytes = base64_decode_strict(*picture->image_data);
    if (bytes && detail::md5_hex(*bytes) == kPlaceholderFaviconMd5) return std::nullopt;
    return picture;
}

AvatarResult remember(AvatarState& state, const std::string& email, AvatarResult result,
                      std::uint64_t ttl) {
    write_avatar_cache(state.cache_dir, email, result, ttl, state.now());
    state.memory.put(email, result);
    return result;
}

}  // namespace

AvatarResult resolve_sender_avatar(AvatarState& state, std::string_view email_text,
                                   std::optional<std::string_view>) {
    const std::string email = detail::normalise_address(email_text);
    if (auto hit = state.memory.get(email)) return std::move(*hit);
    if (auto hit = read_avatar_cache(state.cache_dir, email, state.now())) {
        state.memory.put(email, *hit);
        return std::move(*hit);
    }
    log::debug(kResolverTarget, "Avatar cache miss: " + email);

    if (auto found = contact_picture(state, email))
        return remember(state, email, std::move(*found), kPictureTtlSecs);
    if (auto found = detail::resolve_google_people_avatar(state, email))
        return remember(state, email, std::move(*found), kPictureTtlSecs);
    const Switches on = state.switches();
    if (on.gravatar) {
        if (auto found = fetch_picture(state, gravatar_url(state.options.gravatar_base, email),
                                       email, AvatarSource::Gravatar))
            return remember(state, email, std::move(*found), kPictureTtlSecs);
    }
    if (on.bimi) {
        if (auto found = bimi_logo(state, email))
            return remember(state, email, std::move(*found), kPictureTtlSecs);
    }
    if (on.favicon) {
        if (auto found = favicon(state, email))
            return remember(state, email, std::move(*found), kPictureTtlSecs);
    }
    AvatarResult generated;
    generated.email = email;
    generated.source = AvatarSource::Generated;
    return remember(state, email, std::move(generated), kGeneratedTtlSecs);
}

std::vector<AvatarResult> resolve_avatars_batch(const std::shared_ptr<AvatarState>& state,
                                                const std::vector<SenderInfo>& senders) {
    struct Work {
        std::shared_ptr<AvatarState> state;
        std::vector<SenderInfo> senders;
        std::vector<AvatarResult> answers;
        std::atomic<std::size_t> next{0};
        std::mutex mutex;  // guards running
        std::condition_variable all_done;
        std::size_t running = 0;
    };
    auto work = std::make_shared<Work>();
    work->state = state;
    work->senders = senders;
    work->answers.resize(senders.size());
    if (senders.empty()) return {};

    // Each worker takes the next sender in turn and resolves it under one permit of the state's
    // shared limit, so no more than 8 resolutions of all batches run at once.
    auto run = [work] {
        for (std::size_t i; (i = work->next.fetch_add(1)) < work->senders.size();) {
            work->state->batch_permits.acquire();
            try {
                const SenderInfo& s = work->senders[i];
                std::optional<std::string_view> name;
                if (s.display_name) name = *s.display_name;
                work->answers[i] = resolve_sender_avatar(*work->state, s.email, name);
            } catch (const std::exception& e) {
                log::warn(kResolverTarget, fmt("Avatar batch task failed: {}", e.what()));
                work->answers[i] = AvatarResult{};
            }
            work->state->batch_permits.release();
        }
        std::lock_guard lock(work->mutex);
        if (--work->running == 0) work->all_done.notify_all();
    };
    std::size_t workers = std::min(senders.size(), kBatchLimit);
    {
        std::lock_guard lock(work->mutex);
        work->running = workers;
    }
    std::size_t started = 0;
    for (std::size_t w = 1; w < workers; ++w) {
        if (runtime::post(runtime::Lane::LongWaits, [run](std::stop_token) { run(); })) ++started;
    }
    {
        // Workers that could not be started count as finished; the caller works as one itself.
        std::lock_guard lock(work->mutex);
        work->running -= (workers - 1 - started);
    }
    run();
    std::unique_lock lock(work->mutex);
    work->all_done.wait(lock, [&] { return work->running == 0; });
    return std::move(work->answers);
}

}  // namespace wf::core::avatars
