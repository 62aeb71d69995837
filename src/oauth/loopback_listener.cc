/*
 * Receives the browser's redirect on a loopback port and turns it into an authorization code or an
 * error. wait_for_callback runs an io_context on the calling thread; accept_loop takes connections
 * there and starts one serve coroutine for each, which passes the received bytes to
 * read_callback_request. The coroutines, the deadline and the stop request share one WaitState,
 * and settle lets only the first outcome in. Since all of them touch that state from the thread
 * running the context, it needs no lock. Stopping the context is what ends the wait.
 */
#include "oauth/loopback_listener.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <optional>

#include "oauth/form.h"
#include "util/html_escape.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace wf::oauth {

using asio::ip::tcp;

// The acceptor is built on io, so io must be declared first: members are destroyed in reverse
// order, and the acceptor has to go before its context. Living on the heap, both keep their
// addresses when the LoopbackListener is moved.
struct LoopbackListener::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
};

namespace {

constexpr std::string_view kLoopbackListenerTarget = "wrenfold_app::oauth_state";
constexpr const char* kBodyStyle = "font-family:system-ui;padding:40px;text-align:center";

using Outcome = Result<std::string, SignInError>;

// The request target of the first line: the second whitespace-separated piece, else "/".
std::string request_target(std::string_view request) {
    std::string_view line = request.substr(0, request.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view pieces[2];
    int count = 0;
    std::size_t i = 0;
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
    };
    // "GET /callback?code=x HTTP/1.1" gives "GET" and "/callback?code=x"; the loop stops before
    // the version.
    while (i < line.size() && count < 2) {
        while (i < line.size() && space(line[i])) ++i;
        std::size_t start = i;
        while (i < line.size() && !space(line[i])) ++i;
        // The test skips the empty piece that trailing blanks leave: "GET " counts one piece, so
        // the result is "/".
        if (i > start) pieces[count++] = line.substr(start, i - start);
    }
    return count >= 2 ? std::string(pieces[1]) : std::string("/");
}

}  // namespace

CallbackRequest read_callback_request(std::string_view bytes, std::string_view expected_state) {
    const std::string request = repair_utf8(bytes);
    // The prefix only completes the target into a URL to split: "/callback?code=abc&state=xyz"
    // leaves the query "code=abc&state=xyz". The query is a view into this string, which must
    // therefore stay alive until form_decode has run.
    const std::string url = "http://127.0.0.1" + request_target(request);
    std::string_view query;
    if (auto q = url.find('?'); q != std::string::npos) {
        query = std::string_view(url).substr(q + 1);
        query = query.substr(0, query.find('#'));
    }
    auto params = form_decode(query);
    const bool has_error = params.count("error") != 0;
    const bool has_code = params.count("code") != 0;
    // Tested before the state, so a favicon request gets neither a page nor the warning that serve
    // logs for a wrong state.
    if (!has_error && !has_code) return {};
    // Only the provider's redirect knows the state that went into the authorization URL. Any
    // other process here, or a page in the browser trying ports on 127.0.0.1, could otherwise end
    // (or spoil) the sign-in with one request: it is answered, and the wait goes on.
    auto state = params.find("state");
    if (state == params.end() || state->second != expected_state)
        return {std::nullopt, stranger_page()};
    // An error wins when the redirect carries both "error" and "code".
    if (has_error) {
        const std::string& error = params["error"];
        auto d = params.find("error_description");
        const std::string description = d == params.end() ? "Unknown error" : d->second;
        return {Outcome(Err{SignInError{SignInError::Kind::Refused,
                                        fmt("OAuth error: {} — {}", error, description)}}),
                error_page(error, description)};
    }
    return {Outcome(params["code"]), success_page()};
}

