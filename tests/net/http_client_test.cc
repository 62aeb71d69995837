// The HTTP client against local servers: answers, caps, time-outs, schemes and TLS checks.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "net/child_process.h"
#include "net/http_client.h"
#include "net/http_fixture.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"

namespace wf::net {
namespace {

using testing::FixtureReply;
using testing::HttpFixture;
using namespace std::chrono_literals;

// The time-outs are generous ceilings that keep a hanging call from blocking the suite; tests
// about limits overwrite the one they measure after calling this.
HttpRequest get(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    r.connect_timeout = 5s;
    r.total_timeout = 10s;
    return r;
}

TEST(HttpClient, ReturnsStatusHeadersAndBodyAndSendsOurHeaders) {
    HttpFixture server;
    server.route("/x", FixtureReply{201, "", {{"X-Thing", "yes"}}, "created!"});
    // The route is registered as "/x" but asked for with a query. The fixture looks paths up
    // without the query and records the target whole, which is why the check below expects
    // "/x?a=1".
    HttpRequest req = get(server.url("/x?a=1"));
    req.user_agent = "wrenfold-test/1";
    req.headers.emplace_back("Accept", "application/json");
    auto r = http_request(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 201);
    EXPECT_TRUE(r->is_success());
    EXPECT_EQ(r->body, "created!");
    // The server sent "X-Thing", so finding it in lower case shows that the lookup ignores case.
    EXPECT_EQ(r->header("x-thing"), "yes");
    EXPECT_EQ(r->status_text(), "201 Created");
    // This must be an ASSERT: the next line indexes element 0, which is undefined on an empty
    // vector.
    ASSERT_EQ(server.requests().size(), 1u);
    const auto seen = server.requests()[0];
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/x?a=1");
    EXPECT_EQ(seen.header("User-Agent"), "wrenfold-test/1");
    EXPECT_EQ(seen.header("Accept"), "application/json");
}

TEST(HttpClient, AnErrorStatusIsAnAnswerNotAFailure) {
    HttpFixture server;
    // Nothing is routed here, so the 404 comes from the fixture's own answer for unknown paths.
    auto r = http_request(get(server.url("/missing")));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 404);
    EXPECT_FALSE(r->is_success());
    EXPECT_EQ(r->status_text(), "404 Not Found");
    // A code without a known phrase gives an empty reason, and status_text() must then be the bare
    // number with no trailing space.
    EXPECT_EQ(canonical_reason(599), "");
    HttpResponse odd;
    odd.status = 599;
    EXPECT_EQ(odd.status_text(), "599");
}

TEST(HttpClient, PostsItsBody) {
    HttpFixture server;
    server.route("/p", FixtureReply{200, "", {}, "ok"});
    HttpRequest req = get(server.url("/p"));
    req.method = "POST";
    req.body = "a=1&b=2";
    // The fixture records a request before it answers, so once this call has succeeded the entry
    // read below is there.
    ASSERT_TRUE(http_request(req));
    EXPECT_EQ(server.requests().at(0).method, "POST");
    EXPECT_EQ(server.requests().at(0).body, "a=1&b=2");
}

TEST(HttpClient, BodiesAboveTheCapFailWhetherAnnouncedOrNot) {
    HttpFixture server;
    server.route("/announced", FixtureReply{200, "", {}, std::string(5000, 'a')});
    FixtureReply streamed{200, "", {}, std::string(5000, 'b')};
    // Without a Content-Length the client can't learn the size from the head and has to count
    // bytes as they come in.
    streamed.close_delimited = true;
    server.route("/streamed", streamed);
    server.route("/fits", FixtureReply{200, "", {}, std::string(1000, 'c')});
    for (const char* path : {"/announced", "/streamed"}) {
        HttpRequest req = get(server.url(path));
        req.max_body_bytes = 1000;
        auto r = http_request(req);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error().kind, HttpError::Kind::BodyTooLarge) << path;
        // Both cases count as started, because the status line and headers arrived before the cap
        // was hit.
        EXPECT_TRUE(r.error().response_started) << path;
        EXPECT_EQ(r.error().message, "the response body is larger than 1000 bytes");
    }
    // The boundary case: 1000 bytes against a cap of 1000 pass, so the cap is inclusive.
    HttpRequest req = get(server.url("/fits"));
    req.max_body_bytes = 1000;
    auto r = http_request(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.size(), 1000u);
}

