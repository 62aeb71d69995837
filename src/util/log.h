// Structured logging: level, target (module path), message and fields.
// One process-wide sink writes every line to the daily log file (through a writer thread
// behind a bounded queue) and to a console stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "util/strings.h"
#include "util/time.h"

namespace wf::log {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Field {
    std::string_view name;
    std::string value;
};

// Why the log could not be set up; `text` for people.
struct LogError {
    enum class Kind {
        BadFilter,         // a directive that names no target or level, or no directive at all
        AlreadyInstalled,  // a sink is installed already
        FileUnavailable,   // the log file cannot be opened
        NoWriterThread,    // the writer thread cannot be started
    };
    Kind kind = Kind::BadFilter;
    std::string text;
};

// Directive syntax: comma-separated "target=level", "target" (everything for that target) or
// "level" (the default for all targets); levels off, error, warn, info, debug, trace or 0-5.
// A target matches every event target it is a prefix of; the longest match wins.
class Filter {
  public:
    static Result<Filter, LogError> parse(std::string_view directives);
    // "wrenfold=info"
    static Filter default_filter();
    // The directives of environment variable `name` when set and valid, else the default.
    static Filter from_env(const char* name);

    bool enabled(Level level, std::string_view target) const;

  private:
    struct Directive {
        std::string target;
        int max_level;  // 0 = off
    };
    std::vector<Directive> directives_;  // longest target first
    int default_level_ = 0;
};

inline constexpr const char* kFilterEnvVar = "WRENFOLD_LOG";
inline constexpr std::size_t kDefaultQueueCapacity = 128000;

struct SinkOptions {
    Filter filter = Filter::default_filter();
    std::filesystem::path log_dir;  // empty: no file output
    std::string file_prefix = "wrenfold.log";
    std::FILE* console = nullptr;  // stdout for the desktop program, stderr for the CLI
    bool console_color = false;
    std::size_t queue_capacity = kDefaultQueueCapacity;
    // The writer thread starts only once lines wait for it: when a line is logged while the
    // oldest queued one has waited kWriterStartDelay, or when kWriterStartLines are queued.
    // Until then flush() and shutdown() write what is queued on their own thread. For a short
    // program whose few lines all reach the file in one write at its end (the command-line
    // program); a thread started for them would cost more than everything it writes.
    bool writer_on_demand = false;
};

inline constexpr auto kWriterStartDelay = std::chrono::milliseconds(200);
inline constexpr std::size_t kWriterStartLines = 1024;

// Installs the process-wide sink. Fails when one is installed already
// ("failed to set global default subscriber") or the log file cannot be opened.
Result<void, LogError> install(SinkOptions options);
// Writes what is queued, stops the writer thread (when it runs) and removes the sink. Safe to
// call twice.
void shutdown();
// Waits until every queued line has reached the file (tests, shutdown paths).
void flush();

struct Stats {
    std::uint64_t queued = 0;
    std::uint64_t dropped = 0;
};
Stats stats();
// Holds the writer thread so a test can fill the queue deterministically.
void set_writer_paused(bool paused);

// Colour on unless NO_COLOR is set to a non-empty value.
bool color_wanted_from_env();

bool enabled(Level level, std::string_view target);
void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    emit(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    emit(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    emit(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    emit(Level::Debug, target, message, fields);
}

// A named span on the current thread; lines logged while it lives carry "name{fields}:".
class Span {
  public:
    explicit Span(std::string_view name, std::initializer_list<Field> fields = {});
    ~Span();
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;
};

// One formatted line, ended by '\n'. Exposed for the log viewer's tests.
std::string format_line(const Instant& time, Level level, std::string_view spans,
                        std::string_view target, std::string_view message,
                        const std::vector<std::pair<std::string, std::string>>& fields, bool color);

// Observer called for every enabled event before it is written (the repeated-event filter hooks
// in here). Returning false suppresses the line.
using EventGate = bool (*)(Level level, std::string_view target, std::string_view message);
void set_event_gate(EventGate gate);

}  // namespace wf::log
