// The AI commands: ai_compose, ai_improve and ai_translate start a stream of "ai_stream_chunk"
// events closed by one "ai_stream_end" or "ai_stream_error"; ai_list_models,
// check_ai_availability and the key commands serve the AI settings. Keys live only in the
// credential store; no part of one is logged or answered beyond the masked hint.
#include "app/ai_commands.h"

#include <condition_variable>
#include <mutex>

#include "ai/models.h"
#include "ai/operations.h"
#include "ai/provider.h"
#include "app/commands.h"
#include "app/program/settings_file.h"
#include "core/accounts/key_store.h"
#include "core/paths.h"
#include "core/runtime/runtime.h"
#include "json/writer.h"
#include "util/log.h"
#include "util/text_case.h"
#include "wire/encode/results.h"

namespace wf::app {
namespace {

constexpr std::string_view kAiCommandsTarget = "wrenfold_app::commands";

// The writing streams still running, so the command-line tool can wait for them.
struct RunningStreams {
    std::mutex mutex;  // guards count
    std::condition_variable changed;
    // Raised in start_stream before the task is posted and lowered at the end of that task, or at
    // once when posting is refused.
    int count = 0;

    void add() {
        std::lock_guard lock(mutex);
        ++count;
    }
    // The mutex is released before the notify, so a woken waiter can take it at once and finds the
    // count already lowered.
    void remove() {
        {
            std::lock_guard lock(mutex);
            --count;
        }
        changed.notify_all();
    }
};

// Built on first use and shared by start_stream and wait_for_ai_streams; both must see the same
// count, or the wait would miss running streams.
RunningStreams& running_streams() {
    static RunningStreams streams;
    return streams;
}

std::string_view variant_name(AiProvider p) {
    switch (p) {
        case AiProvider::OpenAi:
            return "OpenAi";
        case AiProvider::Anthropic:
            return "Anthropic";
        case AiProvider::Ollama:
            return "Ollama";
    }
    // Reached only by a value outside the three cases.
    return "";
}

// The stored key of OpenAI or Anthropic, trimmed; none when missing, unreadable or blank.
std::optional<std::string> stored_key(AiProvider p) {
    // Ollama takes the last arm, an error made on the spot, so it ends as no key without the
    // credential store being read.
    core::KeyStoreResult<std::string> key = p == AiProvider::OpenAi ? core::load_openai_api_key()
                                            : p == AiProvider::Anthropic
                                                ? core::load_anthropic_api_key()
                                                : Err{core::KeyStoreError::not_found("")};
    if (!key) return std::nullopt;
    // Trimming comes before the empty test, so a stored " abc " is returned as "abc" and one of
    // blanks alone counts as none.
    std::string trimmed(trim_unicode_whitespace(*key));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// The provider the settings choose, with its key from the credential store.
Result<std::unique_ptr<ai::ChatProvider>, AppError> ai_key_resolution(const AppSettings& settings) {
    // Without a chosen provider there is no key to look up, so this is answered before the
    // credential store is touched.
    if (!settings.ai_provider) return Err{AppError::message("AI not configured")};
    const AiProvider p = *settings.ai_provider;
    std::optional<std::string> key = stored_key(p);
    // A missing key is logged but does not end the call: provider_from_settings gets the empty
    // optional and decides. Ollama never has a key here, so the warning is normal for it. When
    // there is a key, only its length is logged.
    if (!key)
        log::warn(kAiCommandsTarget, "No AI API key found in keyring",
                  {{"provider", std::string(variant_name(p))}});
    else
        log::debug(
            kAiCommandsTarget, "AI API key loaded from keyring",
            {{"provider", std::string(variant_name(p))}, {"key_len", std::to_string(key->size())}});
    auto provider =
        ai::provider_from_settings(settings, std::move(key), ai::default_ai_connection());
    if (!provider) return Err{AppError::message(provider.error().display())};
    return std::move(provider).value();
}

// The loop writes the pairs as they come and does not sort them, so the caller must put "chunk" or
// "error" before "request_id". The views need to last only for this call. One pair of request_id
// and 7 gives {"request_id":"7"}.
std::string event_payload(std::initializer_list<std::pair<std::string_view, std::string_view>> m) {
    json::Writer w;
    w.begin_object();
    for (const auto& [k, v] : m) {  // given in byte order of their keys
        w.key(k);
        w.string(v);
    }
    w.end_object();
    return std::move(w).take();
}

using Operation = std::function<Result<void, ai::AiError>(const ai::ChatProvider&,
                                                          const ai::ChunkFn&, std::stop_token)>;

// Starts the stream on a thread of its own: a reply may take minutes while bytes keep coming.
// Closing the program stops it (its error event says so).
Result<void, AppError> start_stream(CommandContext& ctx, std::string_view op,
                                    std::string request_id,
                                    std::unique_ptr<ai::ChatProvider> provider, Operation run) {
    // The task can still run after the command has answered, so it takes the sink's address and
    // not ctx; the sink must live until the stream has ended. op is kept as a view too, which
    // holds because the callers pass string literals.
    EventSink* events = &ctx.events;
    RunningStreams& streams = running_streams();
    // Counted before posting: if the task counted itself, a wait that began before it ran would
    // see zero and return too early.
    streams.add();
    // A shared_ptr can be copied along with the closure, while a captured unique_ptr would make
    // the closure move-only.
    std::shared_ptr<ai::ChatProvider> held(std::move(provider));
    const bool posted = core::runtime::post(
        core::runtime::Lane::LongWaits,
        [events, op, request_id, held, run = std::move(run), &streams](std::stop_token stop) {
            // request_id is borrowed from the task's own closure, so on_chunk is valid only while
            // the task runs. A piece "Hi" for request 7 is sent as
            // {"chunk":"Hi","request_id":"7"}.
            ai::ChunkFn on_chunk = [events, &request_id](std::string piece) {
                events->emit("ai_stream_chunk",
                             event_payload({{"chunk", piece}, {"request_id", request_id}}));
            };
            // The pieces are emitted from inside this call, and its result then picks one closing
            // event, so the end or error follows the chunks delivered during it.
            auto done = run(*held, on_chunk, stop);
            if (done) {
                log::info(kAiCommandsTarget, fmt("{} completed", op), {{"request_id", request_id}});
                events->emit("ai_stream_end", event_payload({{"request_id", request_id}}));
            } else {
                const std::string text = done.error().display();
                log::error(kAiCommandsTarget, fmt("{} failed", op),
                           {{"request_id", request_id}, {"error", text}});
                events->emit("ai_stream_error",
                             event_payload({{"error", text}, {"request_id", request_id}}));
            }
            // Lowered last, after the closing event has been emitted; earlier, a waiter could let
            // the program exit before that event was sent.
            streams.remove();
        });
    // A refused task does not run its own remove(), so the count is taken back here, and the
    // caller learns of it from the answer and not from an event.
    if (!posted) {
        streams.remove();
        return Err{AppError::message("The program is closing")};
    }
    // Success means only that the stream was posted; a later failure of the provider arrives as
    // "ai_stream_error".
    return {};
}

// Called anew by each command that needs the settings, with no copy kept in this file.
AppSettings settings_now() {
    return load_settings_json(core::app_data_dir());
}

Result<void, AppError> ai_compose(CommandContext& ctx, std::string request_id,
                                  std::string instructions, std::optional<std::string> context) {
    // Resolved before the stream starts, so a configuration error is the command's own answer and
    // no event is emitted for it.
    WF_TRY(auto provider, ai_key_resolution(settings_now()));
    log::info(kAiCommandsTarget, "ai_compose started", {{"request_id", request_id}});
    // The closure owns the instructions and the context, because this function returns while the
    // stream may still be running.
    return start_stream(
        ctx, "ai_compose", std::move(request_id), std::move(provider),
        [instructions = std::move(instructions), context = std::move(context)](
            const ai::ChatProvider& p, const ai::ChunkFn& on_chunk, std::stop_token stop) {
            return ai::compose(p, instructions, context, on_chunk, stop);
        });
}

Result<void, AppError> ai_improve(CommandContext& ctx, std::string request_id, std::string text,
                                  std::optional<std::string> tone) {
    WF_TRY(auto provider, ai_key_resolution(settings_now()));
    // An absent tone is written as "None" in the log alone; ai::improve receives the empty
    // optional. The text to improve is not logged.
    log::info(kAiCommandsTarget, "ai_improve started",
              {{"request_id", request_id}, {"tone", tone.value_or("None")}});
    return start_stream(
        ctx, "ai_improve", std::move(request_id), std::move(provider),
        [text = std::move(text), tone = std::move(tone)](
            const ai::ChatProvider& p, const ai::ChunkFn& on_chunk, std::stop_token stop) {
            return ai::improve(p, text, tone, on_chunk, stop);
        });
}

Result<void, AppError> ai_translate(CommandContext& ctx, std::string request_id, std::string text,
                                    std::string language) {
    WF_TRY(auto provider, ai_key_resolution(settings_now()));
    // Logged before the language is moved into the closure below; afterwards the local string
    // could no longer be relied on.
    log::info(kAiCommandsTarget, "ai_translate started",
              {{"request_id", request_id}, {"language", language}});
    return start_stream(
        ctx, "ai_translate", std::move(request_id), std::move(provider),
        [text = std::move(text), language = std::move(language)](
            const ai::ChatProvider& p, const ai::ChunkFn& on_chunk, std::stop_token stop) {
            return ai::translate(p, text, language, on_chunk, stop);
        });
}

Result<std::vector<std::string>, AppError> ai_list_models(std::string provider) {
    // The provider is the one the caller names, not the one chosen in the settings. The key goes
    // in as a callback, so the credential store is read only if ai::list_models asks for it. The
    // list is the answer itself; no events are used.
    auto models = ai::list_models(
        provider, settings_now(),
        [] {
            auto key = core::load_openai_api_key();  // sent as stored
            return key ? std::optional<std::string>(std::move(*key)) : std::nullopt;
        },
        ai::default_ai_connection());
    if (!models) return Err{AppError::message(std::move(models).error().text)};
    return std::move(models).value();
}

json::RawJson check_ai_availability() {
    const AppSettings settings = settings_now();
    // Stays "ok" unless a branch below finds an obstacle, and "available" is derived from it, so
    // the two fields cannot disagree. OpenAI without a loadable key gives
    // {"available":false,"reason":"no_api_key"}.
    std::string_view reason = "ok";
    if (!settings.ai_provider) {
        reason = "not_configured";
    } else if (*settings.ai_provider == AiProvider::Ollama) {
        auto provider = ai_key_resolution(settings);
        // The order of the test matters: a provider that could not be built must not be
        // dereferenced. Both failures give the same reason.
        if (!provider || !(*provider)->check_available()) reason = "ollama_not_running";
    } else {
        // For these two a key that loads is enough; the service itself is not contacted here.
        const bool stored = *settings.ai_provider == AiProvider::OpenAi
                                ? static_cast<bool>(core::load_openai_api_key())
                                : static_cast<bool>(core::load_anthropic_api_key());
        if (!stored) reason = "no_api_key";
    }
    json::Writer w;
    w.begin_object();
    w.key("available");
    w.boolean(reason == "ok");
    w.key("reason");
    w.string(reason);
    w.end_object();
    return {std::move(w).take()};
}

// The match is exact and in lower case, so "OpenAI" gives none, and so does "ollama", which has no
// stored key to manage.
std::optional<AiProvider> key_provider(std::string_view name) {
    if (name == "openai") return AiProvider::OpenAi;
    if (name == "anthropic") return AiProvider::Anthropic;
    return std::nullopt;
}

// An unknown provider and a key that cannot be loaded give the same answer as no key, not an
// error.
AiKeyInfo ai_get_key_info(std::string provider) {
    const auto p = key_provider(provider);
    if (!p) return ai_key_info_from(std::nullopt);
    auto key =
        *p == AiProvider::OpenAi ? core::load_openai_api_key() : core::load_anthropic_api_key();
    if (!key) return ai_key_info_from(std::nullopt);
    return ai_key_info_from(*key);
}

Result<void, AppError> ai_save_api_key(std::string provider, std::string api_key) {
    // The trimmed form is what gets tested, measured and stored: " abc " is saved as "abc" with a
    // logged length of 3. A blank key is refused before the provider name is looked at.
    const std::string key(trim_unicode_whitespace(api_key));
    if (key.empty()) return Err{AppError::message("API key cannot be empty")};
    log::info(kAiCommandsTarget, "Saving AI API key to keyring",
              {{"provider", provider}, {"key_len", std::to_string(key.size())}});
    const auto p = key_provider(provider);
    if (!p) return Err{AppError::message(fmt("Unknown provider: {}", provider))};
    auto stored = *p == AiProvider::OpenAi ? core::store_openai_api_key(key)
                                           : core::store_anthropic_api_key(key);
    if (!stored) return Err{AppError::message(stored.error().display())};
    return {};
}

Result<void, AppError> ai_delete_api_key(std::string provider) {
    const auto p = key_provider(provider);
    if (!p) return Err{AppError::message(fmt("Unknown provider: {}", provider))};
    // Deletion goes by the entry's name in the credential store, so one call serves both providers
    // and the key is not read first.
    auto deleted = core::delete_secret(*p == AiProvider::OpenAi ? core::kOpenAiKeyUser
                                                                : core::kAnthropicKeyUser);
    if (!deleted) return Err{AppError::message(deleted.error().display())};
    return {};
}

}  // namespace

bool wait_for_ai_streams(std::chrono::milliseconds timeout) {
    RunningStreams& streams = running_streams();
    std::unique_lock lock(streams.mutex);
    // The wait gives up the mutex while it sleeps, so remove() can get in. A count already at zero
    // returns true at once; when the time runs out the count is tested once more, and streams
    // still running are not stopped.
    return streams.changed.wait_for(lock, timeout, [&] { return streams.count == 0; });
}

void register_ai_commands(CommandRegistry& r) {
    // The names are the keys the front end sends and stand in the order of the handler's
    // parameters, so "apiKey" fills api_key. The CommandContext of the writing commands has no
    // entry here.
    r.task("ai_compose", &ai_compose, arg<std::string>("requestId"),
           arg<std::string>("instructions"), arg<std::optional<std::string>>("context"));
    r.task("ai_improve", &ai_improve, arg<std::string>("requestId"), arg<std::string>("text"),
           arg<std::optional<std::string>>("tone"));
    r.task("ai_translate", &ai_translate, arg<std::string>("requestId"), arg<std::string>("text"),
           arg<std::string>("language"));
    r.task("ai_list_models", &ai_list_models, arg<std::string>("provider"));
    r.task("check_ai_availability", &check_ai_availability);
    r.task("ai_get_key_info", &ai_get_key_info, arg<std::string>("provider"));
    r.task("ai_save_api_key", &ai_save_api_key, arg<std::string>("provider"),
           arg<std::string>("apiKey"));
    r.task("ai_delete_api_key", &ai_delete_api_key, arg<std::string>("provider"));
}

}  // namespace wf::app
