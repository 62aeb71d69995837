// The desktop program at rest and its memory, beside Geary in the same run: each program is
// started as a user starts it (its own binary, its own processes, an account on the same private
// Dovecot holding the same generated mailbox) on the same private display, and measured in turn:
//   first sync    from the start until the mailbox is stored and the program has gone quiet;
//   shown         the window shown and nothing happening for --idle seconds;
//   hidden        the window closed to the tray (the program keeps running) for as long;
//   opened        the window shown again and 50 messages opened one after another by key.
// For the two idle phases: the wake-ups (voluntary context switches of every thread of every
// process of the program: the window's, the web process's, the network process's, counted from
// /proc/PID/task/TID/status) and the CPU seconds (user and system time of the processes), each
// per second and beside Geary's and the goal (2 wake-ups a second, 0.2% of one core). For every
// phase: the peak memory of all the program's processes, as their private memory summed (USS:
// pages no other process maps, the program's own whatever else runs on the machine), with their
// PSS (each shared page split among the processes that map it) and RSS summed at that moment and
// each process's part at the end (anonymous, file-backed, shared); and how much of its stored
// files (database, index, caches) the kernel's page cache holds after the messages were opened.
//
//   tests/e2e/e2e_session.sh build/bin/idle_window_bench [--idle SECONDS] [--messages N]
//       [--opens N] [--no-peer] [--program PATH/TO/wrenfold] [--shots DIR] [--smoke]
//
// Defaults: 120 s per idle phase, 3,000 messages, 50 opened. --program measures another build of
// the program (an older one, in turn with this one). --smoke: 100 messages, 5 s per phase, three
// opened, Geary only where it is installed. Needs root (the private Dovecot), a display and D-Bus
// with a keyring (e2e_session.sh gives private ones). Geary is Debian's `geary` package
// (apt-get install -y geary); its account is written into its own account file with the
// password in the keyring, and it trusts the test CA through a private mount namespace in which
// the system's CA bundle carries the test CA too (verification stays on).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/dovecot.h"
#include "support/process.h"
#include "support/smoke.h"
#include "support/temp_dir.h"
#include "support/xtest_keys.h"

namespace fs = std::filesystem;
namespace testing = wf::testing;
using namespace std::chrono;

