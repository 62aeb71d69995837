// HTML made inert on the back end: what could act is removed (scripts, frames, forms, objects,
// meta refreshes and base links with their content, event-handler attributes, script
// addresses, srcset and styles that would fetch from outside), judged on attribute values as a
// browser reads them (character references decoded); everything else passes as written. Only
// the body of a decrypted message goes through it (crypto/decrypted.h); stored mail HTML
// reaches the front end as the server sent it, and the front end cleans it and shows it in a
// sandboxed frame without scripts (frontend/src/mail/SafeMailFrame.tsx).
#pragma once

#include <string>
#include <string_view>

namespace wf::mime {

std::string sanitize_mail_html(std::string_view html);

}  // namespace wf::mime
