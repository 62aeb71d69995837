// What wrenfold-cli's sync says it could not do, against Dovecot and the real credential store
// (tests/servers/keyring_session.sh wraps this binary): a data folder whose disk fills up during
// the first sync. The sync answers with the folders it could not do and why in plain words, ends
// with exit status 3, says so in "sync-status" and the account's health; what it stored stays,
// and once there is room the next sync goes on to every message.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "fault_proxy.h"
#include "storage/database.h"
#include "support/dovecot.h"
#include "support/eventually.h"
#include "support/peers.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace cli_sync_report {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using wf::testing::Dovecot;
using wf::testing::ScopedEnv;
using wf::testing::TempDir;

const char* kId = "6f1c2d3e-4a5b-4c6d-8e7f-901a2b3c4d5e";

// A tmpfs of `megabytes` at `at` for the test's length; `failure` says why there is none.
class SmallDisk {
  public:
    SmallDisk(const std::filesystem::path& at, int megabytes) : at_(at) {
        std::filesystem::create_directories(at_);
        const std::string size = "size=" + std::to_string(megabytes) + "m,mode=0755";
        if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, size.c_str()) != 0)
            failure_ =
                "a tmpfs mount of its own (mount: " + std::string(std::strerror(errno)) + ")";
    }
    ~SmallDisk() {
        if (failure_.empty()) ::umount2(at_.c_str(), MNT_DETACH);
    }
    const std::string& failure() const { return failure_; }

    // Writes a file until the disk has no room left (bounded by the disk's size).
    void fill() {
        const int fd = ::open((at_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const std::string block(64 * 1024, '\0');
        for (int i = 0; i < 64 * 1024; ++i)
            if (::write(fd, block.data(), block.size()) <= 0) break;
        ::close(fd);
    }
    void free_room() { std::filesystem::remove(at_ / "filler"); }

  private:
    std::filesystem::path at_;
    std::string failure_;
};

std::string account_json(std::uint16_t imap_port) {
    return std::string(R"({"id":")") + kId +
           R"(","name":"Alice","email":"alice@example.org","incoming":{"Imap":{"host":"127.0.0.1","port":)" +
           std::to_string(imap_port) +
           R"(,"security":"Tls","username":"alice","accept_invalid_certs":false}},"outgoing":{"host":"127.0.0.1","port":1,"security":"Tls","username":"alice","accept_invalid_certs":false},"signature":null,"is_default":true,"auth_method":"Password","calendar_config":null,"calendar_enabled":false})";
}

std::int64_t stored_count(const std::filesystem::path& database) {
    auto db = wf::storage::Connection::open(database);
    if (!db) return -1;
    auto n = wf::storage::query_row(*db,
                                    "SELECT count(*) FROM emails e JOIN folders f ON "
                                    "f.id = e.folder_id WHERE f.path = 'INBOX'",
                                    {}, [](const wf::storage::Row& r) { return r.i64(0); });
    return n ? *n : -1;
}

int server_count(const Dovecot& dovecot) {
    auto r =
        dovecot.doveadm({"-f", "flow", "mailbox", "status", "-u", "alice", "messages", "INBOX"});
    const auto at = r.out.find("messages=");
    return at == std::string::npos ? -1 : std::stoi(r.out.substr(at + 9));
}

TEST(CliSyncReport, ADiskThatFillsDuringASyncIsReportedAndTheNextSyncGoesOn) {
    WF_NEEDS(Dovecot::missing());
    TempDir dir;
    SmallDisk disk(dir.path() / "data", 24);
    WF_NEEDS(disk.failure());
    Dovecot dovecot;
    ScopedEnv ca("SSL_CERT_FILE", dovecot.ca_file().c_str());
    ScopedEnv xdg("XDG_DATA_HOME", (dir.path() / "data").c_str());
    ScopedEnv no_filter("WRENFOLD_LOG", nullptr);
    const auto maildir = dovecot.dir() / "home" / "alice" / "Maildir";
    auto gen = wf::testing::run_process(
        {"python3", std::string(WF_SOURCE_DIR) + "/../shared/tools/gen_corpus.py", maildir.string(),
         "1500", "--seed", "43"});
    ASSERT_EQ(gen.status, 0) << gen.err;
    ASSERT_EQ(wf::testing::run_process({"chown", "-R", "dovecot:dovecot", maildir.string()}).status,
              0);
    ASSERT_EQ(server_count(dovecot), 1500);
    // Slowed a little, so the first rows are written well before the last headers come.
    wf::testing::FaultProxy relay(dovecot.imaps_port());
    auto cli = [](const std::string& command, const std::string& args) {
        return wf::testing::run_process({WF_CLI_PATH, "invoke", command, args});
    };
    auto added = cli("add_account", R"({"account":)" + account_json(relay.port()) +
                                        R"(,"password":"alice-password"})");
    ASSERT_EQ(added.status, 0) << added.err;
    const auto database = dir.path() / "data" / "wrenfold" / "wrenfold.db";
    const std::string args = std::string(R"({"accountId":")") + kId + "\"}";

    std::vector<wf::testing::ProxyFault> slow(
        8, {wf::testing::ProxyFault::Kind::Delay, false, 0, 0ms, 2ms, 4096});
    relay.arm(slow);
    wf::testing::ProcessResult first;
    std::atomic<bool> ended{false};
    std::thread sync([&] {
        first = cli("trigger_sync_account", args);
        ended = true;
    });
    // The disk fills once the first header rows are in.
    wf::testing::eventually([&] { return ended || stored_count(database) > 0; }, 120s, 5ms);
    const bool filled_mid_sync = !ended;
    disk.fill();
    sync.join();
    relay.arm({});
    ASSERT_TRUE(filled_mid_sync) << "the sync ended before the disk could be filled";
    const std::int64_t kept = stored_count(database);

    EXPECT_EQ(first.status, 3) << first.err;
    const json answer = json::parse(first.out, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << first.out << first.err;
    ASSERT_EQ(answer["failed_accounts"].size(), 1u) << first.out;
    const json& failed = answer["failed_accounts"][0];
    EXPECT_EQ(failed["email"], "alice@example.org");
    EXPECT_NE(failed["error"].get<std::string>().find("the disk is full ("), std::string::npos)
        << failed;
    bool inbox_named = false;
    for (const auto& f : failed["failed_folders"])
        inbox_named |= f["path"] == "INBOX" && f["error"] == "the disk is full";
    EXPECT_TRUE(inbox_named) << failed;
    EXPECT_NE(
        first.err.find("event sync-status {\"status\":\"error\",\"message\":\"Sync failed for "
                       "alice@example.org: the disk is full ("),
        std::string::npos)
        << first.err;
    EXPECT_NE(first.err.find("event account-health-changed"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("{\"Degraded\":"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("did not do everything it was asked"), std::string::npos);
    EXPECT_GT(kept, 0) << "what the sync stored before the disk filled stays";
    EXPECT_LT(kept, 1500);

    // Room again: the next sync goes on from there to every message, and says it did everything.
    disk.free_room();
    auto second = cli("trigger_sync_account", args);
    EXPECT_EQ(second.status, 0) << second.err;
    const json again = json::parse(second.out, nullptr, false);
    ASSERT_TRUE(again.is_object()) << second.out;
    EXPECT_EQ(again["failed_accounts"], json::array());
    EXPECT_EQ(stored_count(database), server_count(dovecot));
    std::printf("disk filled after %lld of 1500 header rows; the sync answered %s",
                static_cast<long long>(kept), first.out.c_str());
}

}  // namespace
}  // namespace cli_sync_report