namespace {

constexpr const char* kName = "idle_window_bench";
constexpr double kGoalWakeupsPerSecond = 2.0;
constexpr double kGoalCorePercent = 0.2;
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "alice-password";

struct Options {
    bool smoke = false;
    int idle_seconds = 120;
    int messages = 3000;
    int opens = 50;
    bool peer = true;
    std::string program = WF_WRENFOLD_PROGRAM;
    std::string shots;  // a folder for pictures of the screen at each phase's start
};
Options g_options;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string format(const char* pattern, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ----- the program's processes, as /proc shows them

// The process and every process below it (the web and network processes, and any sandbox
// launcher between them).
std::vector<pid_t> process_tree(pid_t root) {
    std::map<pid_t, pid_t> parent;
    if (DIR* proc = ::opendir("/proc")) {
        while (dirent* e = ::readdir(proc)) {
            const pid_t pid = std::atoi(e->d_name);
            if (pid <= 0) continue;
            const std::string stat = read_text(fs::path("/proc") / e->d_name / "stat");
            const auto close = stat.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(stat.substr(close + 2));
            std::string state;
            pid_t ppid = 0;
            rest >> state >> ppid;
            parent[pid] = ppid;
        }
        ::closedir(proc);
    }
    std::vector<pid_t> tree = {root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, ppid] : parent)
            if (ppid == tree[i]) tree.push_back(pid);
    return tree;
}

std::string comm_of(const fs::path& dir) {
    std::string c = read_text(dir / "comm");
    while (!c.empty() && c.back() == '\n') c.pop_back();
    return c;
}

// The value of a "Name:   123 kB" or "Name:  123" line.
long field_of(const std::string& text, const std::string& name) {
    const std::string key = "\n" + name + ":";
    const auto at = ("\n" + text).find(key);
    if (at == std::string::npos) return 0;
    return std::atol(text.c_str() + at + name.size() + 1);
}

struct ThreadCount {
    std::string name;  // process/thread
    long voluntary = 0;
    long involuntary = 0;
};

struct Counters {
    double cpu_seconds = 0;                 // user + system of the processes, threads gone too
    std::map<std::string, ThreadCount> by_thread;  // by pid/tid
    long voluntary() const {
        long n = 0;
        for (const auto& [id, t] : by_thread) n += t.voluntary;
        return n;
    }
};

Counters read_counters(pid_t root) {
    Counters c;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const pid_t pid : process_tree(root)) {
        const fs::path dir = fs::path("/proc") / std::to_string(pid);
        const std::string stat = read_text(dir / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string skip;
        for (int i = 0; i < 11; ++i) rest >> skip;  // state .. cmajflt
        double utime = 0, stime = 0;
        rest >> utime >> stime;
        c.cpu_seconds += (utime + stime) / tick;
        const std::string process = comm_of(dir);
        std::error_code ec;
        for (const auto& task : fs::directory_iterator(dir / "task", ec)) {
            const std::string status = read_text(task.path() / "status");
            ThreadCount t;
            t.name = process + "/" + comm_of(task.path());
            t.voluntary = field_of(status, "voluntary_ctxt_switches");
            t.involuntary = field_of(status, "nonvoluntary_ctxt_switches");
            c.by_thread[std::to_string(pid) + "/" + task.path().filename().string()] = t;
        }
    }
    return c;
}

struct ProcessMemory {
    std::string name;
    long pss_kb = 0, anon_kb = 0, file_kb = 0, shmem_kb = 0, rss_kb = 0, uss_kb = 0;
};

struct Memory {
    long pss_kb = 0, rss_kb = 0, uss_kb = 0;
    std::vector<ProcessMemory> processes;
};

Memory read_memory(pid_t root) {
    Memory m;
    for (const pid_t pid : process_tree(root)) {
        const fs::path dir = fs::path("/proc") / std::to_string(pid);
        const std::string rollup = read_text(dir / "smaps_rollup");
        if (rollup.empty()) continue;
        ProcessMemory p;
        p.name = comm_of(dir);
        p.pss_kb = field_of(rollup, "Pss");
        p.anon_kb = field_of(rollup, "Pss_Anon");
        p.file_kb = field_of(rollup, "Pss_File");
        p.shmem_kb = field_of(rollup, "Pss_Shmem");
        p.rss_kb = field_of(rollup, "Rss");
        p.uss_kb = field_of(rollup, "Private_Clean") + field_of(rollup, "Private_Dirty");
        m.pss_kb += p.pss_kb;
        m.rss_kb += p.rss_kb;
        m.uss_kb += p.uss_kb;
        m.processes.push_back(p);
    }
    return m;
}

// The highest of the samples taken during a phase, and the sample it was. Taken by the private
// memory (USS: pages no other process maps), which is the program's own whatever else runs: the
// PSS of the shared libraries falls as other programs on the machine map them too.
struct Peak {
    Memory at;
    void take(const Memory& m) {
        if (m.uss_kb > at.uss_kb) at = m;
    }
};

// The program's stored files (its database, index and caches) and how much of them the kernel's
// page cache holds now: memory the program's reads cost the machine, outside its processes'.
struct StoreCache {
    long on_disk_kb = 0, cached_kb = 0;
};

StoreCache store_cache(const fs::path& folder) {
    StoreCache c;
    std::error_code ec;
    const long page = ::sysconf(_SC_PAGESIZE);
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st{};
        if (::fstat(fd, &st) == 0 && st.st_size > 0) {
            c.on_disk_kb += st.st_size / 1024;
            void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ,
                               MAP_SHARED, fd, 0);
            if (map != MAP_FAILED) {
                std::vector<unsigned char> resident(
                    static_cast<std::size_t>((st.st_size + page - 1) / page));
                if (::mincore(map, static_cast<std::size_t>(st.st_size), resident.data()) == 0)
                    for (const unsigned char r : resident)
                        if (r & 1) c.cached_kb += page / 1024;
                ::munmap(map, static_cast<std::size_t>(st.st_size));
            }
        }
        ::close(fd);
    }
    return c;
}

// ----- the display

// Other programs' windows come and go while the tree is walked (WebKit's and GTK's own): a
// request about one that has just gone answers BadWindow, which Xlib's default handler makes
// the end of this program. Such a window simply is not one of ours.
int pass_over_gone_windows(Display*, XErrorEvent* e) {
    if (e->error_code != BadWindow && e->error_code != BadDrawable && e->error_code != BadMatch)
        std::fprintf(stderr, "X error %d (request %d)\n", e->error_code, e->request_code);
    return 0;
}

