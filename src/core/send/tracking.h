// Open and click tracking through an outside tracking server: a hidden one-pixel image at
// {base}/t/{id} and every web link sent through {base}/c/{id}/{target in base64url}. Both run on
// the HTML before it is built (and signed or encrypted).
#pragma once

#include <string>
#include <string_view>

namespace wf::core::send {

// The image tag directly before the last "</body>", or at the end when there is none.
std::string inject_tracking_pixel(std::string_view html, std::string_view base_url,
                                  std::string_view tracking_id);

// Rewrites each href="http…" link into a click address; links already under the base stay.
// The target is the address the reader's browser would open: HTML character references in the
// attribute (&amp;) are decoded before it is encoded.
std::string rewrite_tracking_links(std::string_view html, std::string_view base_url,
                                   std::string_view tracking_id);

}  // namespace wf::core::send
