// The setup step and the readiness task, against a recording stand-in for the desktop shell.
#include "app/program/setup.h"

#include "app/background.h"
#include "core/sync/sync_manager.h"

#include <gtest/gtest.h>

#include "storage/database.h"
#include "storage/repo_account.h"
#include "storage/repo_template.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "app/dispatch.h"
#include "app/program/readiness.h"
#include "app/program/settings_file.h"
#include "core/runtime/runtime.h"
#include "support/damaged_database.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/time.h"

namespace wf::app {
namespace {

using namespace std::chrono_literals;
using wf::testing::TempDir;

// The engine a setup starts runs on the command runtime; its threads end before the program's
// statics go (a thread still reading the store at exit would read freed memory).
class StopRuntimeAtEnd : public ::testing::Environment {
  public:
    void TearDown() override { core::runtime::shutdown(); }
};
[[maybe_unused]] const auto* const kStopRuntime =
    ::testing::AddGlobalTestEnvironment(new StopRuntimeAtEnd);

class RecordingEvents : public EventSink {
  public:
    void emit(std::string_view name, std::string payload) override {
        std::lock_guard l(m);
        events.emplace_back(std::string(name), std::move(payload));
    }
    std::vector<std::pair<std::string, std::string>> snapshot() {
        std::lock_guard l(m);
        return events;
    }
    std::mutex m;
    std::vector<std::pair<std::string, std::string>> events;
};

class RecordingAutostart : public Autostart {
  public:
    bool enabled = false;
    int switches = 0;
    Result<bool, ShellError> is_enabled() override {
        steps->push_back("autostart?");
        return enabled;
    }
    Result<void, ShellError> enable() override {
        ++switches;
        enabled = true;
        return {};
    }
    Result<void, ShellError> disable() override {
        ++switches;
        enabled = false;
        return {};
    }
    std::vector<std::string>* steps = nullptr;
};

class FakeShell : public ShellControl {
  public:
    FakeShell() { autostart_.steps = &steps; }
    Result<void, ShellError> build_tray() override {
        steps.push_back("tray");
        if (tray_error) return Err(ShellError{ShellError::Kind::BrokenBuild, *tray_error});
        return {};
    }
    Autostart& autostart() override { return autostart_; }
    Result<void, ShellError> register_global_shortcut() override {
        steps.push_back("shortcut");
        if (shortcut_error) return Err(ShellError{ShellError::Kind::Unavailable, *shortcut_error});
        return {};
    }
    void show_main_window() override {
        std::lock_guard l(m);
        ++shown;
        cv.notify_all();
    }
    void on_frontend_event(std::string_view event, std::function<void()> handler) override {
        steps.push_back("listen " + std::string(event));
        listeners.emplace_back(std::string(event), std::move(handler));
    }
    std::shared_ptr<EventSink> events() override { return events_; }

    void send(std::string_view event) {
        for (auto& [name, h] : listeners)
            if (name == event) h();
    }
    bool wait_shown(int times, std::chrono::milliseconds limit) {
        std::unique_lock l(m);
        return cv.wait_for(l, limit, [&] { return shown >= times; });
    }
    int shown_count() {
        std::lock_guard l(m);
        return shown;
    }