class Desktop {
  public:
    Desktop() : display_(XOpenDisplay(nullptr)) { XSetErrorHandler(pass_over_gone_windows); }
    ~Desktop() {
        if (display_) XCloseDisplay(display_);
    }
    bool open() const { return display_ != nullptr; }

    // The largest shown top-level window of the process (by the _NET_WM_PID GTK sets), or 0;
    // `other_than` is passed over (a dialog beside the main window).
    Window shown_window_of(pid_t pid, Window other_than = 0) {
        Window root_return = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        Window found = 0;
        long largest = 0;
        const Atom wm_pid = XInternAtom(display_, "_NET_WM_PID", False);
        if (!XQueryTree(display_, DefaultRootWindow(display_), &root_return, &parent, &children,
                        &count))
            return 0;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (children[i] == other_than ||
                !XGetWindowAttributes(display_, children[i], &attributes) ||
                attributes.map_state != IsViewable || attributes.width < 200 ||
                static_cast<long>(attributes.width) * attributes.height <= largest)
                continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display_, children[i], wm_pid, 0, 1, False, XA_CARDINAL, &type,
                                   &format, &items, &after, &data) == Success &&
                data && items == 1 && static_cast<pid_t>(*reinterpret_cast<long*>(data)) == pid) {
                found = children[i];
                largest = static_cast<long>(attributes.width) * attributes.height;
            }
            if (data) XFree(data);
        }
        if (children) XFree(children);
        return found;
    }

    // What a window manager sends when the user clicks the window's close button.
    void close(Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, w, False, NoEventMask, &e);
        XSync(display_, False);
    }

    void focus(Window w) {
        XRaiseWindow(display_, w);
        XSetInputFocus(display_, w, RevertToParent, CurrentTime);
        XSync(display_, False);
    }

    void press(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(display_, sym);
        XTestFakeKeyEvent(display_, code, True, 0);
        XTestFakeKeyEvent(display_, code, False, 0);
        XSync(display_, False);
    }

    // Printable ASCII through XTest (a keysym of Latin-1 is its character's code).
    void type(const std::string& text) {
        for (const char c : text)
            if (!testing::press_keysym_shifted_as_needed(
                    display_, static_cast<KeySym>(static_cast<unsigned char>(c))))
                say(format("no key for %c", c));
        XSync(display_, False);
    }

    // A left click at a point of the window (its own coordinates).
    void click(Window w, int x, int y) {
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates(display_, w, DefaultRootWindow(display_), x, y, &rx, &ry, &child);
        XTestFakeMotionEvent(display_, -1, rx, ry, 0);
        XTestFakeButtonEvent(display_, 1, True, 0);
        XTestFakeButtonEvent(display_, 1, False, 0);
        XSync(display_, False);
    }

    std::pair<int, int> size(Window w) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(display_, w, &a)) return {0, 0};
        return {a.width, a.height};
    }

  private:
    Display* display_;
};

// A picture of the whole screen (imagemagick's import), when --shots names a folder.
void picture(const std::string& program, const char* phase) {
    if (g_options.shots.empty()) return;
    fs::create_directories(g_options.shots);
    testing::run_process({"import", "-window", "root",
                          (fs::path(g_options.shots) / (program + "-" + phase + ".png")).string()});
}

// ----- one program under measurement

struct Program {
    std::string name;
    std::vector<std::string> argv;
    std::map<std::string, std::string> env;
    fs::path log;
    fs::path store;  // the folder of its stored mail, index and caches
    // Whether the mailbox is stored (looked at while the first sync runs).
    std::function<bool()> synced;
    // Once its window shows: what a user answers first (a password asked for).
    std::function<void(Desktop&, pid_t, Window)> after_shown;
    // Before the first message is opened: where the list takes the keys.
    std::function<void(Desktop&, Window)> to_list;
    KeySym next_key = XK_j;
};

struct Figures {
    bool ran = false;
    double sync_seconds = 0;
    Peak first_sync, idle, opened;
    Memory after_opened;
    StoreCache store;
    struct IdlePhase {
        double seconds = 0, wakeups = 0, involuntary = 0, cpu_seconds = 0;
        std::vector<ThreadCount> top;  // the threads that woke most
    } shown, hidden;
};

