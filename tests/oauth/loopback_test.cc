// The loopback redirect listener, driven by curl as a browser would be.
#include "oauth/loopback_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/process.h"

namespace wf::oauth {
namespace {

using Outcome = Result<std::string, SignInError>;

struct Running {
    std::uint16_t port = 0;
    std::string redirect_uri;
    std::future<Outcome> outcome;
};

Running start(std::string state, CallbackWait wait = {}) {
    auto listener = LoopbackListener::bind();
    EXPECT_TRUE(listener) << listener.error().text;
    Running r;
    r.port = listener->port();
    r.redirect_uri = listener->redirect_uri();
    r.outcome =
        std::async(std::launch::async, [l = std::move(listener).value(), state, wait]() mutable {
            return std::move(l).wait_for_callback(state, wait);
        });
    return r;
}

// curl's output: the response headers and body (-i), or its exit status on failure.
testing::ProcessResult browse(const std::string& url) {
    return testing::run_process({"curl", "-s", "-i", "--max-time", "10", url});
}

// A plain socket that connects and then says nothing.
int idle_connection(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

TEST(Loopback, RedirectUriNamesTheBoundPort) {
    auto l = LoopbackListener::bind();
    ASSERT_TRUE(l) << l.error().text;
    EXPECT_NE(l->port(), 0);
    EXPECT_EQ(l->redirect_uri(), "http://127.0.0.1:" + std::to_string(l->port()) + "/callback");
}

TEST(Loopback, CodeWithTheRightStateGetsTheSuccessPage) {
    auto r = start("st4te");
    auto page = browse(r.redirect_uri + "?code=a%2Fb+c&state=st4te&scope=email");
    ASSERT_EQ(page.status, 0) << page.err;
    const std::string body = success_page();
    EXPECT_NE(page.out.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << page.out;
    EXPECT_NE(page.out.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(page.out.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_TRUE(page.out.ends_with("\r\n\r\n" + body)) << page.out;
    EXPECT_NE(body.find("Authentication successful!"), std::string::npos);
    auto outcome = r.outcome.get();
    ASSERT_TRUE(outcome) << outcome.error().text;
    EXPECT_EQ(outcome.value(), "a/b c");
}

// A request with another state (or none) is someone else's: another local process, or a page
// in the browser trying ports. It is answered and ignored; the provider's redirect, with the
// state that went out, still signs in, and with none the wait ends at its time-out.
TEST(Loopback, AStrangersRequestIsAnsweredAndTheSignInWaitsForItsOwn) {
    for (const char* query :
         {"?code=abc&state=other", "?code=abc", "?error=access_denied&state=x", "?error=x"}) {
        SCOPED_TRACE(query);
        auto r = start("expected");
        auto page = browse(r.redirect_uri + query);
        ASSERT_EQ(page.status, 0) << page.err;
        EXPECT_TRUE(page.out.starts_with("HTTP/1.1 400 Bad Request\r\n")) << page.out;
        EXPECT_TRUE(page.out.ends_with("\r\n\r\n" + stranger_page())) << page.out;
        EXPECT_EQ(r.outcome.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        auto own = browse(r.redirect_uri + "?code=the-code&state=expected");
        EXPECT_NE(own.out.find("Authentication successful!"), std::string::npos) << own.out;
        auto outcome = r.outcome.get();
        ASSERT_TRUE(outcome) << outcome.error().text;
        EXPECT_EQ(*outcome, "the-code");
    }
    CallbackWait wait;
    wait.limit = std::chrono::milliseconds(1500);
    auto r = start("expected", wait);
    browse(r.redirect_uri + "?code=abc&state=other");
    auto outcome = r.outcome.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, SignInError::Kind::TimedOut);
    EXPECT_EQ(outcome.error().text, kCallbackTimeoutText);
}

TEST(Loopback, ProviderErrorIsShownEscaped) {
    auto r = start("s");
    auto page =
        browse("http://127.0.0.1:" + std::to_string(r.port) +
               "/elsewhere?error=access_denied&error_description=%3Cscript%3Ealert(%22x%27)%"
               "3C%2Fscript%3E+%26&state=s&code=ignored");
    ASSERT_EQ(page.status, 0);
    EXPECT_NE(page.out.find("Authentication failed"), std::string::npos);
    EXPECT_NE(page.out.find(
                  "<p>access_denied: &lt;script&gt;alert(&quot;x&#39;)&lt;/script&gt; &amp;</p>"),
              std::string::npos)
        << page.out;
    EXPECT_EQ(page.out.find("<script>"), std::string::npos);
    auto outcome = r.outcome.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, SignInError::Kind::Refused);
    EXPECT_EQ(outcome.error().text, "OAuth error: access_denied — <script>alert(\"x')</script> &");
}

TEST(Loopback, ErrorWithoutDescription) {
    auto r = start("s");
    auto page = browse(r.redirect_uri + "?error=access_denied&state=s");
    EXPECT_NE(page.out.find("<p>access_denied: Unknown error</p>"), std::string::npos) << page.out;
    EXPECT_EQ(r.outcome.get().error().text, "OAuth error: access_denied — Unknown error");
}

TEST(Loopback, ProbesAndIdleConnectionsDoNotEndTheSignIn) {
    CallbackWait wait;
    wait.request_timeout = std::chrono::milliseconds(1500);
    auto r = start("s", wait);
    int idle = idle_connection(r.port);  // a browser's preconnect that never sends a request
    auto favicon = browse("http://127.0.0.1:" + std::to_string(r.port) + "/favicon.ico");
    EXPECT_EQ(favicon.out.find("HTTP/1.1"), std::string::npos);  // closed without an answer
    EXPECT_EQ(r.outcome.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // The real redirect still comes through while the idle connection is open.
    auto page = browse(r.redirect_uri + "?code=xyz&state=s");
    EXPECT_NE(page.out.find("Authentication successful!"), std::string::npos) << page.out;
    EXPECT_EQ(r.outcome.get().value(), "xyz");
    ::close(idle);
}

TEST(Loopback, ARequestLineTooLongIsDroppedAndTheWaitGoesOn) {
    CallbackWait wait;
    wait.max_request_line = 256;
    auto r = start("s", wait);
    auto big = browse(r.redirect_uri + "?code=x&state=s&pad=" + std::string(400, 'a'));
    EXPECT_EQ(big.out.find("HTTP/1.1"), std::string::npos);
    EXPECT_EQ(r.outcome.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    browse(r.redirect_uri + "?code=ok&state=s");
    EXPECT_EQ(r.outcome.get().value(), "ok");
}

TEST(Loopback, NoCallbackTimesOutAndClosesThePort) {
    CallbackWait wait;
    wait.limit = std::chrono::milliseconds(300);
    auto r = start("s", wait);
    auto outcome = r.outcome.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().text, "OAuth timed out — no callback received within 5 minutes");
    auto after = browse(r.redirect_uri + "?code=x&state=s");
    EXPECT_NE(after.status, 0);  // nothing listens any more
}

// Closing the program (a stop request) ends a sign-in still waiting for the browser at once, and
// any that starts afterwards with the same token.
TEST(Loopback, ClosingTheProgramEndsAWaitingSignInAtOnce) {
    std::stop_source closing;
    CallbackWait wait;  // the real five-minute limit
    wait.stop = closing.get_token();
    auto r = start("s", wait);
    // The wait has no mark of its own begun: a real moment for the stop to come within it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto begun = std::chrono::steady_clock::now();
    closing.request_stop();
    ASSERT_EQ(r.outcome.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto outcome = r.outcome.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, SignInError::Kind::Cancelled);
    EXPECT_EQ(outcome.error().text, kCallbackCancelledText);
    EXPECT_LE(std::chrono::steady_clock::now() - begun, std::chrono::seconds(2));
    EXPECT_NE(browse(r.redirect_uri + "?code=x&state=s").status, 0);  // nothing listens any more
    auto later = start("t", wait).outcome.get();
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().text, kCallbackCancelledText);
}

TEST(Loopback, Pages) {
    EXPECT_EQ(success_page(),
              "<html><body style=\"font-family:system-ui;padding:40px;text-align:center\"><h2>"
              "Authentication successful!</h2><p>You can close this tab and return to "
              "Wrenfold.</p></body></html>");
    EXPECT_EQ(callback_response("é"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
              "2\r\nConnection: close\r\n\r\né");
}

}  // namespace
}  // namespace wf::oauth
