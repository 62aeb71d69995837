/*
 * Filters events, formats each as one line and sends it to a console and a dated log file. An
 * event passes the filter and then the gate, and gets the spans open on its thread. The console is
 * written on the calling thread, while file lines go through a queue that a writer thread empties
 * in batches; where that thread is not running, flush and shutdown write the queue themselves. The
 * installed logger sits in an atomic shared pointer, so a call that has loaded it keeps it alive
 * during a shutdown. Events before install are discarded.
 */
#include "util/log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "util/thread_name.h"

namespace wf::log {
namespace {

// Returns 0 to 5, ignoring case, or -1 for a word that names no level, which Filter::parse may
// then take for a target.
int parse_level_word(std::string_view w) {
    std::string lower;
    for (char c : w) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "off" || lower == "0") return 0;
    if (lower == "error" || lower == "1") return 1;
    if (lower == "warn" || lower == "2") return 2;
    if (lower == "info" || lower == "3") return 3;
    if (lower == "debug" || lower == "4") return 4;
    if (lower == "trace" || lower == "5") return 5;
    return -1;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// A blank inside a name, as in "my app", makes Filter::parse refuse the whole text.
bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    for (char c : t) {
        bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' ||
                  c == '.';
        if (!ok) return false;
    }
    return true;
}

// Padded to five characters so that what follows the level lines up.
const char* level_text(Level l) {
    switch (l) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return " WARN";
        case Level::Info:
            return " INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "?????";
}

// Terminal codes for red, yellow, green, blue and magenta; format_line resets the colour after the
// level.
const char* level_color(Level l) {
    switch (l) {
        case Level::Error:
            return "\x1b[31m";
        case Level::Warn:
            return "\x1b[33m";
        case Level::Info:
            return "\x1b[32m";
        case Level::Debug:
            return "\x1b[34m";
        case Level::Trace:
            return "\x1b[35m";
    }
    return "";
}

// The date travels with the line, so one queued before midnight and written after it still goes to
// its own day's file.
struct QueuedLine {
    std::string text;
    CivilDate utc_date;
};

// Appends lines to "<prefix>.<UTC date>" and begins the next file when the date changes.
class RollingFile {
  public:
    RollingFile(std::filesystem::path dir, std::string prefix)
        : dir_(std::move(dir)), prefix_(std::move(prefix)) {}
    ~RollingFile() {
        if (file_) std::fclose(file_);
    }

    Result<void, LogError> open_for(const CivilDate& date) {
        auto path = dir_ / (prefix_ + "." + format_date(date));
        // "a" keeps what is already in the day's file; "e" keeps the descriptor from programs
        // started by exec.
        std::FILE* f = std::fopen(path.c_str(), "ae");
        if (!f)
            return Err{
                LogError{LogError::Kind::FileUnavailable,
                         fmt("cannot open log file {}: {}", path.string(), std::strerror(errno))}};
        // The old file is closed only once the new one is open, so a failure leaves file_ and
        // date_ as they were.
        if (file_) std::fclose(file_);
        file_ = f;
        date_ = date;
        return {};
    }

    void write(const QueuedLine& line) {
        // After a failed change of file date_ still holds the old day, so the next line tries
        // again.
        if (!file_ || line.utc_date != date_) {
            // When the next day's file cannot be opened, keep writing to the old one.
            (void)open_for(line.utc_date);
        }
        if (file_) std::fwrite(line.text.data(), 1, line.text.size(), file_);
    }
    void flush() {
        if (file_) std::fflush(file_);
    }

  private:
    std::filesystem::path dir_;
    std::string prefix_;
    std::FILE* file_ = nullptr;
    CivilDate date_{};
};

// Formats on the calling thread and shares the file work with the writer. opts_ and file_ are
// settled before install publishes the logger and are then read without a lock. The two mutexes
// are never held together.
class Logger {
  public:
    explicit Logger(SinkOptions o) : opts_(std::move(o)) {}

    Result<void, LogError> start() {
        if (!opts_.log_dir.empty()) {
            file_ = std::make_unique<RollingFile>(opts_.log_dir, opts_.file_prefix);
            // Opened before any event arrives, so an unusable folder fails install.
            WF_TRY_VOID(file_->open_for(utc_date_of(Instant::now())));
            // No thread yet: write or flush may start it later, and stop writes what is left if it
            // never ran.
            if (opts_.writer_on_demand) return {};
            std::lock_guard lock(mu_);
            WF_TRY_VOID(start_writer());
        }
        return {};
    }

    void stop() {
        std::unique_lock lock(mu_);
        // Set under mu_, so the writer cannot test its condition, miss the change and sleep
        // through the notification. It also keeps write and flush from starting a writer from now
        // on.
        stopping_ = true;
        if (!writer_.joinable()) {
            // Written as the writer would at its end, paused or not.
            write_queued_here(lock);
            return;
        }
        // The writer needs mu_ to take the last lines and leave its loop; joining with it held
        // would never end.
        lock.unlock();
        cv_.notify_all();
        writer_.join();
    }

