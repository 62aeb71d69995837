#include "app/command_registry.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/runtime/runtime.h"
#include "util/log.h"

namespace wf::app {

ParsedValue::ParsedValue(json::Value v)
    : value_(std::make_shared<const json::Value>(std::move(v))) {}

const json::Value& ParsedValue::get() const {
    static const json::Value empty = json::Value::object();
    return value_ ? *value_ : empty;
}

namespace {

// Longer than any command answered from the store takes on a loaded machine.
constexpr std::chrono::milliseconds kSlowCommand{2000};

detail::ArgumentError argument_error(detail::ArgumentError::Kind kind, std::string_view command,
                                     std::string_view key, std::string_view message) {
    return {kind, fmt("invalid args `{}` for command `{}`: {}", key, command, message)};
}

std::string bytes_payload_error(std::string_view command, std::string_view key) {
    return fmt("command {} expected a value for key {} but the IPC call used a bytes payload",
               command, key);
}

std::string missing_key_error(std::string_view command, std::string_view key) {
    return fmt("command {} missing required key {}", command, key);
}

const json::Value* find_key(const CommandPayload& payload, std::string_view key) {
    // A payload that is not an object has no keys.
    const json::Value& value = payload.value.get();
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

}  // namespace

namespace detail {

Result<void, ArgumentError> read_arguments(std::string_view command, const CommandPayload& payload,
                                           std::span<const ArgReader> readers,
                                           std::span<void* const> slots) {
    using Kind = ArgumentError::Kind;
    for (std::size_t i = 0; i < readers.size(); ++i) {
        const ArgReader& a = readers[i];
        if (payload.is_bytes)
            return Err{argument_error(Kind::BytesPayload, command, a.key,
                                      bytes_payload_error(command, a.key))};
        const json::Value* v = find_key(payload, a.key);
        if (a.optional) {
            if (v && v->is_null()) v = nullptr;
        } else if (!v) {
            return Err{argument_error(Kind::MissingKey, command, a.key,
                                      missing_key_error(command, a.key))};
        }
        auto read = a.read(v, slots[i]);
        if (!read)
            return Err{argument_error(Kind::BadValue, command, a.key, read.error().display())};
    }
    return {};
}

}  // namespace detail

namespace {

bool is_command_name(std::string_view name) {
    if (name.size() < 9 || name.size() > 33) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

}  // namespace

void CommandRegistry::add(std::string_view name, AnswerMode mode, Runner run, bool own_thread) {
    // Both are mistakes in a command table, found the first time the table is built.
    if (!is_command_name(name)) {
        std::fprintf(stderr, "command table: `%.*s` is no command name\n",
                     static_cast<int>(name.size()), name.data());
        std::abort();
    }
    auto it = std::lower_bound(rows_.begin(), rows_.end(), name,
                               [](const Row& r, std::string_view n) { return r.name < n; });
    if (it != rows_.end() && it->name == name) {
        std::fprintf(stderr, "command table: `%.*s` is registered twice\n",
                     static_cast<int>(name.size()), name.data());
        std::abort();
    }
    rows_.insert(it, Row{name, mode, std::make_shared<const Runner>(std::move(run)), own_thread});
}

const CommandRegistry::Row* CommandRegistry::find(std::string_view name) const {
    // Registered names are 9 to 33 bytes: anything else is answered without comparing.
    if (name.size() < 9 || name.size() > 33) return nullptr;
    auto it = std::lower_bound(rows_.begin(), rows_.end(), name,
                               [](const Row& r, std::string_view n) { return r.name < n; });
    if (it == rows_.end() || it->name != name) return nullptr;
    return &*it;
}

std::optional<AnswerMode> CommandRegistry::mode_of(std::string_view name) const {
    const Row* row = find(name);
    if (!row) return std::nullopt;
    return row->mode;
}

std::vector<std::string_view> CommandRegistry::names() const {
    std::vector<std::string_view> out;
    out.reserve(rows_.size());
    for (const Row& row : rows_) out.push_back(row.name);
    return out;
}

void CommandRegistry::invoke(std::string_view name, CommandPayload payload, EventSink& events,
                             AnswerFn answer) const {
    const Row* row = find(name);
    if (!row) {
        answer(CommandAnswer{false, fmt("Command {} not found", name)});
        return;
    }
    CommandCall call{row->name, std::move(payload), &events, std::move(answer)};
    if (row->mode == AnswerMode::AtOnce) {
        (*row->run)(call);
        return;
    }
    // The task owns the call; argument errors of a task command are answered from the task too.
    // Once shutdown has begun the lane takes no task: the caller is answered here instead of
    // waiting for an answer that would never come.
    // A command of the shared pool that waited or ran long is named in the log with both spans:
    // a pane that stays busy is then told apart as a full lane or a slow command. (A command of
    // its own thread waits on the user by design.)
    const bool timed = !row->own_thread;
    const auto posted_at = std::chrono::steady_clock::now();
    const auto since_posted = [posted_at] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - posted_at);
    };
    if (timed)
        call.answer = [answer = std::move(call.answer), name = row->name,
                       since_posted](CommandAnswer a) {
            if (const auto took = since_posted(); took >= kSlowCommand)
                log::warn("wrenfold_app::commands",
                          fmt("{} answered {} ms after it was asked", name, took.count()));
            answer(std::move(a));
        };
    auto shared = std::make_shared<CommandCall>(std::move(call));
    auto work = [run = row->run, shared, timed, since_posted](std::stop_token) {
        if (const auto waited = since_posted(); timed && waited >= kSlowCommand)
            log::warn("wrenfold_app::commands",
                      fmt("{} waited {} ms for a free command thread", shared->name,
                          waited.count()));
        (*run)(*shared);
    };
    const bool posted = core::runtime::post(
        row->own_thread ? core::runtime::Lane::LongWaits : core::runtime::Lane::Commands,
        std::move(work));
    if (!posted) {
        log::warn("wrenfold_app::commands", fmt("{} not run: the program is closing", shared->name));
        shared->answer(CommandAnswer{false, "The program is closing"});
    }
}

void CommandRegistry::note_arguments(std::string_view name, std::vector<ArgumentInfo> arguments) {
    arguments_.emplace_back(name, std::move(arguments));
}

std::vector<CommandInfo> CommandRegistry::describe() const {
    std::vector<CommandInfo> out;
    out.reserve(rows_.size());
    for (const Row& row : rows_) {
        CommandInfo info{row.name, row.mode, {}};
        for (const auto& [name, arguments] : arguments_)
            if (name == row.name) info.arguments = arguments;
        out.push_back(std::move(info));
    }
    return out;
}

}  // namespace wf::app