pid_t launch(const Program& p) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::setpgid(0, 0);
    const int out = ::open(p.log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
    }
    for (const auto& [k, v] : p.env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : p.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
}

// Sleeps `d`, sampling the memory once a second (a look at /proc wakes nothing of the program).
void sampled_sleep(pid_t pid, duration<double> d, Peak& peak) {
    const auto end = steady_clock::now() + duration_cast<steady_clock::duration>(d);
    while (steady_clock::now() < end) {
        peak.take(read_memory(pid));
        std::this_thread::sleep_for(std::min<steady_clock::duration>(1s, end - steady_clock::now()));
    }
}

// Waits until the program has used less than `share` of a core over `window`, at most `limit`.
bool wait_quiet(pid_t pid, seconds window, double share, seconds limit, Peak& peak) {
    const auto end = steady_clock::now() + limit;
    double before = read_counters(pid).cpu_seconds;
    while (steady_clock::now() < end) {
        sampled_sleep(pid, window, peak);
        const double now = read_counters(pid).cpu_seconds;
        if ((now - before) / static_cast<double>(window.count()) < share) return true;
        before = now;
    }
    return false;
}

Figures::IdlePhase measure_idle(pid_t pid, int seconds_idle, Peak& peak) {
    const Counters before = read_counters(pid);
    const auto start = steady_clock::now();
    sampled_sleep(pid, seconds(seconds_idle), peak);
    const Counters after = read_counters(pid);
    Figures::IdlePhase phase;
    phase.seconds = duration<double>(steady_clock::now() - start).count();
    phase.cpu_seconds = after.cpu_seconds - before.cpu_seconds;
    for (auto [id, t] : after.by_thread) {
        if (const auto was = before.by_thread.find(id); was != before.by_thread.end()) {
            t.voluntary -= was->second.voluntary;
            t.involuntary -= was->second.involuntary;
        }
        phase.wakeups += static_cast<double>(t.voluntary);
        phase.involuntary += static_cast<double>(t.involuntary);
        if (t.voluntary > 0) phase.top.push_back(t);
    }
    std::sort(phase.top.begin(), phase.top.end(),
              [](const ThreadCount& a, const ThreadCount& b) { return a.voluntary > b.voluntary; });
    if (phase.top.size() > 8) phase.top.resize(8);
    return phase;
}

bool wait_until(const std::function<bool()>& done, duration<double> limit) {
    const auto end = steady_clock::now() + duration_cast<steady_clock::duration>(limit);
    while (steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

void end_program(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    const bool ended = wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 15s);
    ::kill(-pid, SIGKILL);  // whatever of its process group is left
    if (!ended) ::waitpid(pid, &status, 0);
}

Figures measure(const Program& p, Desktop& screen) {
    Figures f;
    say(format("%s: starting", p.name.c_str()));
    const pid_t pid = launch(p);
    const auto started = steady_clock::now();
    Window window = 0;
    if (!wait_until([&] { return (window = screen.shown_window_of(pid)) != 0; }, 90s)) {
        say(format("%s: no window shown within 90 s (its output: %s)", p.name.c_str(),
                   p.log.c_str()));
        end_program(pid);
        return f;
    }
    if (p.after_shown) p.after_shown(screen, pid, window);
    // The first sync: until the mailbox is stored and the program has gone quiet.
    const seconds sync_limit = g_options.smoke ? 150s : 400s;
    const bool stored = wait_until(
        [&] {
            f.first_sync.take(read_memory(pid));
            return p.synced();
        },
        sync_limit);
    if (!stored) say(format("%s: the mailbox was not stored within %lld s", p.name.c_str(),
                            static_cast<long long>(sync_limit.count())));
    const bool quiet = wait_quiet(pid, 5s, 0.02, g_options.smoke ? 60s : 180s, f.first_sync);
    f.sync_seconds = duration<double>(steady_clock::now() - started).count();
    say(format("%s: first sync over after %.1f s%s", p.name.c_str(), f.sync_seconds,
               quiet ? "" : " (still busy at the limit)"));

    picture(p.name, "shown");
    f.shown = measure_idle(pid, g_options.idle_seconds, f.idle);
    screen.close(window);
    if (!wait_until([&] { return screen.shown_window_of(pid) == 0; }, 10s))
        say(format("%s: the window did not close", p.name.c_str()));
    // What closing does (saving the window's place, the page learning it is hidden) settles.
    sampled_sleep(pid, 3s, f.idle);
    picture(p.name, "hidden");
    f.hidden = measure_idle(pid, g_options.idle_seconds, f.idle);
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        say(format("%s: the program ended when its window closed", p.name.c_str()));
        return f;
    }

    // Shown again as a user does it: the program started again hands over to the running one.
    Program again = p;
    const pid_t second = launch(again);
    int second_status = 0;
    wait_until([&] { return ::waitpid(second, &second_status, WNOHANG) == second; }, 30s);
    if (!wait_until([&] { return (window = screen.shown_window_of(pid)) != 0; }, 30s)) {
        say(format("%s: the window did not show again", p.name.c_str()));
        end_program(pid);
        return f;
    }
    sampled_sleep(pid, 2s, f.opened);
    screen.focus(window);
    std::this_thread::sleep_for(300ms);
    if (p.to_list) p.to_list(screen, window);
    for (int i = 0; i < g_options.opens; ++i) {
        screen.press(p.next_key);
        sampled_sleep(pid, 800ms, f.opened);
    }
    sampled_sleep(pid, 5s, f.opened);
    picture(p.name, "opened");
    f.after_opened = read_memory(pid);
    f.opened.take(f.after_opened);
    f.store = store_cache(p.store);
    end_program(pid);
    f.ran = true;
    return f;
}