    bool enabled(Level level, std::string_view target) const {
        return opts_.filter.enabled(level, target);
    }

    void write(Level level, std::string_view target, std::string_view message,
               std::initializer_list<Field> fields, std::string_view spans) {
        // One instant serves both outputs, and the file's date is taken from the same one as the
        // time shown in the line.
        Instant now = Instant::now();
        std::vector<std::pair<std::string, std::string>> fv;
        fv.reserve(fields.size());
        for (const auto& f : fields) fv.emplace_back(std::string(f.name), f.value);
        if (opts_.console) {
            std::string line =
                format_line(now, level, spans, target, message, fv, opts_.console_color);
            std::lock_guard lock(console_mu_);
            std::fwrite(line.data(), 1, line.size(), opts_.console);
            std::fflush(opts_.console);
        }
        if (file_) {
            QueuedLine q{format_line(now, level, spans, target, message, fv, false),
                         utc_date_of(now)};
            {
                std::lock_guard lock(mu_);
                // A full queue drops the new line and counts it instead of making the caller wait
                // for the file. Lines in a batch already taken do not count towards the capacity.
                if (queue_.size() >= opts_.queue_capacity) {
                    ++dropped_;
                    return;
                }
                const auto queued_at = std::chrono::steady_clock::now();
                // Only the first line of an empty queue sets the time. Its age is looked at when a
                // further line comes in, so no timer is needed.
                if (queue_.empty()) oldest_queued_at_ = queued_at;
                queue_.push_back(std::move(q));
                ++queued_;
                if (!writer_.joinable()) {
                    // A thread that cannot start leaves the lines to flush() and shutdown().
                    if (!cannot_start_ && !stopping_ &&
                        (queue_.size() >= kWriterStartLines ||
                         queued_at - oldest_queued_at_ >= kWriterStartDelay))
                        cannot_start_ = !start_writer();
                    // No notification is needed: a writer just started tests the queue before it
                    // first sleeps, and without one nobody waits for lines.
                    return;
                }
            }
            // Sent after mu_ is released, so the woken writer does not run straight into a held
            // lock.
            cv_.notify_one();
        }
    }

    void flush() {
        // Console lines are flushed as they are written, so without a file there is nothing to do.
        if (!file_) return;
        std::unique_lock lock(mu_);
        if (!writer_.joinable()) {
            // A paused writer is waited for, as when it runs from the start.
            if (paused_ && !cannot_start_ && !stopping_) cannot_start_ = !start_writer();
            // Tested again because the start above may have succeeded, in which case the thread
            // does the writing.
            if (!writer_.joinable()) {
                write_queued_here(lock);
                return;
            }
        }
        // An empty queue alone is not enough: its last lines may be in a batch still being
        // written.
        drained_cv_.wait(lock, [&] { return queue_.empty() && !writing_; });
    }

    Stats stats() {
        std::lock_guard lock(mu_);
        return Stats{queued_, dropped_};
    }

    void set_paused(bool paused) {
        {
            std::lock_guard lock(mu_);
            paused_ = paused;
        }
        // On resuming, the writer must test its condition again: lines queued during the pause
        // woke it in vain.
        cv_.notify_all();
    }

  private:
    // REQUIRES: mu_ is held.
    Result<void, LogError> start_writer() {
        try {
            // The new thread first waits in run_writer for mu_, which the starter holds, so it
            // touches no shared state before writer_ is assigned.
            writer_ = std::thread([this] {
                name_this_thread("wf-log-writer");
                run_writer();
            });
        } catch (const std::system_error& e) {
            // writer_ stays not joinable, which is how the other methods know that they must do
            // without the thread.
            return Err{LogError{LogError::Kind::NoWriterThread,
                                fmt("cannot start the log writer thread: {}", e.what())}};
        }
        return {};
    }

    // Whoever takes a batch from the queue holds the file (writing_) until it is written, so
    // batches reach the file in the order they were queued, whichever thread writes them.
    void run_writer() {
        std::deque<QueuedLine> batch;
        std::unique_lock lock(mu_);
        for (;;) {
            cv_.wait(lock,
                     [&] { return !writing_ && (stopping_ || (!queue_.empty() && !paused_)); });
            // Stopping overrides a pause, and the thread ends only when the queue is empty, so
            // lines queued before the stop are still written.
            if (queue_.empty() && stopping_) return;
            write_batch(lock, batch);
        }
    }

