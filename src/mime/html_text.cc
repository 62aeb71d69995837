#include "mime/html_text.h"

#include <cctype>
#include <utility>

#include "mime/detail/html_entities.h"
#include "util/html_escape.h"
#include "util/strings.h"

namespace wf::mime {

std::string with_lf_line_ends(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
        } else if (i + 1 >= text.size() || text[i + 1] != '\n') {
            out += '\n';
        }
    }
    return out;
}

std::string text_to_html_block(std::string_view text) {
    const std::string lines = with_lf_line_ends(text);
    std::string out = "<div style=\"white-space: pre-wrap\">";
    for (std::size_t start = 0;;) {
        const std::size_t lf = lines.find('\n', start);
        // An apostrophe is plain text in element content; it stays as typed.
        append_html_escaped(out, std::string_view(lines).substr(start, lf - start),
                            {.apostrophe = false});
        if (lf == std::string::npos) break;
        out += "<br>";
        start = lf + 1;
    }
    out += "</div>";
    return out;
}

std::string text_to_html(std::string_view text) {
    return "<html><body>" + text_to_html_block(text) + "</body></html>";
}

bool is_text_rendering(std::string_view html, std::string_view text) {
    // A rendering begins with its own block: most HTML bodies are told apart without rendering
    // the text.
    constexpr std::string_view kStart = "<html><body><div style=\"white-space: pre-wrap\">";
    if (html.size() < kStart.size() || html.substr(0, kStart.size()) != kStart) return false;
    return html == text_to_html(text);
}

std::string html_to_text(std::string_view html) {
    std::string out;
    out.reserve(html.size() / 2);
    std::size_t i = 0;
    auto starts_tag = [&](std::size_t at, std::string_view name) {
        if (at + name.size() > html.size()) return false;
        if (!wf::equals_ignoring_ascii_case(html.substr(at, name.size()), name)) return false;
        std::size_t after = at + name.size();
        return after >= html.size() || !std::isalnum(static_cast<unsigned char>(html[after]));
    };
    while (i < html.size()) {
        char c = html[i];
        if (c == '<') {
            std::size_t close = html.find('>', i);
            if (close == std::string_view::npos) break;
            std::size_t name_at = i + 1;
            bool end_tag = name_at < html.size() && html[name_at] == '/';
            if (end_tag) ++name_at;
            for (std::string_view skip : {std::string_view("script"), std::string_view("style")}) {
                if (end_tag || !starts_tag(name_at, skip)) continue;
                // drop everything up to the matching end tag
                std::size_t k = close;
                while ((k = html.find("</", k)) != std::string_view::npos &&
                       !starts_tag(k + 2, skip))
                    k += 2;
                std::size_t end =
                    k == std::string_view::npos ? std::string_view::npos : html.find('>', k);
                close = end == std::string_view::npos ? html.size() - 1 : end;
            }
            for (std::string_view block :
                 {"br", "p", "div", "tr", "li", "h1", "h2", "h3", "h4", "h5", "h6"}) {
                if (starts_tag(name_at, block)) {
                    if (!out.empty() && out.back() != '\n') out += '\n';
                    break;
                }
            }
            // Cells of a row read apart: "Orange 3 €", not "Orange3 €".
            if (!end_tag && (starts_tag(name_at, "td") || starts_tag(name_at, "th")) &&
                !out.empty() && out.back() != '\n' && out.back() != ' ' && out.back() != '\t')
                out += ' ';
            i = close + 1;
            continue;
        }
        // A run of text up to the next tag, its character references read as the browser
        // reads them (&euro;, &#8364;, &hellip; ...). A no-break space counts as a space.
        std::size_t run_end = html.find('<', i);
        if (run_end == std::string_view::npos) run_end = html.size();
        std::string run;
        run.reserve(run_end - i);
        for (std::size_t k = i; k < run_end; ++k) {
            if (html.substr(k, 6) == "&nbsp;") {
                run += ' ';
                k += 5;
                continue;
            }
            run += html[k];
        }
        // CR goes after the decoding: a reference (&#13;) can stand for one too.
        for (char c : detail::decode_character_references(run, detail::RefContext::text))
            if (c != '\r') out += c;
        i = run_end;
    }
    std::size_t e = out.find_last_not_of(" \t\r\n");
    out.erase(e == std::string::npos ? 0 : e + 1);
    std::size_t b = out.find_first_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : out.substr(b);
}

}  // namespace wf::mime
