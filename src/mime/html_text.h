// The two readings a message body gets in the other form: HTML as plain text, plain text as HTML.
#pragma once

#include <string>
#include <string_view>

namespace wf::mime {

// A plain reading of an HTML body: tags dropped (script and style with their content), line
// breaks for block elements, the common entities decoded, CRs dropped, trimmed at both ends.
std::string html_to_text(std::string_view html);

// Plain text as an HTML document that keeps its white space, with &, <, >, " escaped and each
// line break (CRLF, LF or a lone CR) one <br>: inside white-space: pre-wrap a line end kept
// beside the <br> would break the line a second time.
std::string text_to_html(std::string_view text);
// The same text as the block inside that document's body (the <div> alone), to join another
// HTML body.
std::string text_to_html_block(std::string_view text);
// Whether the HTML body is text_to_html's rendering of the text (a plain-text message gets one).
bool is_text_rendering(std::string_view html, std::string_view text);

// The text with every CRLF and every lone CR made one LF: a text body as a reader shows it and
// an editor quotes it, whatever line ends its transport used.
std::string with_lf_line_ends(std::string_view text);

}  // namespace wf::mime