namespace {

// Lives on the stack of wait_for_callback while coroutines and handlers hold references to it, so
// the io_context must be destroyed before it. A filled outcome also serves as the flag that the
// wait is settled.
struct WaitState {
    asio::io_context* io = nullptr;
    std::string expected_state;
    CallbackWait options;
    std::optional<Outcome> outcome;
};

SignInError timed_out() {
    return {SignInError::Kind::TimedOut, kCallbackTimeoutText};
}

SignInError cancelled() {
    return {SignInError::Kind::Cancelled, kCallbackCancelledText};
}

// The first outcome stays; later calls do nothing. Closing the acceptor makes a pending accept
// complete with an error, and accept_loop looks at the outcome before that error, so the close
// isn't reported as a failed accept.
void settle(WaitState& st, Outcome o, tcp::acceptor& acceptor) {
    if (st.outcome) return;
    st.outcome = std::move(o);
    asio::error_code ignored;
    acceptor.close(ignored);
}

// Handles one connection from request line to answer. The socket is shared because the timer
// handlers keep their own reference to it and may run after this coroutine has finished.
asio::awaitable<void> serve(std::shared_ptr<tcp::socket> socket, WaitState& st,
                            tcp::acceptor& acceptor) {
    auto executor = co_await asio::this_coro::executor;
    asio::steady_timer timer(executor);
    timer.expires_after(st.options.request_timeout);
    // A silent connection is closed when its time is up; the wait goes on without it.
    timer.async_wait([socket](asio::error_code ec) {
        // A cancelled timer still calls its handler, with an error set; only a timer that really
        // expired may close the socket.
        if (!ec) {
            asio::error_code ignored;
            socket->close(ignored);
        }
    });
    std::string request;
    asio::error_code ec;
    // Reading stops with an error once max_request_line bytes hold no line feed, and the
    // connection is then dropped without an answer. Bytes after the first line may also land in
    // the buffer; request_target cuts them off.
    co_await asio::async_read_until(*socket,
                                    asio::dynamic_buffer(request, st.options.max_request_line),
                                    '\n', asio::redirect_error(asio::use_awaitable, ec));
    timer.cancel();
    // The end of the stream after some bytes still gives a request (a line without LF).
    if (ec && !(ec == asio::error::eof && !request.empty())) co_return;
    // Another connection may have settled the sign-in while this one was suspended in the read.
    if (st.outcome) co_return;
    CallbackRequest d = read_callback_request(request, st.expected_state);
    const bool settles = d.outcome.has_value();
    if (settles) {
        // Settled before the page is written, because the write suspends this coroutine and
        // another connection could otherwise settle meanwhile.
        settle(st, std::move(*d.outcome), acceptor);
    } else if (d.page) {
        log::warn(kLoopbackListenerTarget,
                  "OAuth callback listener: a request with another state was ignored");
    } else {
        log::debug(kLoopbackListenerTarget,
                   "OAuth callback listener: request without code or error ignored");
    }
    if (d.page) {
        // asio::buffer only refers to this string, so it must stay in the coroutine's frame until
        // the write has completed.
        const std::string response =
            settles ? callback_response(*d.page) : callback_response(*d.page, "400 Bad Request");
        // The write gets a full request_timeout of its own, so a browser that doesn't read can't
        // hold the coroutine open.
        timer.expires_after(st.options.request_timeout);
        timer.async_wait([socket](asio::error_code e) {
            if (!e) {
                asio::error_code ignored;
                socket->close(ignored);
            }
        });
        asio::error_code write_error;  // a failure to write is dropped
        co_await asio::async_write(*socket, asio::buffer(response),
                                   asio::redirect_error(asio::use_awaitable, write_error));
        timer.cancel();
        asio::error_code ignored;
        socket->shutdown(tcp::socket::shutdown_both, ignored);
    }
    // The context is stopped only after the page has been written; stopping it along with settle
    // would abandon the write. If the overall deadline fires during the write, the stored outcome
    // stands and only the page is cut short.
    if (settles) st.io->stop();
}

// Accepts until there is an outcome. Each connection is spawned and not awaited, so a silent one
// doesn't keep the provider's redirect waiting behind it.
asio::awaitable<void> accept_loop(WaitState& st, tcp::acceptor& acceptor) {
    auto executor = co_await asio::this_coro::executor;
    while (!st.outcome) {
        auto socket = std::make_shared<tcp::socket>(executor);
        asio::error_code ec;
        co_await acceptor.async_accept(*socket, asio::redirect_error(asio::use_awaitable, ec));
        // Must come before the test of ec, since settle closes the acceptor and thereby fails this
        // accept on purpose.
        if (st.outcome) break;
        if (ec) {
            settle(st,
                   Err{SignInError{SignInError::Kind::Listener,
                                   fmt("Failed to accept connection: {}", ec.message())}},
                   acceptor);
            st.io->stop();
            break;
        }
        asio::co_spawn(executor, serve(socket, st, acceptor), asio::detached);
    }
}

}  // namespace