// ----- the two programs' set-up

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Private XDG folders under `home` for one program.
std::map<std::string, std::string> private_dirs(const fs::path& home) {
    std::map<std::string, std::string> env;
    for (const auto& [key, sub] : std::map<std::string, std::string>{
             {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"},
             {"XDG_CACHE_HOME", "cache"}, {"XDG_STATE_HOME", "state"}}) {
        fs::create_directories(home / sub);
        env[key] = (home / sub).string();
    }
    return env;
}

// Runs a helper with the program's environment added (doveadm, the command-line program,
// secret-tool): true when it exits 0, its output said otherwise.
bool run_with(const std::map<std::string, std::string>& env, std::vector<std::string> argv,
              const std::string& input = {}) {
    std::vector<std::string> full = {"env"};
    for (const auto& [k, v] : env) full.push_back(k + "=" + v);
    full.insert(full.end(), argv.begin(), argv.end());
    const auto r = testing::run_process(full, input);
    if (r.status != 0) say(format("%s failed (%d): %s%s", argv[0].c_str(), r.status, r.out.c_str(),
                                  r.err.c_str()));
    return r.status == 0;
}

std::optional<Program> wrenfold(const testing::Dovecot& dovecot, const fs::path& home) {
    Program p;
    p.name = "wrenfold";
    p.argv = {g_options.program};
    p.env = private_dirs(home);
    p.env["SSL_CERT_FILE"] = dovecot.ca_file().string();
    p.log = home / "wrenfold.out";
    p.store = home / "data" / "wrenfold";
    const std::string account =
        std::string(R"({"account":{"id":"2f1c6a4e-8d3b-4c5a-9e7f-1a2b3c4d5e6f","name":"Alice Example","email":"alice@example.org",)") +
        R"("incoming":{"Imap":{"port":)" + std::to_string(dovecot.imaps_port()) +
        R"(,"host":"127.0.0.1","security":"Tls","username":"alice","accept_invalid_certs":false}},)" +
        R"("outgoing":{"port":1,"host":"127.0.0.1","security":"Tls","username":"alice",)" +
        R"("accept_invalid_certs":false},"signature":null,"is_default":true,)" +
        R"("auth_method":"Password","calendar_config":null,"calendar_enabled":false},)" +
        R"("password":")" + kPassword + "\"}";
    const std::string cli = (fs::path(g_options.program).parent_path() / "wrenfold-cli").string();
    if (!run_with(p.env, {cli, "invoke", "add_account", "-"}, account)) return std::nullopt;
    // Closing the window keeps the program in the tray (the user's setting), as the hidden phase
    // needs: the settings as stored, with that one changed.
    const auto settings = testing::run_process({"env", "XDG_DATA_HOME=" + p.env["XDG_DATA_HOME"],
                                                cli, "invoke", "load_settings"});
    const auto at = settings.out.find("\"close_to_tray\":false");
    if (settings.status != 0 || at == std::string::npos) {
        say("wrenfold: its settings could not be read: " + settings.err);
        return std::nullopt;
    }
    std::string changed = settings.out;
    changed.replace(at, std::strlen("\"close_to_tray\":false"), "\"close_to_tray\":true");
    if (!run_with(p.env, {cli, "invoke", "save_settings", "-"}, "{\"settings\":" + changed + "}"))
        return std::nullopt;
    const fs::path out = p.log;
    // The first sync's end is in its log (on standard output as in the daily file).
    p.synced = [out] { return read_text(out).find("Sync complete for") != std::string::npos; };
    // The inbox opens by itself with the list's cursor on its first row: Enter opens that
    // message, and each j the next one.
    p.to_list = [](Desktop& screen, Window) {
        screen.press(XK_Return);
        std::this_thread::sleep_for(800ms);
    };
    p.next_key = XK_j;
    return p;
}

