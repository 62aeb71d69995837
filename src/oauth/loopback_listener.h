// The receiving end of a browser sign-in (RFC 8252 loopback redirect): a listener on
// 127.0.0.1 at a port the system picks, waiting for the provider's redirect to
// http://127.0.0.1:<port>/callback and answering it with a small HTML page.
//
// The wait serves every connection that comes, one request line each, until one of them settles
// the sign-in or the time runs out: a connection that sends nothing, a probe or a favicon request
// (no "code" and no "error") is closed and the wait goes on. A request that carries "code" or
// "error" settles it only with the state that went into the authorization URL; one with another
// state (or none) comes from someone else (another local process, a page trying ports): it is
// answered with status 400 and ignored, and the wait goes on for the provider's redirect.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "oauth/sign_in_error.h"
#include "util/result.h"

namespace wf::oauth {

struct CallbackWait {
    std::chrono::milliseconds limit{300'000};           // for the whole sign-in
    std::chrono::milliseconds request_timeout{10'000};  // per connection, for its request line
    std::size_t max_request_line = 8192;
    // Requested when the program is closing: the wait ends at once, Cancelled with
    // kCallbackCancelledText (also a wait that begins afterwards), instead of sitting out a
    // browser step's minutes.
    std::stop_token stop;
};

inline constexpr const char* kCallbackTimeoutText =
    "OAuth timed out — no callback received within 5 minutes";

inline constexpr const char* kCallbackCancelledText = "Sign-in cancelled: Wrenfold is closing";

class LoopbackListener {
  public:
    // Listener: "Failed to bind loopback server: {}" or "Failed to get local address: {}".
    static Result<LoopbackListener, SignInError> bind();

    LoopbackListener(LoopbackListener&&) noexcept;
    LoopbackListener& operator=(LoopbackListener&&) noexcept;
    ~LoopbackListener();

    std::uint16_t port() const;
    // "http://127.0.0.1:{port}/callback"
    std::string redirect_uri() const;

    // Blocks the calling thread until the redirect arrives or `limit` passes; the listener is
    // closed afterwards. Gives the authorization code, or the error: TimedOut
    // (kCallbackTimeoutText), Cancelled, Listener ("Failed to accept connection: {}") or Refused
    // ("OAuth error: {} — {}").
    Result<std::string, SignInError> wait_for_callback(std::string_view expected_state,
                                                       const CallbackWait& wait = {}) &&;

  private:
    struct Impl;
    explicit LoopbackListener(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// What one request to the listener means, read from the bytes it sent (any bytes; its request
// line counts): nothing yet (no outcome: the wait goes on; a stranger's request, one with another
// state, still gets stranger_page), or the sign-in's outcome with the page to answer it with.
struct CallbackRequest {
    std::optional<Result<std::string, SignInError>> outcome;
    std::optional<std::string> page;
};
CallbackRequest read_callback_request(std::string_view bytes, std::string_view expected_state);

std::string success_page();
std::string error_page(std::string_view error, std::string_view description);
std::string stranger_page();
// The whole HTTP/1.1 response carrying the page.
std::string callback_response(std::string_view page, std::string_view status = "200 OK");

}  // namespace wf::oauth