    std::vector<std::string> steps;
    std::optional<std::string> tray_error, shortcut_error;
    RecordingAutostart autostart_;
    std::shared_ptr<RecordingEvents> events_ = std::make_shared<RecordingEvents>();
    std::vector<std::pair<std::string, std::function<void()>>> listeners;
    std::mutex m;
    std::condition_variable cv;
    int shown = 0;
};

class Templates : public TemplateSeeding {
  public:
    std::uint32_t stored = 0;
    int seeds = 0;
    std::uint32_t count_seeded_templates() override { return stored; }
    void seed_quick_reply_templates() override {
        ++seeds;
        stored = 60;
    }
};

TEST(TemplateSeedingRule, SeedsOnceAndSavesOnlyTheFirstTime) {
    struct Case {
        bool flag;
        std::uint32_t stored;
        bool seeds;
        bool save;
    };
    const Case cases[] = {
        {false, 0, true, true},    // first start
        {false, 60, true, true},   // flag lost: seeding skips present ids, flag saved again
        {true, 60, false, false},  // second start: nothing
        {true, 0, true, false},    // the user deleted them all: seed again, save nothing
    };
    for (const Case& c : cases) {
        Templates t;
        t.stored = c.stored;
        EXPECT_EQ(seed_templates_if_needed(c.flag, t), c.save) << c.flag << " " << c.stored;
        EXPECT_EQ(t.seeds, c.seeds ? 1 : 0) << c.flag << " " << c.stored;
    }
}

class Setup : public ::testing::Test {
  protected:
    SetupContext context() { return {tmp.path(), tmp.path() / "wrenfold.db", 50ms}; }
    // An account whose server is nowhere: nothing listens on its port.
    void store_unreachable_account(const char* id) {
        Account a;
        a.id = *Uuid::parse(id);
        a.name = "Nobody";
        a.email = "nobody@example.org";
        a.incoming = ImapConfig{"127.0.0.1", 1, Security::Tls, "nobody", false};
        auto db = storage::open_database(tmp.path() / "wrenfold.db");
        ASSERT_TRUE(db);
        ASSERT_TRUE(storage::insert_account(*db, a));
    }
    TempDir tmp;
    FakeShell shell;
    SetupExtensions ext;
};

TEST_F(Setup, RunsItsStepsInOrder) {
    ShellSettings stored;
    stored.start_on_login = true;
    int saves = 0;
    auto templates = std::make_shared<Templates>();
    ext.read_settings = [&](const std::filesystem::path& dir) {
        EXPECT_EQ(dir, tmp.path());
        shell.steps.push_back("settings");
        return stored;
    };
    ext.open_templates = [&](const std::filesystem::path& db) -> std::unique_ptr<TemplateSeeding> {
        EXPECT_EQ(db, tmp.path() / "wrenfold.db");
        shell.steps.push_back("database");
        struct Borrowed : TemplateSeeding {
            std::shared_ptr<Templates> t;
            std::uint32_t count_seeded_templates() override { return t->count_seeded_templates(); }
            void seed_quick_reply_templates() override { t->seed_quick_reply_templates(); }
        };
        auto b = std::make_unique<Borrowed>();
        b->t = templates;
        return b;
    };
    ext.save_templates_seeded = [&](const std::filesystem::path&) {
        shell.steps.push_back("save");
        ++saves;
    };
    auto task = app_setup(shell, context(), ext);
    ASSERT_TRUE(task);
    const std::vector<std::string> expected = {
        "settings",         "database",          "save", "tray", "autostart?", "shortcut",
        "listen app-ready", "listen app-settled"};
    EXPECT_EQ(shell.steps, expected);
    EXPECT_EQ(templates->seeds, 1);
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(shell.autostart_.enabled);
}

TEST_F(Setup, WithoutADatabaseNothingIsSeededOrSaved) {
    int saves = 0;
    ext.open_templates = [](const std::filesystem::path&) { return nullptr; };
    ext.save_templates_seeded = [&](const std::filesystem::path&) { ++saves; };
    ASSERT_TRUE(app_setup(shell, context(), ext));
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(shell.autostart_.switches, 0);  // start_on_login false, entry absent: aligned
}

TEST_F(Setup, FirstStartSeedsTheRealStoreAndTheSecondLeavesTheFileAlone) {
    namespace fs = std::filesystem;
    SetupExtensions real = default_setup_extensions();
    const fs::path settings = tmp.path() / "settings.json";
    ASSERT_FALSE(fs::exists(settings));
    ASSERT_TRUE(app_setup(shell, context(), real));
    ASSERT_TRUE(fs::exists(settings));
    EXPECT_NE(wf::testing::read_file(settings).find("\"templates_seeded\": true"),
              std::string::npos);
    AppSettings expected;  // every default, and the flag
    expected.templates_seeded = true;
    EXPECT_TRUE(load_settings_json(tmp.path()) == expected);
    auto db = storage::open_database(tmp.path() / "wrenfold.db");
    ASSERT_TRUE(db);
    EXPECT_EQ(storage::count_seeded_templates(*db), 60);

    const auto first_write = fs::last_write_time(settings);
    FakeShell second_shell;
    ASSERT_TRUE(app_setup(second_shell, context(), real));
    EXPECT_EQ(fs::last_write_time(settings), first_write);
    EXPECT_EQ(storage::count_seeded_templates(*db), 60);

    // Every seeded template deleted: the next start seeds again without touching the file.
    ASSERT_TRUE(storage::execute(*db, "DELETE FROM templates", {}));
    FakeShell third_shell;
    ASSERT_TRUE(app_setup(third_shell, context(), real));
    EXPECT_EQ(storage::count_seeded_templates(*db), 60);
    EXPECT_EQ(fs::last_write_time(settings), first_write);
}

TEST_F(Setup, ADatabaseThatCannotBeOpenedLeavesTheSettingsFileAlone) {
    namespace fs = std::filesystem;
    fs::create_directories(tmp.path() / "wrenfold.db" / "in-the-way");  // a folder, not a file
    ASSERT_TRUE(app_setup(shell, context(), default_setup_extensions()));
    EXPECT_FALSE(fs::exists(tmp.path() / "settings.json"));
    const std::vector<std::string> rest = {"tray", "autostart?", "shortcut", "listen app-ready",
                                           "listen app-settled"};
    EXPECT_EQ(shell.steps, rest);
}

// A database SQLite calls damaged, or one emptied after the settings show it held data, is not
// opened at start: it stays byte for byte as it was, nothing is seeded, no background work starts,
// the page is told what was found, and every later opening fails saying the file was left
// untouched. An empty file at a first start is a new database as before.
TEST_F(Setup, ADamagedOrEmptiedDatabaseIsLeftAsItWasAndThePageIsTold) {
    namespace fs = std::filesystem;
    const struct {
        const char* what;
        bool malformed;
        bool seeded_before;
        const char* kind;  // what the page is told; none: opened as usual
        const char* damage;
    } cases[] = {
        {"malformed", true, true, "damaged", "database disk image is malformed"},
        {"emptied", false, true, "emptied", ""},
        {"empty at a first start", false, false, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path database = dir.path() / "wrenfold.db";
        if (c.seeded_before)
            ASSERT_TRUE(update_settings_json(dir.path(),
                                             [](AppSettings& s) { s.templates_seeded = true; }));
        if (c.malformed)
            wf::testing::make_malformed_database(database);
        else
            wf::testing::write_file(database, "");
        const std::string before = wf::testing::read_file(database);
        const std::string settings_before = wf::testing::read_file(dir.path() / "settings.json");

        FakeShell window;
        auto task =
            app_setup(window, SetupContext{dir.path(), database, 50ms}, default_setup_extensions());
        ASSERT_TRUE(task);
        window.send("app-ready");
        ASSERT_TRUE(window.wait_shown(1, 5s));
        ASSERT_TRUE(wf::testing::eventually([&] { return (*task)->finished(); }, 5s));
        const auto problem = (*task)->database_problem_json();
        if (!c.kind) {
            EXPECT_FALSE(problem);
            EXPECT_TRUE((*task)->background_start_delay());
            auto db = storage::open_database(database);
            ASSERT_TRUE(db);
            EXPECT_EQ(storage::count_seeded_templates(*db), 60);
            // The engine this start began ends before its folder goes.
            task->reset();
            continue;
        }
        ASSERT_TRUE(problem);
        EXPECT_EQ(*problem, std::string(R"({"kind":")") + c.kind + R"(","path":")" +
                                database.string() + R"(","damage":")" + c.damage + "\"}");
        EXPECT_FALSE((*task)->background_start_delay());
        EXPECT_TRUE(window.events_->snapshot().empty());
        task->reset();
        EXPECT_TRUE(wf::testing::read_file(database) == before);
        EXPECT_EQ(wf::testing::read_file(dir.path() / "settings.json"), settings_before);
        auto again = storage::open_database(database);
        ASSERT_FALSE(again);
        EXPECT_EQ(
            storage::format_storage_error(again.error())
                .rfind("database error: the database file is left untouched: " + database.string(),
                       0),
            0u)
            << storage::format_storage_error(again.error());
    }
}

TEST_F(Setup, StoredHealthIsEmittedAfterTheFrontEndIsReady) {
    {
        auto db = storage::open_database(tmp.path() / "wrenfold.db");
        ASSERT_TRUE(db);
        AccountHealth degraded{
            *Uuid::parse("11111111-1111-4111-8111-111111111111"),
            {ConnectionState::Degraded{Instant{1700000000, 0}, 3,
                                       FailureKind::of(FailureKind::Kind::Timeout)}},
            Instant{1700000000, 0}};
        ASSERT_TRUE(storage::upsert_account_health(*db, degraded));
    }
    SetupExtensions real = default_setup_extensions();
    auto task = app_setup(shell, context(), real);
    ASSERT_TRUE(task);
    shell.send("app-ready");
    ASSERT_TRUE(shell.wait_shown(1, std::chrono::seconds(10)));
    // The health stored before the start, once; the sync manager's own reports (its cycle at
    // start) may come beside it.
    std::vector<std::pair<std::string, std::string>> events;
    EXPECT_TRUE(wf::testing::eventually(
        [&] {
            events.clear();
            for (auto& e : shell.events_->snapshot())
                if (e.first == "account-health-changed") events.push_back(e);
            return !events.empty();
        },
        20s));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second.rfind(
                  R"({"account_id":"11111111-1111-4111-8111-111111111111","state":)", 0),
              0u)
        << events[0].second;
    EXPECT_NE(events[0].second.find(R"("last_successful_sync":null})"), std::string::npos)
        << events[0].second;
    // The engine starts 50 ms after app-ready and reports to this shell: stop it first.
    EXPECT_TRUE(wf::testing::eventually([] { return get_sync_manager().ok(); }, 5s));
    if (auto manager = get_sync_manager()) {
        (*manager)->stop();
        app_state().set_sync_manager(nullptr);
    }
}

TEST_F(Setup, TheSyncManagerStartsAfterTheDelayAndItsReportsBecomeEvents) {
    EXPECT_EQ(get_sync_manager().error().text(), "Sync not yet initialized");
    store_unreachable_account("22222222-2222-4222-8222-222222222222");
    auto task = app_setup(shell, context(), default_setup_extensions());
    ASSERT_TRUE(task);
    shell.send("app-ready");
    auto has = [&](const std::string& name, const std::string& payload) {
        for (const auto& [n, p] : shell.events_->snapshot())
            if (n == name && p == payload) return true;
        return false;
    };
    EXPECT_TRUE(wf::testing::eventually(
        [&] {
            return has("watcher-status",
                       R"({"22222222-2222-4222-8222-222222222222":"reconnecting"})");
        },
        20s));
    auto manager = get_sync_manager();
    ASSERT_TRUE(manager);
    // The watcher's first failed connect reaches the front end as the account's health.
    const bool health = wf::testing::eventually(
        [&] {
            for (const auto& [n, p] : shell.events_->snapshot())
                if (n == "account-health-changed" &&
                    p.starts_with(
                        R"({"account_id":"22222222-2222-4222-8222-222222222222","state":{"Reconnecting")"))
                    return true;
            return false;
        },
        20s);
    EXPECT_TRUE(health) << [&] {
        std::string all;
        for (const auto& [n, p] : shell.events_->snapshot()) all += n + " " + p + "\n";
        return all;
    }();
    (*manager)->stop();
    app_state().set_sync_manager(nullptr);
}

// The background work keeps its own share of the event sink it was given: a sink whose owner let
// go of it while the work runs on (a window torn down before the runtime ends, as in a test
// harness) still takes the events and is not gone.
TEST_F(Setup, TheBackgroundWorkHoldsTheEventSinkItWasGiven) {
    store_unreachable_account("33333333-3333-4333-8333-333333333333");
    struct Counted : EventSink {
        std::shared_ptr<std::atomic<int>> emitted = std::make_shared<std::atomic<int>>(0);
        std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
        void emit(std::string_view, std::string) override { ++*emitted; }
        ~Counted() override { *gone = true; }
    };
    auto sink = std::make_shared<Counted>();
    const auto emitted = sink->emitted;
    const auto gone = sink->gone;
    start_background_services(tmp.path(), sink);
    sink.reset();  // the owner lets go at once; the forwarders report on
    // The worker's first status, then the watcher's failed connects.
    EXPECT_TRUE(wf::testing::eventually([&] { return *emitted >= 3; }, 20s));
    EXPECT_GE(emitted->load(), 3);
    EXPECT_FALSE(gone->load());
    auto manager = get_sync_manager();
    ASSERT_TRUE(manager);
    (*manager)->stop();
    app_state().set_sync_manager(nullptr);
}

// An idle queue is told once: the list of worker statuses goes to the page when it changes, never
// again on a timer while nothing happens (each resend woke the idle window).
TEST_F(Setup, AnIdleWorkersStatusIsSentOnceNotOnATimer) {
    store_unreachable_account("44444444-4444-4444-8444-444444444444");
    auto events = std::make_shared<RecordingEvents>();
    start_background_services(tmp.path(), events);
    auto bucket_statuses = [&] {
        std::vector<std::string> sent;
        for (const auto& [n, p] : events->snapshot())
            if (n == "bucket-status") sent.push_back(p);
        return sent;
    };
    ASSERT_TRUE(wf::testing::eventually([&] { return !bucket_statuses().empty(); }, 20s));
    EXPECT_NE(bucket_statuses().front().find("44444444-4444-4444-8444-444444444444"),
              std::string::npos);
    // Nothing is to be sent: long enough for the resends of the old pace (every 2 s of real
    // time, on no scale a test could shorten) and the queue's own looks (5 s).
    std::this_thread::sleep_for(6500ms);
    const auto sent = bucket_statuses();
    EXPECT_EQ(sent.size(), 1u);
    for (std::size_t i = 1; i < sent.size(); ++i)
        EXPECT_NE(sent[i], sent[i - 1]) << "the same list sent again";
    auto manager = get_sync_manager();
    ASSERT_TRUE(manager);
    (*manager)->stop();
    app_state().set_sync_manager(nullptr);
}

// The window's first seconds: before the front end is ready (and long before the engine), a
// send with undo already has its queue.
TEST_F(Setup, TheUndoSendQueueIsThereBeforeTheEngine) {
    auto task = app_setup(shell, context(), ext);
    ASSERT_TRUE(task);
    std::promise<CommandAnswer> answered;
    auto answer = answered.get_future();
    invoke_handler("cancel_pending_send", R"({"id":"never-issued"})", *shell.events(),
                   [&answered](CommandAnswer a) { answered.set_value(std::move(a)); });
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    const CommandAnswer a = answer.get();
    EXPECT_TRUE(a.ok) << a.body;
    EXPECT_EQ(a.body, "false");
    EXPECT_EQ(get_sync_manager().error().text(), "Sync not yet initialized");
}

TEST_F(Setup, ATrayFailureEndsTheStart) {
    shell.tray_error = "cannot decode the tray image: broken";
    auto task = app_setup(shell, context(), ext);
    ASSERT_FALSE(task);
    EXPECT_EQ(task.error().text, "cannot decode the tray image: broken");
    EXPECT_EQ(shell.steps.back(), "tray");  // no autostart, shortcut or readiness after it
}

TEST_F(Setup, AShortcutFailureIsAWarningAndTheStartGoesOn) {
    log::shutdown();
    log::SinkOptions sink;
    sink.log_dir = tmp.path() / "logs";
    std::filesystem::create_directories(sink.log_dir);
    ASSERT_TRUE(log::install(sink));
    shell.shortcut_error = "the key combination is held by another program";
    auto task = app_setup(shell, context(), ext);
    log::flush();
    log::shutdown();
    ASSERT_TRUE(task);
    EXPECT_EQ(shell.steps.back(), "listen app-settled");
    const std::string log = wf::testing::read_file(
        tmp.path() / "logs" / ("wrenfold.log." + format_date(utc_date_of(Instant::now()))));
    EXPECT_NE(log.find(" WARN wrenfold_app: Failed to register global shortcut Ctrl+Shift+M: "
                       "the key combination is held by another program\n"),
              std::string::npos)
        << log;
}

TEST_F(Setup, CloseToTrayIsReadAtEachRequest) {
    bool stored = false;
    int reads = 0;
    ext.read_settings = [&](const std::filesystem::path&) {
        ++reads;
        ShellSettings s;
        s.close_to_tray = stored;
        return s;
    };
    EXPECT_FALSE(close_hides_to_tray(tmp.path(), ext));
    stored = true;
    EXPECT_TRUE(close_hides_to_tray(tmp.path(), ext));
    EXPECT_EQ(reads, 2);
    EXPECT_FALSE(close_hides_to_tray(tmp.path(), SetupExtensions{}));
}

TEST_F(Setup, TheWindowIsShownOnTheFirstAppReadyOnly) {
    std::atomic<int> started{0};
    ext.start_background_services = [&](const std::filesystem::path&, std::shared_ptr<EventSink>) {
        ++started;
    };
    ext.stored_account_health = [](const std::filesystem::path&) {
        return std::vector<std::string>{"{\"account_id\":\"a\"}", "{\"account_id\":\"b\"}"};
    };
    auto task = app_setup(shell, context(), ext);
    ASSERT_TRUE(task);
    // Nothing is to happen: a real span in which a window shown too soon would show.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(shell.shown_count(), 0);  // hidden until the front end is ready
    EXPECT_TRUE(shell.events_->snapshot().empty());

    const auto ready_at = std::chrono::steady_clock::now();
    shell.send("app-ready");
    shell.send("app-ready");
    ASSERT_TRUE(shell.wait_shown(1, 5s));
    ASSERT_TRUE(wf::testing::eventually([&] { return (*task)->finished(); }, 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - ready_at, 50ms);  // the start delay
    shell.send("app-ready");
    // Nothing is to happen: a real span in which a second showing would show.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(shell.shown_count(), 1);
    EXPECT_EQ(started.load(), 1);
    const auto events = shell.events_->snapshot();
    ASSERT_EQ(events.size(), 2u);  // the stored rows, in their order
    EXPECT_EQ(events[0].first, "account-health-changed");
    EXPECT_EQ(events[0].second, "{\"account_id\":\"a\"}");
    EXPECT_EQ(events[1].second, "{\"account_id\":\"b\"}");
}

TEST(Readiness, StoppingBeforeTheDelayEndsRunsNothingMore) {
    std::atomic<int> shown{0}, started{0};
    ReadinessSteps steps;
    steps.show_main_window = [&] { ++shown; };
    steps.events = std::make_shared<RecordingEvents>();
    steps.latest_start = 10s;
    steps.start_background_services = [&](const std::filesystem::path&,
                                          std::shared_ptr<EventSink>) { ++started; };
    const auto begin = std::chrono::steady_clock::now();
    {
        ReadinessTask task(steps);
        task.on_app_ready();
        EXPECT_TRUE(wf::testing::eventually([&] { return shown > 0; }, 5s));
    }  // destroyed in the middle of the delay
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    EXPECT_EQ(shown.load(), 1);
    EXPECT_EQ(started.load(), 0);
    {
        ReadinessTask never(steps);  // the front end never says it is ready
    }
    EXPECT_EQ(shown.load(), 1);
}

// When the background work starts: once the page has settled after "app-ready", never before
// "app-ready" (the window is not even shown), at the latest start when the page never settles,
// and only then where the page's word is not taken. While it is on its way, the folder commands
// wait for the engine (app_state's "coming").
TEST(Readiness, TheEngineStartsOnceThePageHasSettledAndAtTheLatestStartOtherwise) {
    struct Case {
        const char* what;
        bool settle_first;  // "app-settled" before "app-ready"
        bool settle_after;  // "app-settled" 100 ms after "app-ready"
        bool start_on_settled;
        std::chrono::milliseconds at_least, at_most;  // from "app-ready" to the start
    };
    const Case cases[] = {
        {"settled after ready", false, true, true, 100ms, 1500ms},
        {"settled before ready: at ready", true, false, true, 0ms, 1000ms},
        {"never settled: at the latest start", false, false, true, 2500ms, 6000ms},
        {"the page's word not taken", false, true, false, 2500ms, 6000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mutex m;
        std::condition_variable cv;
        std::optional<std::chrono::steady_clock::time_point> started;
        ReadinessSteps steps;
        steps.events = std::make_shared<RecordingEvents>();
        steps.latest_start = 2500ms;
        steps.start_on_settled = c.start_on_settled;
        steps.start_background_services = [&](const std::filesystem::path&,
                                              std::shared_ptr<EventSink>) {
            std::lock_guard l(m);
            started = std::chrono::steady_clock::now();
            cv.notify_all();
        };
        ReadinessTask task(steps);
        EXPECT_TRUE(task.background_start_delay());
        EXPECT_EQ(task.background_start_delay()->count(), c.start_on_settled ? 0 : 2500);
        if (c.settle_first) task.on_app_settled();
        // Nothing is to happen before app-ready: a real span in which a start would show.
        std::this_thread::sleep_for(200ms);
        {
            std::lock_guard l(m);
            EXPECT_FALSE(started) << "started before app-ready";
        }
        const auto ready = std::chrono::steady_clock::now();
        task.on_app_ready();
        if (c.settle_after) {
            // The page settles a real moment after it is ready: the start waits for the word.
            std::this_thread::sleep_for(100ms);
            task.on_app_settled();
            task.on_app_settled();  // said again: nothing more
        }
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return started.has_value(); }));
        EXPECT_GE(*started - ready, c.at_least);
        EXPECT_LE(*started - ready, c.at_most);
    }
}

TEST(Readiness, FolderCommandsMayWaitForTheEngineOnlyWhileItIsOnItsWay) {
    auto waits = [] {
        const auto begun = std::chrono::steady_clock::now();
        const bool none = app_state().await_sync_manager({}, 3s) == nullptr;
        return std::pair{none, std::chrono::steady_clock::now() - begun};
    };
    ReadinessSteps steps;
    steps.events = std::make_shared<RecordingEvents>();
    steps.latest_start = 10s;
    steps.start_background_services = [](const std::filesystem::path&, std::shared_ptr<EventSink>) {
    };
    {
        ReadinessTask task(steps);
        std::thread stopper([&] {
            // Real time, on which the commands' wait runs: the stop ends a wait under way.
            std::this_thread::sleep_for(300ms);
            task.stop();  // the program ends before the engine started
        });
        const auto [none, waited] = waits();
        stopper.join();
        EXPECT_TRUE(none);
        EXPECT_GE(waited, 250ms);
        EXPECT_LT(waited, 2500ms);
    }
    {
        ReadinessTask task(steps);
        task.on_app_ready();
        task.on_app_settled();  // started (nothing registered by this stand-in)
        ASSERT_TRUE(wf::testing::eventually([&] { return task.finished(); }, 5s));
        const auto [none, waited] = waits();
        EXPECT_TRUE(none);
        EXPECT_LT(waited, 1s);
    }
    steps.start_background_services = nullptr;  // a run that starts no engine
    ReadinessTask without(steps);
    const auto [none, waited] = waits();
    EXPECT_TRUE(none);
    EXPECT_LT(waited, 1s);
}

}  // namespace
}  // namespace wf::app
