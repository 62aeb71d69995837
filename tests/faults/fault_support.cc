/*
 * Runs a back-end process on a data directory, kills it at a chosen moment, and compares what the
 * mail server and the local store then hold. FaultChild::run writes a script, spawns the child and
 * gathers its standard output line by line into a ChildRun, while standard error goes to a
 * numbered log that log_tail reads back. After a run, server_mailboxes and stored_mailboxes build
 * the same map of folder to messages from two sources, and mailbox_difference puts their
 * disagreements into words. The run counter is the state that ties a script, its log and log_tail
 * together.
 */
#include "fault_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "storage/database.h"

extern char** environ;

namespace wf::testing {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::uint32_t fault_seed(const char* harness) {
    const char* fixed = std::getenv("WF_FAULT_SEED");
    const auto seed = fixed ? static_cast<std::uint32_t>(std::strtoul(fixed, nullptr, 10))
                            : static_cast<std::uint32_t>(std::random_device{}());
    std::printf("%s seed: %u (WF_FAULT_SEED=%u repeats it)\n", harness, seed, seed);
    // Flushed at once because a piped stdout is buffered, and an abrupt end of the process would
    // lose the seed line.
    std::fflush(stdout);
    return seed;
}

int fault_scale() {
    const char* scale = std::getenv("WF_FAULT_LONG");
    const int n = scale ? std::atoi(scale) : 1;
    // Text that is not a number reads as 0 and becomes 1; 250 becomes 100.
    return std::clamp(n, 1, 100);
}

int ChildRun::answered() const {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
        // rfind with position 0 can match only at the start, so this is a prefix test that does
        // not search the rest of the line.
        return l.rfind("answered ", 0) == 0;
    }));
}

bool ChildRun::saw_event(const std::string& name) const {
    // The trailing space keeps a name from matching a longer one: "event sync " does not match
    // "event sync_done 3". An event line that ends right after the name does not match either.
    const std::string prefix = "event " + name + " ";
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

FaultChild::FaultChild(std::filesystem::path data_home, std::string passwords)
    : data_home_(std::move(data_home)), passwords_(std::move(passwords)) {
    std::filesystem::create_directories(data_dir());
}

ChildRun FaultChild::run(const std::string& script,
                         std::optional<std::chrono::milliseconds> kill_after,
                         const std::function<bool(const ChildRun&)>& kill_when,
                         std::chrono::milliseconds limit) {
    // Counts from 1 for each FaultChild object, so a second object on the same data_home
    // overwrites the first one's scripts and logs.
    const int n = ++runs_;
    const auto script_path = data_home_ / ("script-" + std::to_string(n));
    // The temporary stream closes at the end of this statement, so the whole script is on disk
    // before the child starts.
    std::ofstream(script_path) << script;
    const auto log_path = data_home_ / ("child-" + std::to_string(n) + ".log");

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        // Inherited copies are dropped before the new values are appended; with two entries of one
        // name, the child could read the old one.
        if (v.rfind("XDG_DATA_HOME=", 0) != 0 && v.rfind("WF_FAULT_PASSWORDS=", 0) != 0)
            env.emplace_back(v);
    }
    env.push_back("XDG_DATA_HOME=" + data_home_.string());
    env.push_back("WF_FAULT_PASSWORDS=" + passwords_);
    // These pointers reach into the strings of env, so env must be complete before this and stay
    // unchanged until the spawn.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    ChildRun result;
    // O_CLOEXEC closes both original pipe ends in the child on exec, while the copy made by dup2
    // as descriptor 1 stays open. A failure here returns the default result: status -1 and no
    // lines.
    if (pipe2(out, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::string program = WF_FAULT_CHILD, script_arg = script_path.string();
    char* argv[] = {program.data(), script_arg.data(), nullptr};
    pid_t pid = -1;
    const auto start = Clock::now();
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    // The parent's write end has to be closed as well, or the read loop would never see end of
    // file after the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return result;
    }

    std::string partial;
    bool open = true;
    // Killing does not leave the loop: reading goes on until end of file, so lines the child wrote
    // before it died are still collected.
    auto kill_now = [&] {
        if (result.killed) return;
        ::kill(pid, SIGKILL);
        result.killed = true;
    };
    while (open) {
        const auto now = Clock::now();
        if (now - start > limit) kill_now();
        if (kill_after && now - start >= *kill_after) kill_now();
        // Sleeps are at most 50 ms so that the limit is checked regularly, and shorter when the
        // kill is near. With kill_after at 120 ms, a pass at 30 ms waits 50, and one at 100 ms
        // waits 20.
        int wait_ms = 50;
        if (kill_after && !result.killed)
            wait_ms = static_cast<int>(std::clamp<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(start + *kill_after - now)
                    .count(),
                0, 50));
        pollfd p{out[0], POLLIN, 0};
        // A timeout or an interrupted poll goes back to the top, where the deadlines are tested
        // again.
        if (::poll(&p, 1, wait_ms) <= 0) continue;
        char buffer[8192];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0) {
            open = false;
            break;
        }
        partial.append(buffer, static_cast<std::size_t>(got));
        // A read can end in the middle of a line: "a\nb" yields "a" and keeps "b" for the next
        // read. Text without a final newline at end of file is not added to lines.
        for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
            result.lines.push_back(partial.substr(0, end));
            partial.erase(0, end + 1);
            // Asked once per complete line, with that line already in result, so the kill can land
            // in the middle of a chunk; the chunk's remaining lines are still recorded.
            if (kill_when && !result.killed && kill_when(result)) kill_now();
        }
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A SIGKILL sent to a process that has exited but is not yet waited for has no effect, so the
    // normal exit status decides.
    if (result.killed && WIFEXITED(status)) result.killed = false;  // it had ended first
    return result;
}

