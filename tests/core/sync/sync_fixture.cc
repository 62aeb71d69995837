/*
 * Runs sync tests against a real IMAP server on the loopback interface, with mail put in and
 * mailboxes listed through doveadm rather than through the code under test. Accounts go into a
 * SQLite file and their passwords into the in-memory store, both matching the users the server was
 * started with. The relay can stand between an account and the server: its acceptor thread counts
 * connections and gives each one a thread that copies bytes both ways. Those threads share the set
 * of client sockets under one mutex.
 */
#include "sync_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "core/accounts/key_store.h"
#include "storage/repo_account.h"
#include "support/peers.h"

namespace wf::testing {

void SyncFixture::SetUp() {
    WF_NEEDS(Dovecot::missing());
    Dovecot::Options o;
    o.users.clear();
    // The password rule, "alice" with "alice-password", is repeated in add_account; change both
    // together or logins fail.
    for (const auto& u : users_) o.users[u] = u + "-password";
    dovecot_ = std::make_unique<Dovecot>(o);
    // OpenSSL takes its default CA file from this variable, so the server's own certificate
    // authority must be in place before a client connects.
    ca_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", dovecot_->ca_file().c_str());
    secrets_ = std::make_unique<ScopedMemorySecrets>();
}

// Undone in the reverse order of SetUp. Resetting an empty pointer does nothing, so this also
// holds when SetUp ended early.
void SyncFixture::TearDown() {
    secrets_.reset();
    ca_.reset();
    dovecot_.reset();
}

Account SyncFixture::add_account(const std::string& user, bool is_default, std::uint16_t port) {
    Account a;
    a.id = Uuid::random_v4();
    a.name = user;
    a.email = user + "@example.org";
    // A port other than 0 sends the account elsewhere, such as to a CountingRelay, while user and
    // password stay the same.
    a.incoming =
        ImapConfig{"127.0.0.1", port ? port : dovecot_->imaps_port(), Security::Tls, user, false};
    a.outgoing = SmtpConfig{"127.0.0.1", 1, Security::Tls, user, false};
    a.is_default = is_default;
    auto conn = db();
    EXPECT_TRUE(storage::insert_account(conn, a));
    EXPECT_TRUE(core::store_account_password(a.id, user + "-password"));
    return a;
}

void SyncFixture::save_message(const std::string& user, const std::string& mailbox,
                               const std::string& subject, bool seen) {
    // Counted up before use, so the first message is 1. Together with the process id it keeps
    // Message-IDs apart within a test and between processes running at once.
    const int n = ++message_count_;
    std::ostringstream m;
    m << "From: Sender " << n << " <sender" << n << "@example.net>\r\nTo: " << user
      << "@example.org\r\nSubject: " << subject << "\r\nMessage-ID: <m" << n << "-" << ::getpid()
      << "@example.net>\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\n\r\nHello.\r\n";
    auto r = dovecot_->doveadm({"save", "-u", user, "-m", mailbox}, m.str());
    ASSERT_EQ(r.status, 0) << r.err;
    if (seen) {
        // The message is found again by its subject, and the search matches parts of a header, so
        // an earlier message in the mailbox whose subject contains this one is flagged too.
        auto f = dovecot_->doveadm({"flags", "add", "-u", user, "\\Seen", "mailbox", mailbox,
                                    "header", "Subject", subject});
        ASSERT_EQ(f.status, 0) << f.err;
    }
}

std::vector<std::string> SyncFixture::server_mailboxes(const std::string& user) {
    auto r = dovecot_->doveadm({"mailbox", "list", "-u", user});
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) out.push_back(line);
    // Sorted so that tests can compare the list without depending on the server's order.
    std::sort(out.begin(), out.end());
    return out;
}

storage::Connection SyncFixture::db() {
    auto c = storage::open_database(database());
    // Throws because gtest's ASSERT macros only work in functions returning void.
    if (!c) throw std::runtime_error("database: " + storage::format_storage_error(c.error()));
    return std::move(c).value();
}

namespace {

int listen_on_loopback(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zeroed, so the port is 0 and the kernel picks a free one at bind; getsockname then tells
    // which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

CountingRelay::CountingRelay(std::uint16_t target) : target_(target) {
    // Must come before the thread starts, as the thread polls this socket. Clients connecting
    // earlier than the first accept wait in the listen queue.
    listen_fd_ = listen_on_loopback(port_);
    acceptor_ = std::thread([this] {
        while (!stopping_) {
            pollfd p{listen_fd_, POLLIN, 0};
            // The 100 ms limit lets the loop notice stopping_ even when nobody connects.
            if (::poll(&p, 1, 100) <= 0) continue;
            int client = ::accept(listen_fd_, nullptr, nullptr);
            if (client < 0) continue;
            ++accepted_;
            std::lock_guard lock(threads_mutex_);
            // A client that closed its end before this connect is no longer open, even if its
            // relay thread has not read the end yet (under load it may lag behind).
            int now = 1;
            // Asks each socket without waiting. With two clients in the set, one of them closed,
            // the new connection makes the count 2, not 3.
            for (const int other : clients_) {
                pollfd p{other, POLLRDHUP, 0};
                if (::poll(&p, 1, 0) == 0 || !(p.revents & (POLLRDHUP | POLLHUP | POLLERR))) ++now;
            }
            clients_.insert(client);
            // Raises the maximum only if it grew; a failed exchange reloads the current value and
            // the comparison is made again.
            for (int seen = most_; now > seen && !most_.compare_exchange_weak(seen, now);) {
            }
            threads_.emplace_back([this, client] { serve(client); });
        }
    });
}

void CountingRelay::serve(int client) {
    int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(target_);
    // If the target can't be reached, the client's socket is simply closed below, though it was
    // already counted as accepted.
    if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        char buffer[16384];
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        bool open = true;
        while (open && !stopping_) {
            if (::poll(fds, 2, 100) <= 0) continue;
            for (int i = 0; i < 2 && open; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                // Index 1 - i is the opposite socket. An end, an error or a short write on either
                // side ends the whole connection, so half-closed connections are not kept up.
                if (n <= 0 || ::write(fds[1 - i].fd, buffer, static_cast<std::size_t>(n)) != n)
                    open = false;
            }
        }
    }
    {
        std::lock_guard lock(threads_mutex_);
        clients_.erase(client);  // before the close, so the number is not seen again meanwhile
    }
    ::close(server);
    ::close(client);
}

CountingRelay::~CountingRelay() {
    stopping_ = true;
    // Once the acceptor has ended, no further thread can be added to threads_.
    acceptor_.join();
    std::lock_guard lock(threads_mutex_);
    for (auto& t : threads_) t.join();
    ::close(listen_fd_);
}

}  // namespace wf::testing
