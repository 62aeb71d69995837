// The streamed form of the HTTP client: pieces handed over as they arrive, an early stop, a cut
// connection, a stalled server, a cancelled request.
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "net/http_fixture.h"

namespace wf::net {
namespace {

using testing::FixtureReply;
using testing::HttpFixture;
using namespace std::chrono_literals;

// A total time-out of zero doesn't end the stream at once: the first test below runs for at least
// 120 ms with it. Tests that need a limit pass it through HttpStreamLimits instead.
HttpRequest post(std::string url) {
    HttpRequest r;
    r.method = "POST";
    r.url = std::move(url);
    r.body = R"({"q":1})";
    r.connect_timeout = 5s;
    r.total_timeout = 0ms;
    return r;
}

FixtureReply pieces(std::vector<std::string> parts, int status = 200) {
    FixtureReply r;
    r.status = status;
    r.headers = {{"Content-Type", "text/event-stream"}};
    r.pieces = std::move(parts);
    return r;
}

// The two vectors grow together, one entry per call of the receiver, so statuses[i] is the status
// seen along with pieces[i].
struct Received {
    std::vector<std::string> pieces;
    std::vector<int> statuses;
    std::string all() const {
        std::string s;
        for (const auto& p : pieces) s += p;
        return s;
    }
};

// The returned function holds a reference to the record and a view of the marker, so both must
// outlive the transfer. An empty marker means that it doesn't ask to stop.
BodyPieceFn collect(Received& into, std::string_view stop_at = {}) {
    return [&into, stop_at](const HttpHead& head, std::string_view piece) {
        into.pieces.emplace_back(piece);
        into.statuses.push_back(head.status);
        // Searches all the text so far and not just the new piece, so a marker split over two
        // pieces is still found. The piece that completes it has been stored already.
        if (!stop_at.empty() && into.all().find(stop_at) != std::string::npos)
            return StreamStep::Stop;
        return StreamStep::Continue;
    };
}

TEST(HttpStream, HandsOverEachPieceAsItArrivesWithTheHead) {
    HttpFixture server;
    // The last two pieces split the two-byte UTF-8 character C3 A9, so the client has to pass
    // bytes on as they come, without waiting for whole characters or lines.
    server.route("/s", pieces({"data: a", "bc\n\n", "data: \xC3", "\xA9\n\n"}));
    Received got;
    auto head = http_stream(post(server.url("/s")), {}, collect(got));
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->header("content-type"), "text/event-stream");
    // 30 ms apart, each piece reaches the receiver on its own.
    EXPECT_EQ(got.pieces,
              (std::vector<std::string>{"data: a", "bc\n\n", "data: \xC3", "\xA9\n\n"}));
    for (int s : got.statuses) EXPECT_EQ(s, 200);
    EXPECT_EQ(server.requests().at(0).body, R"({"q":1})");
}

TEST(HttpStream, AnErrorStatusIsStreamedLikeAnyBody) {
    HttpFixture server;
    server.route("/e", FixtureReply{401, "Unauthorized", {}, R"({"error":"bad key"})"});
    Received got;
    auto head = http_stream(post(server.url("/e")), {}, collect(got));
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->status, 401);
    // Compared as a whole, because an ordinary body may reach the receiver in any number of
    // pieces.
    EXPECT_EQ(got.all(), R"({"error":"bad key"})");
    for (int s : got.statuses) EXPECT_EQ(s, 401);
}

TEST(HttpStream, AReceiverThatStopsEndsTheTransferAsASuccess) {
    HttpFixture server;
    FixtureReply r = pieces({"one\n", "END\n", "never\n"});
    // The server would hold the connection open for 30 s after its last piece, so finishing within
    // 5 s shows that the receiver's stop ended the transfer.
    r.stall_after_pieces = true;
    server.route("/s", r);
    Received got;
    const auto started = std::chrono::steady_clock::now();
    auto head = http_stream(post(server.url("/s")), {}, collect(got, "END"));
    ASSERT_TRUE(head) << head.error().message;
    // The piece with the marker is kept, and "never" is not delivered although the server goes on
    // to send it.
    EXPECT_EQ(got.all(), "one\nEND\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(HttpStream, FailuresKeepTheirKindAndSayWhetherTheAnswerHadBegun) {
    struct Case {
        const char* name;
        FixtureReply reply;
        HttpError::Kind kind;
    };
    FixtureReply cut = pieces({"data: x\n"});
    cut.cut_after_pieces = true;
    FixtureReply stalled = pieces({"data: x\n"});
    stalled.stall_after_pieces = true;
    FixtureReply silent;
    silent.delay = 20s;  // no head at all
    const std::vector<Case> cases = {
        {"cut", cut, HttpError::Kind::Transfer},
        {"stalled", stalled, HttpError::Kind::Timeout},
        {"silent", silent, HttpError::Kind::Timeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own server; destroying it at the end of the round also wakes a worker
        // that is still stalling or delaying.
        HttpFixture server;
        server.route("/s", c.reply);
        Received got;
        HttpStreamLimits limits;
        // Well above the 30 ms gap before a piece, so the first one gets through, and well below
        // the 20 s and 30 s waits of the server.
        limits.idle_timeout = 400ms;
        const auto started = std::chrono::steady_clock::now();
        auto head = http_stream(post(server.url("/s")), limits, collect(got));
        ASSERT_FALSE(head);
        EXPECT_EQ(head.error().kind, c.kind) << head.error().message;
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        // Only the silent case has no pieces: the client saw no head, so nothing had started. In
        // the other two the piece delivered before the failure must be kept.
        if (c.reply.pieces.empty()) {
            EXPECT_FALSE(head.error().response_started);
            EXPECT_TRUE(got.pieces.empty());
        } else {
            EXPECT_TRUE(head.error().response_started);
            EXPECT_EQ(got.all(), "data: x\n");
        }
    }
}

TEST(HttpStream, AStopRequestCancelsAWaitingStream) {
    HttpFixture server;
    FixtureReply stalled = pieces({"data: x\n"});
    stalled.stall_after_pieces = true;
    server.route("/s", stalled);
    std::stop_source stop;
    HttpStreamLimits limits;
    // No idle time-out is set here, so the stop request is what the test counts on to end the
    // wait.
    limits.stop = stop.get_token();
    Received got;
    std::thread canceller([&] {
        // Real time, which the stream's own waits run on: the stop ends a read under way.
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    auto head = http_stream(post(server.url("/s")), limits, collect(got));
    // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
    // that is still joinable would terminate the process.
    canceller.join();
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().message, "the request was cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST(HttpStream, NothingListeningIsAConnectFailure) {
    int port = 0;
    {
        // Borrows a free port from a fixture whose destructor closes the listening socket at the
        // end of this block, so the request below finds nobody there.
        HttpFixture gone;
        port = gone.port();
    }
    Received got;
    auto head =
        http_stream(post("http://127.0.0.1:" + std::to_string(port) + "/s"), {}, collect(got));
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().kind, HttpError::Kind::Connect);
    EXPECT_FALSE(head.error().response_started);
}

}  // namespace
}  // namespace wf::net
