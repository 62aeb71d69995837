// Text placed in HTML: the characters that could end or open markup written as references.
#pragma once

#include <string>
#include <string_view>

namespace wf {

// "<", ">" and '"' always become &lt; &gt; &quot;. "&" (&amp;) and "'" (&#39;) as the place
// needs: a value whose own character references are kept as written leaves "&" alone. Every
// other byte, UTF-8 sequences included, passes unchanged.
struct HtmlEscapes {
    bool ampersand = true;
    bool apostrophe = true;
};

void append_html_escaped(std::string& out, std::string_view text, HtmlEscapes escapes = {});
std::string html_escaped(std::string_view text, HtmlEscapes escapes = {});

}  // namespace wf