TEST(HttpClient, TimesOutOnASilentServerAndOnAStalledBody) {
    HttpFixture server;
    FixtureReply silent{200, "", {}, "late"};
    // Far longer than the client's 300 ms. The fixture's wait also ends when it is destroyed, so
    // the test doesn't sit out the full 5 s.
    silent.delay = 5s;
    server.route("/silent", silent);
    FixtureReply stalled{200, "", {}, std::string(100, 'x')};
    // The head announces 100 bytes and only 10 follow, so the client knows that 90 are missing and
    // keeps waiting.
    stalled.stall_after_bytes = 10;
    server.route("/stalled", stalled);

    HttpRequest req = get(server.url("/silent"));
    req.total_timeout = 300ms;
    auto start = std::chrono::steady_clock::now();
    auto r = http_request(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpError::Kind::Timeout);
    // The server had sent nothing at all, unlike the stalled case below, where the head and ten
    // bytes were already through.
    EXPECT_FALSE(r.error().response_started);
    // The bound lies between the 300 ms limit and the 5 s delay: it leaves slack for a slow
    // machine, yet fails if the call waited for the late answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

    req = get(server.url("/stalled"));
    req.total_timeout = 300ms;
    r = http_request(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpError::Kind::Timeout);
    EXPECT_TRUE(r.error().response_started);
}

TEST(HttpClient, ARefusedConnectionIsAConnectError) {
    // A port that was free a moment ago and has no listener now.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing leaves sin_port at 0, which makes bind() pick a free port; getsockname() then reads
    // back which one. As listen() is not called, a connection to that port is refused.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    ::close(s);
    auto r = http_request(get("http://127.0.0.1:" + std::to_string(port) + "/"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpError::Kind::Connect);
    EXPECT_FALSE(r.error().message.empty());
}

TEST(HttpClient, OnlyHttpAndHttpsAlsoOnRedirects) {
    HttpFixture server;
    // The Location is relative, so the client has to resolve it against the request's URL;
    // final_url below must be the absolute result.
    server.route("/to-ok", FixtureReply{302, "", {{"Location", "/ok"}}, ""});
    server.route("/ok", FixtureReply{200, "", {}, "landed"});
    server.route("/to-file", FixtureReply{302, "", {{"Location", "file:///etc/passwd"}}, ""});
    server.route("/loop", FixtureReply{302, "", {{"Location", "/loop"}}, ""});

    auto r = http_request(get(server.url("/to-ok")));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, "landed");
    EXPECT_EQ(r->final_url, server.url("/ok"));

    r = http_request(get(server.url("/to-file")));
    ASSERT_FALSE(r);
    // The first hop was a valid HTTP exchange, but the scheme of the redirect target is judged
    // like that of a URL given directly, with the same error kind.
    EXPECT_EQ(r.error().kind, HttpError::Kind::InvalidRequest);

    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"}) {
        auto bad = http_request(get(url));
        ASSERT_FALSE(bad) << url;
        EXPECT_EQ(bad.error().kind, HttpError::Kind::InvalidRequest) << url;
    }

    HttpRequest req = get(server.url("/loop"));
    req.max_redirects = 3;
    r = http_request(req);
    // Running out of redirects is an error; the last 302 is not handed back as the answer.
    ASSERT_FALSE(r);
    EXPECT_EQ(server.count("/loop"), 4u);  // the first request and three redirects
}

