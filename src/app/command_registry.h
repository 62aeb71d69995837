// The command registry: one row per command (name → argument list → handler → answer mode).
//
// Each domain adds its rows from its own file, in a function listed in commands.h:
//
//     void register_account_commands(CommandRegistry& r) {
//         r.at_once("update_password",                       // 9..33 bytes of [a-z0-9_]
//                   [](CommandContext& ctx, Uuid account_id, std::string password)
//                       -> Result<void, AppError> { ... },
//                   arg<Uuid>("accountId"), arg<std::string>("password"));
//         r.task("verify_account",                           // runs on the command runtime
//                [](Uuid id) -> Result<ConnectionCheck, AppError> { ... },
//                arg<Uuid>("accountId"));
//     }
//
// Arguments are read in the order listed, from the payload object by exact key, each with the
// codec of its type (json::DefaultCodec<T>, or arg<T, Codec>("key") to name another one, e.g.
// json::UsizeCodec). `arg<std::optional<T>>` is optional: absent or null gives none. The first
// failing argument rejects the call with "invalid args `K` for command `C`: <message>".
//
// The handler takes (CommandContext&, arguments...) or just the arguments, and returns:
//   - T or void: never fails;
//   - Result<T, AppError> / Result<void, AppError>: a failure is logged once as
//     "Command error: <text>" and rejects the call with the text;
//   - Result<T, E> with E an error record whose `text` is for people (update::UpdateError,
//     core::DesktopError): a plain-text failure, rejected with the text and not logged;
//   - Result<T, core::CoreError>: likewise, its display text (crypto_decrypt_email, whose
//     failure is the service's own words); Result<T, std::string> likewise, its string.
// T is written with its wire::Encoder<T> when it has one (include the wire/encode header of the
// record), else with json::DefaultCodec<T> (void and none as null); return json::RawJson for a
// result written elsewhere.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/app_error.h"
#include "app/dispatch.h"
#include "app/events.h"
#include "json/record_reader.h"
#include "util/result.h"
#include "util/strings.h"
#include "util/time.h"
#include "util/uuid.h"
#include "wire/encode/encoder.h"

namespace wf::app {

enum class AnswerMode { AtOnce, Task };

// A parsed JSON value held out of line, so that this header (included by every command file)
// needs no JSON library. Assigning a json::Value replaces it; a default one is an empty object.
class ParsedValue {
  public:
    ParsedValue() = default;
    ParsedValue(json::Value v);  // NOLINT(google-explicit-constructor): payload.value = parsed
    // The value; an empty object when none was given.
    const json::Value& get() const;