    // Writes the queue on the calling thread, once no other thread holds the file.
    // REQUIRES: `lock` holds mu_.
    void write_queued_here(std::unique_lock<std::mutex>& lock) {
        std::deque<QueuedLine> batch;
        drained_cv_.wait(lock, [&] { return !writing_; });
        while (!queue_.empty()) write_batch(lock, batch);
    }

    // REQUIRES: `lock` holds mu_, no thread holds the file, and the queue holds lines.
    void write_batch(std::unique_lock<std::mutex>& lock, std::deque<QueuedLine>& batch) {
        // Takes all lines at once and leaves the emptied batch as the new queue.
        batch.swap(queue_);
        writing_ = true;
        // The slow writing runs without mu_, so other threads can go on queuing; writing_ keeps
        // them off the file.
        lock.unlock();
        for (const auto& line : batch) file_->write(line);
        file_->flush();
        batch.clear();
        // mu_ is held again before writing_ is cleared and stays held on return, so a caller that
        // loops keeps the file between batches.
        lock.lock();
        writing_ = false;
        // Both are needed: flushing threads wait on drained_cv_, the writer waits on cv_ for the
        // file to be free.
        drained_cv_.notify_all();
        cv_.notify_all();
    }

    SinkOptions opts_;
    // Null when no log folder is set; write and flush then skip the queue.
    std::unique_ptr<RollingFile> file_;
    std::thread writer_;     // started under mu_; joined by stop()
    std::mutex console_mu_;  // guards writes to opts_.console so lines never interleave
    std::mutex mu_;  // guards queue_, oldest_queued_at_, writer_'s start, the flags, the counters
    // Wakes the writer: new lines, a stop, a changed pause or a free file.
    std::condition_variable cv_;
    std::condition_variable drained_cv_;
    std::deque<QueuedLine> queue_;
    std::chrono::steady_clock::time_point oldest_queued_at_;
    bool stopping_ = false;
    bool writing_ = false;  // a thread holds the file, writing a batch
    bool paused_ = false;
    // Set by a failed start, after which neither write nor flush tries again.
    bool cannot_start_ = false;
    // Lines accepted for the file; dropped_ counts those a full queue refused. Console output
    // counts in neither.
    std::uint64_t queued_ = 0;
    std::uint64_t dropped_ = 0;
};

std::atomic<std::shared_ptr<Logger>> g_logger;
std::mutex g_install_mu;  // serialises install and shutdown
std::atomic<EventGate> g_gate{nullptr};

// The open spans of this thread, outermost first. No other thread sees them, so they need no lock.
thread_local std::vector<std::string> t_spans;

// Spans "sync" and "item{id=7}" give "sync:item{id=7}:".
std::string current_spans() {
    std::string out;
    for (const auto& s : t_spans) {
        out += s;
        out += ':';
    }
    return out;
}

}  // namespace

Result<Filter, LogError> Filter::parse(std::string_view text) {
    Filter f;
    std::size_t start = 0;
    bool any = false;
    // start equal to the size is still a round, for the empty part after a trailing comma; without
    // a further comma start becomes size + 1 and ends the loop.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        std::string_view part =
            trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
        start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
        if (part.empty()) continue;
        auto eq = part.find('=');
        if (eq == std::string_view::npos) {
            int lvl = parse_level_word(part);
            if (lvl >= 0) {
                // Of several bare levels the last one stands.
                f.default_level_ = lvl;
            } else if (valid_target(part)) {
                // A target without a level gets that of "trace".
                f.directives_.push_back({std::string(part), 5});
            } else {
                return Err{LogError{LogError::Kind::BadFilter,
                                    fmt("invalid filter directive `{}`", part)}};
            }
        } else {
            std::string_view target = trim(part.substr(0, eq));
            int lvl = parse_level_word(trim(part.substr(eq + 1)));
            if (!valid_target(target) || lvl < 0)
                return Err{LogError{LogError::Kind::BadFilter,
                                    fmt("invalid filter directive `{}`", part)}};
            f.directives_.push_back({std::string(target), lvl});
        }
        any = true;
    }
    if (!any) return Err{LogError{LogError::Kind::BadFilter, "empty filter"}};
    // Longest target first; a later directive for the same target replaces an earlier one.
    std::stable_sort(
        f.directives_.begin(), f.directives_.end(),
        [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
    std::vector<Directive> unique;
    // The stable sort kept equal targets in written order, so walking backwards meets the latest
    // first: "a=info,a=debug" keeps debug.
    for (auto it = f.directives_.rbegin(); it != f.directives_.rend(); ++it) {
        bool seen = std::any_of(unique.begin(), unique.end(),
                                [&](const Directive& d) { return d.target == it->target; });
        if (!seen) unique.push_back(*it);
    }
    // The backward walk left the shortest targets in front, but enabled stops at the first match.
    // With "app=info,app::net=debug" the longer one must come first for "app::net" to get debug.
    std::stable_sort(unique.begin(), unique.end(), [](const Directive& a, const Directive& b) {
        return a.target.size() > b.target.size();
    });
    f.directives_ = std::move(unique);
    return f;
}

Filter Filter::default_filter() {
    Filter f;
    f.directives_.push_back({"wrenfold", static_cast<int>(Level::Info)});
    return f;
}

Filter Filter::from_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return default_filter();
    auto parsed = parse(v);
    // One bad directive discards the whole text in favour of the default, without a message.
    return parsed ? std::move(parsed).value() : default_filter();
}

