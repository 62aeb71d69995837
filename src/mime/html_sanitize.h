// Mail HTML made inert before the back end hands it over: what could act is removed (scripts,
// frames, forms, objects, meta refreshes and base links with their content, event-handler
// attributes, script addresses); everything else passes as written.
#pragma once

#include <string>
#include <string_view>

namespace wf::mime {

std::string sanitize_mail_html(std::string_view html);

}  // namespace wf::mime