  private:
    std::shared_ptr<const json::Value> value_;
};

// What a call carries: parsed JSON (normally an object of camelCase keys) or raw bytes.
struct CommandPayload {
    bool is_bytes = false;
    ParsedValue value;
};

// What every handler may use besides its arguments.
struct CommandContext {
    EventSink& events;
    std::string_view command;
};

// What a row declares, for tools that walk the whole table (tests that call every command):
// each argument's key, the JSON form its type is read from, and whether it may be absent.
struct ArgumentInfo {
    std::string_view key;
    // "string", "uuid", "datetime", "boolean", "integer", "number", "array", "object" (a
    // record), "enum" or "value" (any other form).
    std::string_view kind;
    bool optional = false;
};
struct CommandInfo {
    std::string_view name;
    AnswerMode mode = AnswerMode::AtOnce;
    std::vector<ArgumentInfo> arguments;  // in the order they are read
};

template <class T, class Codec = json::DefaultCodec<T>>
struct Arg {
    using type = T;
    using codec = Codec;
    std::string_view key;
};
template <class T, class Codec = json::DefaultCodec<T>>
constexpr Arg<T, Codec> arg(std::string_view key) {
    return {key};
}

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsResult : std::false_type {};
template <class T, class E>
struct IsResult<Result<T, E>> : std::true_type {};

// An error record (a kind and a `text` for people) whose text is the whole answer of a failed
// call.
template <class E>
concept PlainTextError = requires(const E& e) {
    requires std::is_same_v<decltype(e.text), std::string>;
};

// One argument of a row with its type erased: the key, whether it may be absent or null, and
// the function that fills its slot (a std::optional of the argument's type) from the value, or
// with none when the value is absent or null.
struct ArgReader {
    std::string_view key;
    bool optional = false;
    json::Status (*read)(const json::Value* value, void* slot) = nullptr;
};

template <class A>
json::Status read_argument(const json::Value* value, void* slot) {
    using T = typename A::type;
    auto& out = *static_cast<std::optional<T>*>(slot);
    if constexpr (IsOptional<T>::value) {
        if (!value) {
            out.emplace();
            return {};
        }
    }
    auto r = A::codec::from_value(*value);
    if (!r) return Err{std::move(r).error()};
    out.emplace(T(std::move(r).value()));
    return {};
}

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct Unoptional {
    using type = T;
};
template <class T>
struct Unoptional<std::optional<T>> {
    using type = T;
};

template <class T>
constexpr std::string_view kind_of() {
    if constexpr (std::is_same_v<T, std::string>)
        return "string";
    else if constexpr (std::is_same_v<T, Uuid>)
        return "uuid";
    else if constexpr (std::is_same_v<T, Instant>)
        return "datetime";
    else if constexpr (std::is_same_v<T, bool>)
        return "boolean";
    else if constexpr (std::is_integral_v<T>)
        return "integer";
    else if constexpr (std::is_floating_point_v<T>)
        return "number";
    else if constexpr (IsVector<T>::value)
        return "array";
    else if constexpr (std::is_enum_v<T>)
        return "enum";
    else if constexpr (std::is_aggregate_v<T>)
        return "object";
    else
        return "value";
}

template <class A>
constexpr ArgumentInfo info_of(const A& a) {
    using T = typename Unoptional<typename A::type>::type;
    return {a.key, kind_of<T>(), IsOptional<typename A::type>::value};
}

template <class A>
constexpr ArgReader reader_of(const A& a) {
    return {a.key, IsOptional<typename A::type>::value, &read_argument<A>};
}

// Why a call's arguments could not be read; `text` is the call's answer.
struct ArgumentError {
    enum class Kind {
        BytesPayload,  // the call carried bytes where the command reads keys
        MissingKey,    // a required key is absent
        BadValue,      // a value that its codec does not read
    };
    Kind kind = Kind::BadValue;
    std::string text;
};

// Reads the arguments in the order listed into their slots, left to right, stopping at the
// first that fails: "invalid args `K` for command `C`: <message>".
Result<void, ArgumentError> read_arguments(std::string_view command, const CommandPayload& payload,
                                           std::span<const ArgReader> readers,
                                           std::span<void* const> slots);

// The records of the command interface have their writers in wire/encode; the plain values
// (text, numbers, lists of them) are written by their json codecs. A text written elsewhere is
// the answer as it is, moved rather than copied (a page of messages is tens of kilobytes).
template <class T>
std::string result_json(T&& value) {
    if constexpr (std::is_same_v<T, json::RawJson>)  // only an rvalue deduces the bare type
        return std::move(value.text);
    else
        return wire::encode(value);
}

// Turns what the handler returned into the call's answer.
template <class R>
CommandAnswer answer_of(R&& r) {
    using V = std::decay_t<R>;
    if constexpr (IsResult<V>::value) {
        using T = typename V::value_type;
        using E = typename V::error_type;
        if (!r) {
            if constexpr (std::is_same_v<E, AppError>)
                return {false, report_command_error(r.error()).text};
            else if constexpr (PlainTextError<E>)
                return {false, r.error().text};
            else if constexpr (std::is_same_v<E, core::CoreError>)
                return {false, r.error().display()};
            else
                return {false, std::string(r.error())};
        }
        if constexpr (std::is_void_v<T>)
            return {true, "null"};
        else
            return answer_of(std::forward<R>(r).value());
    } else {
        CommandAnswer a{true, {}};
        // A result that knows whether all was done says so (work_left_undone, found by ADL).
        if constexpr (requires(const V& v) { work_left_undone(v); })
            a.incomplete = work_left_undone(r);
        a.body = result_json(std::forward<R>(r));
        return a;
    }
}

template <class Handler, class... Values>
CommandAnswer run_handler(Handler& handler, CommandContext& ctx, Values&&... values) {
    constexpr bool takes_context = std::is_invocable_v<Handler&, CommandContext&, Values&&...>;
    auto call = [&]() -> decltype(auto) {
        if constexpr (takes_context)
            return handler(ctx, std::forward<Values>(values)...);
        else
            return handler(std::forward<Values>(values)...);
    };
    using R = decltype(call());
    if constexpr (std::is_void_v<R>) {
        call();
        return {true, "null"};
    } else {
        return answer_of(call());
    }
}

}  // namespace detail