// HTTPS against a server whose certificate a test CA made a moment ago.
class HttpsClient : public ::testing::Test {
  protected:
    // Runs before each test of the class. It makes two unrelated CAs, "ca" and "other", and lets
    // "ca" sign both server certificates. Both carry CN=localhost and differ only in
    // subjectAltName, so the host check is decided by that extension. The steps are joined with &&
    // so that the first failure stops the chain; the loop needs its own "exit 1", since a loop's
    // status is just that of its last round.
    void SetUp() override {
        const auto& d = dir_.path();
        std::string cmd =
            "cd '" + d.string() +
            "' && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key "
            "-out ca.pem -days 2 -subj /CN=WrenfoldTestCA 2>/dev/null && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "
            "other.key -out other.pem -days 2 -subj /CN=OtherCA 2>/dev/null && "
            "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > san.cnf && "
            "printf 'subjectAltName=DNS:elsewhere.example\\n' > far.cnf && "
            "for n in srv far; do openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
            "-keyout $n.key -out $n.csr -subj /CN=localhost 2>/dev/null || exit 1; done && "
            "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile san.cnf -out srv.pem 2>/dev/null && "
            "openssl x509 -req -in far.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile far.cnf -out far.pem 2>/dev/null";
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with half
        // the files.
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Starts a TLS server with the named certificate and key and returns the port, which it takes
    // from the first line the child prints. The process belongs to the caller's pointer, which
    // must stay alive as long as the server is needed. ASSERT can't be used in a function that
    // returns a value, so a failed start yields an empty string that callers check themselves.
    std::string start(const char* name, std::unique_ptr<testing::ChildProcess>& child) {
        const auto& d = dir_.path();
        child = std::make_unique<testing::ChildProcess>(std::vector<std::string>{
            WF_PYTHON, WF_TLS_SERVER, (d / (std::string(name) + ".pem")).string(),
            (d / (std::string(name) + ".key")).string()});
        std::string port = child->read_line(10s);
        EXPECT_FALSE(port.empty()) << "the TLS server did not start";
        return port;
    }

    testing::TempDir dir_;
};

TEST_F(HttpsClient, TrustsTheCaGivenThroughSslCertFileAndChecksTheHostName) {
    std::unique_ptr<testing::ChildProcess> good, far;
    const std::string good_port = start("srv", good);
    const std::string far_port = start("far", far);
    ASSERT_FALSE(good_port.empty());
    ASSERT_FALSE(far_port.empty());
    {
        testing::ScopedEnv ca("SSL_CERT_FILE", (dir_.path() / "ca.pem").c_str());
        // This address is matched by the IP entry of the certificate and "localhost" below by its
        // DNS entry, so both kinds of name are covered.
        auto r = http_request(get("https://127.0.0.1:" + good_port + "/"));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->body, "hello over tls");
        r = http_request(get("https://localhost:" + good_port + "/"));
        ASSERT_TRUE(r) << r.error().message;

        // Signed by the trusted CA, but for another host name.
        auto wrong_name = http_request(get("https://127.0.0.1:" + far_port + "/"));
        ASSERT_FALSE(wrong_name);
        EXPECT_EQ(wrong_name.error().kind, HttpError::Kind::Tls);
    }
    {
        testing::ScopedEnv other("SSL_CERT_FILE", (dir_.path() / "other.pem").c_str());
        // Same server and same matching address as in the first block. Only the CA file differs,
        // so the failure must come from the chain and not from the name.
        auto untrusted = http_request(get("https://127.0.0.1:" + good_port + "/"));
        ASSERT_FALSE(untrusted);
        EXPECT_EQ(untrusted.error().kind, HttpError::Kind::Tls) << untrusted.error().message;
    }
}

// The fixture's HTTPS mode, which the clients of outside services test against: requests and
// bodies arrive through TLS, the client's checks still apply.
TEST(HttpsFixture, ServesRoutesOverTlsToAClientThatTrustsTheTestCa) {
    testing::TempDir dir;
    const auto ca = testing::make_test_ca(dir.path());
    testing::HttpFixture fixture(testing::FixtureTls{ca.cert("server"), ca.key("server")});
    fixture.route("/echo", [](const testing::FixtureRequest& r) {
        // Echoing method and body lets the client compare what came out of the server's decryption
        // with what it sent.
        testing::FixtureReply reply;
        reply.body = r.method + " " + r.body;
        return reply;
    });
    // rfind() with position 0 looks only at the start of the string, so a result of 0 means
    // "begins with".
    ASSERT_EQ(fixture.url("/echo").rfind("https://127.0.0.1:", 0), 0u);

    testing::ScopedEnv trust("SSL_CERT_FILE", ca.ca_file().c_str());
    HttpRequest post = get(fixture.url("/echo"));
    post.method = "POST";
    post.body = std::string(100'000, 'x');  // more than one TLS record
    auto r = http_request(post);
    ASSERT_TRUE(r) << r.error().message;
    // The answer is 100,005 bytes, "POST " and the body, so both directions need several TLS
    // records of at most 16,384 bytes each.
    EXPECT_EQ(r->body, "POST " + post.body);
    EXPECT_EQ(fixture.count("/echo"), 1u);

    testing::HttpFixture wrong_name(testing::FixtureTls{ca.cert("other"), ca.key("other")});
    auto refused = http_request(get(wrong_name.url("/echo")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpError::Kind::Tls);
    // The handshake fails before the fixture reads any request, so nothing was recorded; the
    // client gave up without sending one.
    EXPECT_EQ(wrong_name.count("/echo"), 0u);
}

}  // namespace
}  // namespace wf::net
