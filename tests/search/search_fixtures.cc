#include "search_fixtures.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "storage/repo_account.h"
#include "storage/repo_email.h"
#include "storage/repo_folder.h"

namespace wf::search::testing {

Instant at(const char* rfc3339) {
    return parse_rfc3339(rfc3339).value();
}

namespace {

storage::Connection open_store(const std::filesystem::path& path) {
    auto db = storage::open_database(path);
    if (!db) ADD_FAILURE() << storage::format_storage_error(db.error());
    return std::move(db).value();
}

}  // namespace

MailStore::MailStore()
    : db_path(dir.path() / "wrenfold.db"),
      index_dir(dir.path() / "search_index"),
      db_(open_store(db_path)) {
    for (int i = 0; i < 2; ++i) {
        Account a;
        a.id = Uuid::random_v4();
        a.name = "acct" + std::to_string(i);
        a.email = a.name + "@example.org";
        a.incoming = ImapConfig{"imap.example.org", 993, Security::Tls, a.name, false};
        a.outgoing = SmtpConfig{"smtp.example.org", 587, Security::StartTls, a.name, false};
        EXPECT_TRUE(storage::insert_account(db_, a));
        account[i] = a.id;
        Folder f;
        f.id = Uuid::random_v4();
        f.account_id = a.id;
        f.name = "INBOX";
        f.path = "INBOX";
        f.special = SpecialFolder::Inbox;
        EXPECT_TRUE(storage::upsert_folder(db_, f));
        folder[i] = f.id;
    }
}

Email MailStore::make(int a, std::string subject, std::string body, const char* date) {
    Email e;
    e.id = Uuid::random_v4();
    e.account_id = account[a];
    e.folder_id = folder[a];
    e.from = Address{std::string("Anna Nowak"), "anna.nowak@example.com"};
    e.to = {Address{std::string("Ben"), "ben@example.org"}};
    e.subject = std::move(subject);
    e.body_text = std::move(body);
    e.date = at(date);
    e.flags.seen = true;
    e.body_fetched = true;
    return e;
}

const Email& MailStore::add(Email e) {
    auto r = storage::insert_synced_email(db_, e);
    EXPECT_TRUE(r && *r) << (r ? "ignored" : storage::format_storage_error(r.error()));
    stored.push_back(std::move(e));
    return stored.back();
}

const Email& MailStore::add(int a, std::string subject, std::string body, const char* date) {
    return add(make(a, std::move(subject), std::move(body), date));
}

void MailStore::remove_from_store(const Uuid& id) {
    EXPECT_TRUE(storage::delete_email(db_, id));
}

std::string SmallDisk::missing() {
    if (::geteuid() != 0) return "root (to mount a small tmpfs)";
    wf::testing::TempDir probe;
    if (::mount("tmpfs", probe.path().c_str(), "tmpfs", 0, "size=64k") != 0)
        return std::string("a tmpfs mount (") + std::strerror(errno) + ")";
    ::umount2(probe.path().c_str(), MNT_DETACH);
    return {};
}

SmallDisk::SmallDisk(const std::filesystem::path& at, std::size_t bytes)
    : path_(at), bytes_(bytes) {
    std::filesystem::create_directories(path_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) ADD_FAILURE() << "mount tmpfs on " << path_ << ": " << std::strerror(errno);
}

SmallDisk::~SmallDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

void SmallDisk::fill() {
    const int fd =
        ::open((path_ / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, 'x');
    // Never more blocks than the whole disk holds: the last write fails for want of room.
    int last_errno = 0;
    for (std::size_t written = 0; written <= bytes_;) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        if (n <= 0) {
            last_errno = errno;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    EXPECT_EQ(last_errno, ENOSPC) << "the disk did not fill";
}

void SmallDisk::make_room() {
    std::filesystem::remove(path_ / "filler");
}

void index_all(const std::filesystem::path& dir, const std::vector<Email>& emails) {
    auto index = open_index_writable(dir);
    ASSERT_TRUE(index) << index.error().display();
    for (const Email& e : emails) ASSERT_TRUE(index_email(*index, e));
    ASSERT_TRUE(commit_search_index(*index));
}

std::vector<Uuid> sorted(std::vector<Uuid> ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<Uuid> ids_of(const std::vector<SearchHit>& hits) {
    std::vector<Uuid> ids;
    for (const auto& h : hits) ids.push_back(h.email_id);
    return sorted(std::move(ids));
}

std::vector<Uuid> ids_of(const std::vector<Email>& emails) {
    std::vector<Uuid> ids;
    for (const auto& e : emails) ids.push_back(e.id);
    return sorted(std::move(ids));
}

}  // namespace wf::search::testing