// Geary's own files: its account (the same Dovecot, IMAP over TLS, every message kept offline
// rather than its default of the last two weeks, so that it holds the same mailbox), its settings
// (keep running when the window closes, as the hidden phase needs; no welcome dialog) in a keyfile,
// and its password in the keyring.
std::optional<Program> geary(const testing::Dovecot& dovecot, const fs::path& home) {
    Program p;
    p.name = "geary";
    p.env = private_dirs(home);
    p.env["GSETTINGS_BACKEND"] = "keyfile";
    p.log = home / "geary.out";
    p.store = home / "data" / "geary";
    write_file(home / "config" / "geary" / "account_01" / "geary.ini",
               "[Metadata]\nversion=1\nstatus=enabled\n\n"
               "[Account]\nordinal=1\nlabel=\nprefetch_days=-1\nsave_drafts=true\n"
               "save_sent=true\nuse_signature=false\nsignature=\n"
               "sender_mailboxes=Alice Example <alice@example.org>;\nservice_provider=other\n\n"
               "[Incoming]\nlogin=alice\nremember_password=true\nhost=localhost\nport=" +
                   std::to_string(dovecot.imaps_port()) +
                   "\ntransport_security=transport\ncredentials=custom\n\n"
                   "[Outgoing]\nlogin=alice\nremember_password=true\nhost=localhost\nport=1\n"
                   "transport_security=transport\ncredentials=use-incoming\n");
    write_file(home / "config" / "glib-2.0" / "settings" / "keyfile",
               "[org/gnome/Geary]\nrun-in-background=true\nstartup-notifications=false\n"
               "ask-open-attachment=false\n");
    // Its password is given as a user gives it the first time: typed into the dialog it asks
    // with, "Remember password" left checked, so that Geary keeps it in the keyring itself.
    p.after_shown = [](Desktop& screen, pid_t pid, Window main) {
        Window dialog = 0;
        if (!wait_until([&] { return (dialog = screen.shown_window_of(pid, main)) != 0; }, 30s)) {
            say("geary: it asked for no password");
            return;
        }
        std::this_thread::sleep_for(500ms);
        screen.focus(dialog);
        std::this_thread::sleep_for(200ms);
        screen.type(kPassword);
        screen.press(XK_Return);
    };
    // The system's CA bundle with the test CA added, seen only by Geary (a mount namespace of its
    // own), since its TLS library reads the system's bundle alone.
    const fs::path bundle = home / "ca-bundle.crt";
    write_file(bundle, read_text("/etc/ssl/certs/ca-certificates.crt") + "\n" +
                           read_text(dovecot.ca_file()));
    p.argv = {"unshare", "--mount", "--propagation", "private", "sh", "-c",
              "mount --bind \"$0\" /etc/ssl/certs/ca-certificates.crt && exec geary",
              bundle.string()};
    // Its conversations are stored once the folder's rows stop growing: Geary keeps them in its
    // own database; its files' size settling is looked at instead of its schema.
    const fs::path db = home / "data" / "geary" / "account_01" / "geary.db";
    struct Growth {
        std::uintmax_t first = 0, last = 0;
        steady_clock::time_point changed;
    };
    auto growth = std::make_shared<Growth>();
    p.synced = [db, growth] {
        std::error_code ec;
        std::uintmax_t size = fs::file_size(db, ec);
        if (ec) return false;
        if (const auto wal = fs::file_size(db.string() + "-wal", ec); !ec) size += wal;
        if (growth->first == 0) growth->first = size;
        if (size != growth->last) *growth = {growth->first, size, steady_clock::now()};
        // Grown well past the empty database it makes at its start, then still for 10 s.
        return size > 2 * growth->first && steady_clock::now() - growth->changed > 10s;
    };
    // The conversation list takes the arrow keys once clicked: its first row, in the middle
    // column of the window.
    p.to_list = [](Desktop& screen, Window w) {
        const auto [width, height] = screen.size(w);
        screen.click(w, width * 45 / 100, 130);
        std::this_thread::sleep_for(500ms);
    };
    p.next_key = XK_Down;
    return p;
}