std::string FaultChild::log_tail(std::size_t chars) const {
    std::ifstream in(data_home_ / ("child-" + std::to_string(runs_) + ".log"));
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    // Keeps the last chars bytes: a log of 10000 with chars at 4000 starts at 6000. A missing log
    // leaves just the heading.
    return "\n--- child log ---\n" + all.substr(all.size() > chars ? all.size() - chars : 0);
}

namespace {

// An empty last field is not returned: "INBOX\t5\t\t" gives "INBOX", "5" and "", three pieces
// rather than four.
std::vector<std::string> split(const std::string& line, char by) {
    std::vector<std::string> out;
    std::string piece;
    std::istringstream in(line);
    while (std::getline(in, piece, by)) out.push_back(piece);
    return out;
}

}  // namespace

Mailboxes server_mailboxes(const Dovecot& dovecot, const std::string& user) {
    Mailboxes boxes;
    // Mailboxes are listed first so that those without messages still get an empty entry; the
    // fetch below yields lines for messages only.
    auto list = dovecot.doveadm({"mailbox", "list", "-u", user});
    std::istringstream names(list.out);
    for (std::string name; std::getline(names, name);)
        if (!name.empty()) boxes[name];
    auto r = dovecot.doveadm({"-f", "tab", "fetch", "-u", user, "mailbox uid flags hdr.message-id",
                              "mailbox", "*", "all"});
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
        const auto f = split(line, '\t');
        if (f.size() < 3) continue;
        MessageState m;
        m.uid = static_cast<std::uint32_t>(std::stoul(f[1]));
        m.seen = f[2].find("\\Seen") != std::string::npos;
        m.flagged = f[2].find("\\Flagged") != std::string::npos;
        // A message without a Message-ID has just three pieces after split, and its id stays
        // empty.
        if (f.size() > 3) m.message_id = f[3];
        boxes[f[0]].push_back(m);
    }
    for (auto& [name, box] : boxes)
        std::sort(box.begin(), box.end(), [](auto& a, auto& b) { return a.uid < b.uid; });
    return boxes;
}

Mailboxes stored_mailboxes(const std::filesystem::path& database, const Uuid& account,
                           std::map<std::string, int>* local_only) {
    Mailboxes boxes;
    auto db = storage::open_database(database).value();
    // As on the server side, folders are entered first so that empty ones appear in the map.
    auto folders = db.prepare("SELECT path FROM folders WHERE account_id = ?1").value();
    (void)folders.bind({account.to_string()});
    while (*folders.step() == storage::Step::Row) boxes[folders.row().text(0).value()];
    // Missing flags read as 0 and a null message_id as empty text, so the non-optional reads below
    // get a value. The stored "starred" flag is compared as the server's \Flagged.
    auto rows = db.prepare(
                      "SELECT f.path, e.imap_uid, coalesce(json_extract(e.flags, '$.seen'), 0), "
                      "coalesce(json_extract(e.flags, '$.starred'), 0), "
                      "coalesce(e.message_id, '') FROM emails e JOIN folders f "
                      "ON f.id = e.folder_id WHERE e.account_id = ?1")
                    .value();
    (void)rows.bind({account.to_string()});
    while (*rows.step() == storage::Step::Row) {
        const storage::Row row = rows.row();
        const std::string path = row.text(0).value();
        auto uid = row.optional_i64(1).value();
        // A row without a UID cannot be matched to a server message, so it is counted apart, or
        // passed over when local_only is null.
        if (!uid) {
            if (local_only) ++(*local_only)[path];
            continue;
        }
        // The values are positional and must follow the field order of MessageState; swapping the
        // two booleans would still compile.
        boxes[path].push_back(MessageState{static_cast<std::uint32_t>(*uid),
                                           row.i64(2).value() != 0, row.i64(3).value() != 0,
                                           row.text(4).value()});
    }
    for (auto& [name, box] : boxes)
        std::sort(box.begin(), box.end(), [](auto& a, auto& b) { return a.uid < b.uid; });
    return boxes;
}

