// Reading mail: the stored lists, counts, threads and messages, and what the store lacks fetched
// from the server (bodies, raw source, attachments, sizes), drafts, attachments opened from the
// front end and remote images. Each handler decodes, calls one service of core/mail, encodes.
#include "app/command_limiter.h"
#include "app/commands.h"
#include "app/picked_paths.h"
#include "app/program/app_state.h"
#include "app/program/settings_file.h"
#include "core/desktop_services.h"
#include "core/mail/attachments.h"
#include "core/mail/bodies.h"
#include "core/mail/drafts.h"
#include "core/mail/listing.h"
#include "core/mail/remote_images.h"
#include "core/paths.h"
#include "core/queue/operation_worker.h"
#include "core/runtime/runtime.h"
#include "core/sync/search_feed.h"
#include "core/sync/sync_manager.h"
#include "wire/decode/sending.h"
#include "wire/encode/mail.h"
#include "wire/encode/results.h"

namespace wf::app {
namespace {

using core::mail::ListSelection;

template <class T>
Result<T, AppError> stored(Result<T, storage::StorageError> r) {
    if (!r) return Err{AppError(std::move(r).error())};
    return std::move(r).value();
}

core::mail::ServerAccess server_access() {
    core::mail::ServerAccess a;
    a.database = core::app_database_path();
    a.host_limiter = command_host_limiter();
    a.stop = core::runtime::shutdown_token();
    if (auto m = app_state().sync_manager())
        if (auto workers = core::queue::operation_workers(m))
            a.wake_operations = [workers](const Uuid& account) {
                core::queue::wake_account_worker(*workers, account);
            };
    return a;
}

// Written straight from the store's rows: the page is the bulk of what the front end reads.
Result<json::RawJson, AppError> list_emails(std::optional<Uuid> folder_id,
                                            std::optional<std::vector<std::string>> folder_ids,
                                            std::uint32_t page_size, std::uint32_t offset,
                                            std::optional<bool> sort_asc,
                                            std::optional<bool> exclude_shield) {
    core::mail::PageRequest r;
    r.selection = ListSelection{folder_id, std::move(folder_ids)};
    r.page_size = page_size;
    r.offset = offset;
    r.ascending = sort_asc.value_or(false);
    r.exclude_shield = exclude_shield.value_or(false);
    WF_TRY(std::string page, stored(core::mail::list_emails_json(core::app_database_path(), r)));
    return json::RawJson{std::move(page)};
}

Result<std::uint32_t, AppError> count_emails(std::optional<Uuid> folder_id,
                                             std::optional<std::vector<std::string>> folder_ids,
                                             std::optional<bool> exclude_shield) {
    return stored(core::mail::count_emails(core::app_database_path(),
                                           ListSelection{folder_id, std::move(folder_ids)},
                                           exclude_shield.value_or(false)));
}

// With `asListed`, the ids of the list's own rows (as list_emails with `excludeShield` has them).
Result<std::vector<Uuid>, AppError> list_email_ids(
    std::optional<Uuid> folder_id, std::optional<std::vector<std::string>> folder_ids,
    std::optional<bool> as_listed, std::optional<bool> exclude_shield) {
    ListSelection selection{folder_id, std::move(folder_ids)};
    if (as_listed.value_or(false))
        return stored(core::mail::list_listed_email_ids(core::app_database_path(), selection,
                                                        exclude_shield.value_or(false)));
    return stored(core::mail::list_email_ids(core::app_database_path(), selection));
}

Result<void, AppError> open_attachment_temp(std::string filename, std::string data) {
    auto opener = core::opener();
    auto done = core::mail::open_attachment_temp(filename, data, opener.get());
    if (!done) return Err{AppError::core(std::move(done).error())};
    return {};
}

Result<void, AppError> download_attachment(Uuid email_id, std::uint32_t index,
                                           std::string save_path) {
    auto opener = core::opener();
    auto permit = [](const std::filesystem::path& p) -> std::optional<std::filesystem::path> {
        auto permitted = permitted_path(p.string(), PathUse::Write);
        if (!permitted) return std::nullopt;
        return std::move(permitted).value();
    };
    auto done = core::mail::download_attachment(server_access(), email_id, index, save_path, permit,
                                                opener.get());
    if (!done) return Err{AppError(std::move(done).error())};
    return {};
}

// Fetched, written and opened by the back end: the attachment never crosses to the page.
Result<OpenedAttachment, AppError> open_attachment(Uuid email_id, std::uint32_t index) {
    auto opener = core::opener();
    auto done = core::mail::open_attachment(server_access(), email_id, index, opener.get());
    if (!done) return Err{AppError(std::move(done).error())};
    return OpenedAttachment{done->path.string(), done->opened};
}

}  // namespace

void register_mail_read_commands(CommandRegistry& r) {
    r.at_once("list_emails", &list_emails, arg<std::optional<Uuid>>("folderId"),
              arg<std::optional<std::vector<std::string>>>("folderIds"),
              arg<std::uint32_t>("pageSize"), arg<std::uint32_t>("offset"),
              arg<std::optional<bool>>("sortAsc"), arg<std::optional<bool>>("excludeShield"));
    r.at_once("count_emails", &count_emails, arg<std::optional<Uuid>>("folderId"),
              arg<std::optional<std::vector<std::string>>>("folderIds"),
              arg<std::optional<bool>>("excludeShield"));
    r.at_once("list_email_ids", &list_email_ids, arg<std::optional<Uuid>>("folderId"),
              arg<std::optional<std::vector<std::string>>>("folderIds"),
              arg<std::optional<bool>>("asListed"), arg<std::optional<bool>>("excludeShield"));
    r.at_once(
        "list_thread",
        [](std::vector<std::string> ids) {
            return stored(core::mail::list_thread(core::app_database_path(), ids));
        },
        arg<std::vector<std::string>>("messageIds"));
    r.at_once(
        "thread_count",
        [](std::vector<std::string> ids) {
            return stored(core::mail::thread_count(core::app_database_path(), ids));
        },
        arg<std::vector<std::string>>("messageIds"));
    r.at_once(
        "get_email",
        [](Uuid id, std::optional<std::uint64_t> body_limit) {
            if (!body_limit) return stored(core::mail::get_email(core::app_database_path(), id));
            return stored(core::mail::get_email_to_read(
                core::app_database_path(), id,
                static_cast<std::size_t>(std::min<std::uint64_t>(*body_limit, SIZE_MAX))));
        },
        arg<Uuid>("emailId"), arg<std::optional<std::uint64_t>>("bodyLimit"));
    r.at_once(
        "shown_email_body",
        [](Uuid id) { return stored(core::mail::shown_email_body(core::app_database_path(), id)); },
        arg<Uuid>("emailId"));
    r.at_once("open_attachment_temp", &open_attachment_temp, arg<std::string>("filename"),
              arg<std::string>("data"));

    r.task(
        "fetch_email_body",
        [](Uuid id) {
            auto feed = core::sync::search_index_feed();
            return app_result(core::mail::fetch_email_body(server_access(), id, feed.get()));
        },
        arg<Uuid>("emailId"));
    r.task(
        "fetch_email_raw_source",
        [](Uuid id) { return app_result(core::mail::fetch_email_raw_source(server_access(), id)); },
        arg<Uuid>("emailId"));
    r.task("download_attachment", &download_attachment, arg<Uuid>("emailId"),
           arg<std::uint32_t>("attachmentIndex"), arg<std::string>("savePath"));
    r.task("open_attachment", &open_attachment, arg<Uuid>("emailId"),
           arg<std::uint32_t>("attachmentIndex"));
    r.task("backfill_email_sizes",
           [] { return app_result(core::mail::backfill_email_sizes(server_access())); });
    r.task(
        "save_draft",
        [](CommandContext& ctx, SaveDraftArgs args) {
            return app_result(core::mail::save_draft(server_access(), args, ctx.events,
                                                     core::sync::search_index_feed().get()));
        },
        arg<SaveDraftArgs, wire::SaveDraftArgsForm>("args"));
    r.task(
        "delete_draft",
        [](CommandContext& ctx, std::string draft_id, Uuid account_id) {
            return app_result(core::mail::delete_draft(server_access(), draft_id, account_id,
                                                       ctx.events,
                                                       core::sync::search_index_feed().get()));
        },
        arg<std::string>("draftId"), arg<Uuid>("accountId"));
    r.task(
        "fetch_remote_image",
        [](std::string url) -> Result<RemoteImage, AppError> {
            core::mail::RemoteImageOptions options;
            options.cache_dir = core::data_dir_path() / "image_cache";
            auto image = core::mail::fetch_remote_image(options, url);
            if (!image) return Err{AppError::message(image.error().display())};
            return std::move(image).value();
        },
        arg<std::string>("url"));
}

}  // namespace wf::app