std::string mb(long kb) { return format("%.0f MB", static_cast<double>(kb) / 1024.0); }

double ratio(double a, double b) { return b > 0 ? a / b : -1; }

std::string ratio_text(double a, double b) {
    const double r = ratio(a, b);
    return r < 0 ? "no peer figure" : format("%.2f×", r);
}

void print_idle(const std::string& program, const char* phase, const Figures::IdlePhase& i) {
    const double per_second = i.wakeups / i.seconds;
    const double core = 100.0 * i.cpu_seconds / i.seconds;
    say(format("result %s %s: %.0f wake-ups in %.0f s (%.2f a second; goal %.0f: %.2f of it), "
               "%.3f CPU-s (%.3f%% of a core; goal %.1f%%: %.2f of it); involuntary switches %.0f",
               program.c_str(), phase, i.wakeups, i.seconds, per_second, kGoalWakeupsPerSecond,
               per_second / kGoalWakeupsPerSecond, i.cpu_seconds, core, kGoalCorePercent,
               core / kGoalCorePercent, i.involuntary));
    for (const ThreadCount& t : i.top)
        say(format("  %s %s thread %-40s %6ld wake-ups (%.2f a second)", program.c_str(), phase,
                   t.name.c_str(), t.voluntary, static_cast<double>(t.voluntary) / i.seconds));
}

void print_memory(const std::string& program, const char* phase, const Memory& m) {
    say(format("result %s peak memory %s: USS %s summed, PSS %s summed, RSS %s summed",
               program.c_str(), phase, mb(m.uss_kb).c_str(), mb(m.pss_kb).c_str(),
               mb(m.rss_kb).c_str()));
}

void print_processes(const std::string& program, const Memory& m) {
    for (const ProcessMemory& p : m.processes)
        if (p.pss_kb > 1024)
            say(format("  %s process %-16s USS %s, PSS %s (anonymous %s, file %s, shared %s), RSS %s",
                       program.c_str(), p.name.c_str(), mb(p.uss_kb).c_str(), mb(p.pss_kb).c_str(),
                       mb(p.anon_kb).c_str(), mb(p.file_kb).c_str(), mb(p.shmem_kb).c_str(),
                       mb(p.rss_kb).c_str()));
}

}  // namespace