// Everything one call needs while it runs, moved into the task for task commands.
struct CommandCall {
    std::string_view name;
    CommandPayload payload;
    EventSink* events = nullptr;
    AnswerFn answer;
};

class CommandRegistry {
  public:
    // `name` must outlive the registry (a string literal).
    template <class Handler, class... Args>
    void at_once(std::string_view name, Handler handler, Args... args) {
        note_arguments(name, {detail::info_of(args)...});
        add(name, AnswerMode::AtOnce, make_runner(name, std::move(handler), args...));
    }
    template <class Handler, class... Args>
    void task(std::string_view name, Handler handler, Args... args) {
        note_arguments(name, {detail::info_of(args)...});
        add(name, AnswerMode::Task, make_runner(name, std::move(handler), args...));
    }
    // A task that waits on the user (a browser sign-in): it runs on a thread of its own instead
    // of the runtime's, so other task commands are never queued behind it.
    template <class Handler, class... Args>
    void waiting_task(std::string_view name, Handler handler, Args... args) {
        note_arguments(name, {detail::info_of(args)...});
        add(name, AnswerMode::Task, make_runner(name, std::move(handler), args...), true);
    }

    // Answers exactly once: an unknown name with "Command <name> not found" at once; an at-once
    // command before returning, on this thread; a task command later, from the runtime.
    // `events` must outlive task commands.
    void invoke(std::string_view name, CommandPayload payload, EventSink& events,
                AnswerFn answer) const;

    bool contains(std::string_view name) const { return find(name) != nullptr; }
    std::optional<AnswerMode> mode_of(std::string_view name) const;
    std::size_t size() const { return rows_.size(); }
    // Every registered name, in byte order.
    std::vector<std::string_view> names() const;
    // Every row with its declared arguments, by name.
    std::vector<CommandInfo> describe() const;

  private:
    using Runner = std::function<void(CommandCall&)>;
    struct Row {
        std::string_view name;
        AnswerMode mode;
        std::shared_ptr<const Runner> run;
        bool own_thread = false;
    };

    template <class Handler, class... Args>
    static Runner make_runner(std::string_view name, Handler handler, Args... args) {
        std::array<detail::ArgReader, sizeof...(Args)> readers{detail::reader_of(args)...};
        return [name, handler = std::move(handler), readers](CommandCall& call) mutable {
            std::tuple<std::optional<typename Args::type>...> values;
            auto slots = std::apply(
                [](auto&... v) {
                    return std::array<void*, sizeof...(Args)>{static_cast<void*>(&v)...};
                },
                values);
            auto read = detail::read_arguments(name, call.payload, readers, slots);
            if (!read) {
                call.answer(CommandAnswer{false, std::move(read).error().text});
                return;
            }
            CommandContext ctx{*call.events, name};
            CommandAnswer answer = std::apply(
                [&](auto&... v) { return detail::run_handler(handler, ctx, std::move(*v)...); },
                values);
            call.answer(std::move(answer));
        };
    }

    void add(std::string_view name, AnswerMode mode, Runner run, bool own_thread = false);
    void note_arguments(std::string_view name, std::vector<ArgumentInfo> arguments);
    std::vector<std::pair<std::string_view, std::vector<ArgumentInfo>>> arguments_;
    const Row* find(std::string_view name) const;

    std::vector<Row> rows_;  // sorted by name
};

}  // namespace wf::app