LoopbackListener::LoopbackListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LoopbackListener::LoopbackListener(LoopbackListener&&) noexcept = default;
LoopbackListener& LoopbackListener::operator=(LoopbackListener&&) noexcept = default;
LoopbackListener::~LoopbackListener() = default;

Result<LoopbackListener, SignInError> LoopbackListener::bind() {
    auto impl = std::make_unique<Impl>();
    asio::error_code ec;
    // Port 0 asks the system for a free port, so the real number is known only from local_endpoint
    // after the bind.
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    impl->acceptor.open(endpoint.protocol(), ec);
    // Each step runs only if the one before left ec clear, so the message carries the first
    // failure.
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        return Err{SignInError{SignInError::Kind::Listener,
                               fmt("Failed to bind loopback server: {}", ec.message())}};
    auto local = impl->acceptor.local_endpoint(ec);
    if (ec)
        return Err{SignInError{SignInError::Kind::Listener,
                               fmt("Failed to get local address: {}", ec.message())}};
    impl->port = local.port();
    return LoopbackListener(std::move(impl));
}

// Needs a listener that still owns its Impl: after a move, or after wait_for_callback, impl_ is
// null. The same holds for redirect_uri.
std::uint16_t LoopbackListener::port() const {
    return impl_->port;
}

std::string LoopbackListener::redirect_uri() const {
    return fmt("http://127.0.0.1:{}/callback", impl_->port);
}

Result<std::string, SignInError> LoopbackListener::wait_for_callback(
    std::string_view expected_state, const CallbackWait& wait) && {
    std::unique_ptr<Impl> impl = std::move(impl_);  // consumed: closed when this returns
    WaitState st{&impl->io, std::string(expected_state), wait, std::nullopt};
    {
        // A stop requested before this point runs the callback at once: the post below is then
        // the first thing the context does.
        std::stop_callback closing(wait.stop, [&] {
            // A stop callback runs on whichever thread requests the stop. Posting moves the work
            // to the thread that runs the context, the only one that may touch st and the
            // acceptor.
            asio::post(impl->io, [&] {
                settle(st, Err{cancelled()}, impl->acceptor);
                impl->io.stop();
            });
        });
        asio::steady_timer deadline(impl->io);
        deadline.expires_after(wait.limit);
        deadline.async_wait([&](asio::error_code ec) {
            // An error here means the wait on the timer was cancelled, not that the limit passed.
            if (ec) return;
            settle(st, Err{timed_out()}, impl->acceptor);
            impl->io.stop();
        });
        asio::co_spawn(impl->io, accept_loop(st, impl->acceptor), asio::detached);
        impl->io.run();
    }
    // Leaving the block has unregistered the stop callback, waiting for one still running on
    // another thread, so nothing can post to the context from here on.
    asio::error_code ignored;
    impl->acceptor.close(ignored);
    // Should run() return with no outcome stored, the caller gets TimedOut instead of an empty
    // optional being read.
    Outcome outcome = st.outcome ? std::move(*st.outcome) : Outcome(Err{timed_out()});
    // Pending connections and coroutines go with the context, before the state they refer to.
    impl.reset();
    return outcome;
}

namespace {

// Inserts the content as it is, so callers must escape any text that comes from outside.
std::string page_of(std::string_view content) {
    return fmt("<html><body style=\"{}\">{}</body></html>", kBodyStyle, content);
}

constexpr std::string_view kCloseTab = "<p style=\"color:#888\">You can close this tab.</p>";

}  // namespace

std::string success_page() {
    return page_of(
        "<h2>Authentication successful!</h2>"
        "<p>You can close this tab and return to Wrenfold.</p>");
}

// Both texts come from the redirect's query, so they are escaped before they enter the markup.
std::string error_page(std::string_view error, std::string_view description) {
    return page_of(fmt("<h2>Authentication failed</h2><p>{}: {}</p>{}", html_escaped(error),
                       html_escaped(description), kCloseTab));
}

std::string stranger_page() {
    return page_of(fmt("<h2>Not the sign-in Wrenfold is waiting for</h2>{}", kCloseTab));
}

// Content-Length counts bytes, which is what page.size() gives: an "é" in UTF-8 adds 2, not 1.
std::string callback_response(std::string_view page, std::string_view status) {
    return fmt(
        "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
        "{}\r\nConnection: close\r\n\r\n{}",
        status, page.size(), page);
}

}  // namespace wf::oauth