int main(int argc, char** argv) {
    g_options.smoke = wf::bench::smoke_requested(argc, argv);
    if (g_options.smoke) {
        g_options.idle_seconds = 5;
        g_options.messages = 100;
        g_options.opens = 3;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool value = i + 1 < argc;
        if (a == "--idle" && value) g_options.idle_seconds = std::atoi(argv[++i]);
        else if (a == "--messages" && value) g_options.messages = std::atoi(argv[++i]);
        else if (a == "--opens" && value) g_options.opens = std::atoi(argv[++i]);
        else if (a == "--program" && value) g_options.program = argv[++i];
        else if (a == "--shots" && value) g_options.shots = argv[++i];
        else if (a == "--no-peer") g_options.peer = false;
    }
    say(format("%s: %d messages, %d s idle shown and %d s hidden, %d opened%s", kName,
               g_options.messages, g_options.idle_seconds, g_options.idle_seconds, g_options.opens,
               g_options.smoke ? " (smoke run: the figures mean nothing)" : ""));
    if (!wf::testing::Dovecot::available()) {
        const char* ci = std::getenv("CI");
        say(format("%s: needs %s", kName, wf::testing::Dovecot::missing().c_str()));
        return ci && std::strcmp(ci, "true") == 0 ? 1 : 0;
    }
    Desktop screen;
    if (!screen.open()) {
        say(format("%s: no display (run it through tests/e2e/e2e_session.sh)", kName));
        return 1;
    }
    wf::testing::Dovecot dovecot;
    const fs::path maildir = dovecot.dir() / "home" / kUser / "Maildir";
    const auto generated = wf::testing::run_process(
        {"python3", std::string(WF_SOURCE_DIR) + "/../shared/tools/gen_corpus.py",
         maildir.string(), std::to_string(g_options.messages), "--now", "2026-12-15"});
    if (generated.status != 0 ||
        wf::testing::run_process({"chown", "-R", "dovecot:dovecot", maildir.string()}).status != 0) {
        say(format("%s: the mailbox could not be generated: %s", kName, generated.err.c_str()));
        return 1;
    }
    wf::testing::TempDir homes;
    const bool with_geary = g_options.peer && wf::bench::program_on_path("geary");
    if (g_options.peer && !with_geary)
        say(format("%s: Geary left out (no geary on PATH; apt-get install -y geary)", kName));

    std::vector<std::pair<std::string, Figures>> runs;
    if (auto ours = wrenfold(dovecot, homes.path() / "wrenfold")) runs.emplace_back(ours->name, measure(*ours, screen));
    else return 1;
    if (with_geary) {
        if (auto peer = geary(dovecot, homes.path() / "geary")) runs.emplace_back(peer->name, measure(*peer, screen));
        else return 1;
    }

    say("");
    say(format("%s summary (wake-ups: voluntary context switches of every thread of every "
               "process; memory: the peak of the processes' private memory (USS) summed, with "
               "their PSS and RSS summed at that moment)", kName));
    bool ok = true;
    for (const auto& [program, f] : runs) {
        if (!f.ran) {
            say(format("%s: %s did not reach its end", kName, program.c_str()));
            ok = false;
            continue;
        }
        say(format("result %s first sync over after %.1f s", program.c_str(), f.sync_seconds));
        print_idle(program, "shown", f.shown);
        print_idle(program, "hidden", f.hidden);
        print_memory(program, "first sync", f.first_sync.at);
        print_memory(program, "idle", f.idle.at);
        print_memory(program, "opening messages", f.opened.at);
        print_memory(program, "after opening", f.after_opened);
        for (const auto& [phase, m] : {std::pair{"at the first sync's peak", &f.first_sync.at},
                                       std::pair{"at the idle peak", &f.idle.at},
                                       std::pair{"after opening the messages", &f.after_opened}}) {
            say(format("  %s where the memory is %s:", program.c_str(), phase));
            print_processes(program, *m);
        }
        say(format("  %s stored files %s, of them in the kernel's page cache %s (outside the "
                   "figures above)",
                   program.c_str(), mb(f.store.on_disk_kb).c_str(), mb(f.store.cached_kb).c_str()));
    }
    if (runs.size() == 2 && runs[0].second.ran && runs[1].second.ran) {
        const Figures& w = runs[0].second;
        const Figures& g = runs[1].second;
        for (const auto& [phase, a, b] :
             {std::tuple{"shown", &w.shown, &g.shown}, std::tuple{"hidden", &w.hidden, &g.hidden}})
            say(format("ratio %s beside geary: wake-ups %s, CPU %s (goal ≤ 1×)", phase,
                       ratio_text(a->wakeups / a->seconds, b->wakeups / b->seconds).c_str(),
                       ratio_text(a->cpu_seconds / a->seconds, b->cpu_seconds / b->seconds).c_str()));
        for (const auto& [phase, a, b] :
             {std::tuple{"first sync", &w.first_sync.at, &g.first_sync.at},
              std::tuple{"idle", &w.idle.at, &g.idle.at},
              std::tuple{"opening messages", &w.opened.at, &g.opened.at},
              std::tuple{"after opening", &w.after_opened, &g.after_opened}})
            say(format("ratio peak memory %s beside geary: USS %s, PSS %s, RSS %s (goal ≤ 1×)", phase,
                       ratio_text(static_cast<double>(a->uss_kb), static_cast<double>(b->uss_kb)).c_str(),
                       ratio_text(static_cast<double>(a->pss_kb), static_cast<double>(b->pss_kb)).c_str(),
                       ratio_text(static_cast<double>(a->rss_kb), static_cast<double>(b->rss_kb)).c_str()));
    }
    if (!ok) return 1;
    if (g_options.smoke) wf::bench::smoke_reached_end(kName);
    return 0;
}