// Messages are matched by UID within a folder of the same name, and then only seen and flagged are
// compared; a differing message_id is not reported.
std::string mailbox_difference(const Mailboxes& server, const Mailboxes& stored) {
    std::ostringstream out;
    int shown = 0;
    auto note = [&](const std::string& what) {
        // The counter rises even when nothing is written, so nine differences give six texts and
        // "(3 more)".
        if (shown++ < 6) out << what << "; ";
    };
    for (const auto& [name, box] : server) {
        auto it = stored.find(name);
        if (it == stored.end()) {
            note(name + " not stored");
            continue;
        }
        // Starts as all stored messages of the folder. Matches are erased as the server's are
        // walked, so what remains is what the server no longer has.
        std::map<std::uint32_t, const MessageState*> mine;
        for (const auto& m : it->second) {
            if (mine.count(m.uid)) note(name + " UID " + std::to_string(m.uid) + " stored twice");
            mine[m.uid] = &m;
        }
        for (const auto& m : box) {
            auto at = mine.find(m.uid);
            if (at == mine.end()) {
                note(name + " UID " + std::to_string(m.uid) + " missing");
                continue;
            }
            if (at->second->seen != m.seen || at->second->flagged != m.flagged)
                note(name + " UID " + std::to_string(m.uid) + " flags differ (server seen=" +
                     std::to_string(m.seen) + " flagged=" + std::to_string(m.flagged) + ")");
            mine.erase(at);
        }
        for (const auto& [uid, m] : mine)
            note(name + " UID " + std::to_string(uid) + " stored, gone from the server");
    }
    // A stored folder unknown to the server counts only if it holds messages, whereas a server
    // mailbox absent from the store is reported even when empty.
    for (const auto& [name, box] : stored)
        if (!server.count(name) && !box.empty()) note(name + " stored, not on the server");
    if (shown > 6) out << "(" << shown - 6 << " more)";
    return out.str();
}

std::string integrity(const std::filesystem::path& database) {
    auto db = storage::open_database(database);
    if (!db) return "cannot open: " + storage::format_storage_error(db.error());
    // SQLite answers "ok" for a sound database, so success is that word and not an empty string.
    auto text = storage::query_row(*db, "PRAGMA integrity_check", {},
                                   [](const storage::Row& r) { return r.text(0); });
    return text ? *text : "integrity_check failed";
}

std::string open_entries(const std::filesystem::path& database) {
    auto db = storage::open_database(database).value();
    // The inner coalesce matters because joining with a null last_error gives null, which
    // group_concat leaves out, hiding the entry. The outer one turns "no rows" into empty text, so
    // an empty queue returns ": ".
    auto text = storage::query_row(
        db,
        "SELECT coalesce(group_concat(op_type || ' ' || status || ' ' || "
        "coalesce(last_error, ''), '; '), '') FROM operations_queue WHERE status != 'done'",
        {}, [](const storage::Row& r) { return r.text(0); });
    return text ? ": " + *text : "";
}

std::int64_t scalar(const std::filesystem::path& database, const std::string& sql) {
    auto db = storage::open_database(database).value();
    // The SQL runs without bound parameters and has to yield a row whose first column is an
    // integer.
    return storage::query_row(db, sql, {}, [](const storage::Row& r) { return r.i64(0); }).value();
}

void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Clearing the target first keeps files of an earlier copy, such as an old journal, from
    // mixing with the new database. It also means that from must not lie inside to.
    std::filesystem::remove_all(to);
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

std::string test_message(const std::string& id, const std::string& to) {
    // The date is fixed, so the same id and recipient give identical bytes. The empty line after
    // the date ends the headers.
    return "From: Sender <sender@example.net>\r\nTo: " + to + "\r\nSubject: " + id +
           "\r\nMessage-ID: <" + id +
           "@example.net>\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\n\r\nHello " + id + ".\r\n";
}

}  // namespace wf::testing