bool Filter::enabled(Level level, std::string_view target) const {
    for (const auto& d : directives_) {
        // The first match decides, even when it refuses. It is a plain prefix test: "app" covers
        // "app::net" and "apple" alike.
        if (starts_with(target, d.target)) return static_cast<int>(level) <= d.max_level;
    }
    return static_cast<int>(level) <= default_level_;
}

// Without colour a line reads: time, level, "sync: app::net: done n=3". Colour codes only wrap the
// parts, each reset at its end, so the text is the same either way.
std::string format_line(const Instant& time, Level level, std::string_view spans,
                        std::string_view target, std::string_view message,
                        const std::vector<std::pair<std::string, std::string>>& fields,
                        bool color) {
    std::string out;
    out.reserve(64 + target.size() + message.size() + spans.size());
    if (color) out += "\x1b[2m";
    out += format_rfc3339_micros(time);
    if (color) out += "\x1b[0m";
    out += ' ';
    if (color) out += level_color(level);
    out += level_text(level);
    if (color) out += "\x1b[0m";
    out += ' ';
    if (!spans.empty()) {
        if (color) out += "\x1b[1m";
        out += spans;
        if (color) out += "\x1b[0m";
        out += ' ';
    }
    if (color) out += "\x1b[2m";
    out += target;
    out += ':';
    if (color) out += "\x1b[0m";
    out += ' ';
    out += message;
    for (const auto& [name, value] : fields) {
        out += ' ';
        out += name;
        out += '=';
        out += value;
    }
    // One event is one line: a line break inside the message would split it for the reader.
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i] == '\n' || out[i] == '\r') out[i] = ' ';
    // Added after the replacement above, which would turn it into a blank.
    out += '\n';
    return out;
}

Result<void, LogError> install(SinkOptions options) {
    std::lock_guard lock(g_install_mu);
    if (g_logger.load())
        return Err{
            LogError{LogError::Kind::AlreadyInstalled, "failed to set global default subscriber"}};
    auto logger = std::make_shared<Logger>(std::move(options));
    // Started before it is published: a logger that fails to start is never seen by emit, and
    // install can be tried again.
    WF_TRY_VOID(logger->start());
    g_logger.store(std::move(logger));
    return {};
}

void shutdown() {
    std::lock_guard lock(g_install_mu);
    // Taken out before it is stopped, so later events find no logger; the local pointer keeps it
    // alive through stop.
    auto logger = g_logger.exchange(nullptr);
    if (logger) logger->stop();
}

void flush() {
    if (auto logger = g_logger.load()) logger->flush();
}

Stats stats() {
    if (auto logger = g_logger.load()) return logger->stats();
    return {};
}

void set_writer_paused(bool paused) {
    if (auto logger = g_logger.load()) logger->set_paused(paused);
}

bool color_wanted_from_env() {
    const char* v = std::getenv("NO_COLOR");
    // A variable that is set but empty does not turn colour off.
    return !(v && *v);
}

bool enabled(Level level, std::string_view target) {
    auto logger = g_logger.load();
    return logger && logger->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message,
          std::initializer_list<Field> fields) {
    auto logger = g_logger.load();
    if (!logger || !logger->enabled(level, target)) return;
    // Asked after the filter, so the gate sees only events that would be written; its false drops
    // the event for console and file alike.
    if (EventGate gate = g_gate.load(); gate && !gate(level, target, message)) return;
    logger->write(level, target, message, fields, current_spans());
}

void set_event_gate(EventGate gate) {
    g_gate.store(gate);
}

// The text is built once, here: name "item" with fields id=7 and n=2 becomes "item{id=7 n=2}", and
// without fields just the name.
Span::Span(std::string_view name, std::initializer_list<Field> fields) {
    std::string s(name);
    if (fields.size() > 0) {
        s += '{';
        bool first = true;
        for (const auto& f : fields) {
            if (!first) s += ' ';
            first = false;
            s += f.name;
            s += '=';
            s += f.value;
        }
        s += '}';
    }
    t_spans.push_back(std::move(s));
}

Span::~Span() {
    // Removes the top entry, whichever span put it there, so spans must end on their own thread
    // and in reverse order, as local variables do.
    t_spans.pop_back();
}

}  // namespace wf::log
