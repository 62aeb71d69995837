#include "mime/detail/header_breaks.h"

#include <functional>
#include <optional>

#include "mime/detail/gmime.h"
#include "util/strings.h"

namespace wf::mime::detail {

namespace {

constexpr int kMaxDepth = 64;
constexpr int kMaxParts = 10000;
constexpr std::size_t kPassedStep = std::size_t{4} << 20;

struct Line {
    std::string_view text;  // without its line break
    std::size_t begin = 0;
    std::size_t next = 0;  // where the next line begins
};

Line line_at(std::string_view raw, std::size_t pos) {
    std::size_t nl = raw.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? raw.size() : nl;
    Line l;
    l.begin = pos;
    l.next = nl == std::string_view::npos ? raw.size() : nl + 1;
    if (end > pos && raw[end - 1] == '\r') --end;
    l.text = raw.substr(pos, end - pos);
    return l;
}

// name ":" where the name is printable ASCII but the colon (RFC 5322 ftext), spaces or tabs
// allowed before the colon (obsolete syntax).
bool is_field_line(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size()) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x21 || c > 0x7e || c == ':') break;
        ++i;
    }
    if (i == 0) return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i < line.size() && line[i] == ':';
}

bool is_continuation(std::string_view line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// "--" boundary, then "--" or nothing, then only spaces and tabs.
bool is_delimiter_of(std::string_view line, std::string_view boundary) {
    if (line.size() < boundary.size() + 2 || line[0] != '-' || line[1] != '-') return false;
    if (line.substr(2, boundary.size()) != boundary) return false;
    std::string_view rest = line.substr(2 + boundary.size());
    if (rest.size() >= 2 && rest[0] == '-' && rest[1] == '-') rest.remove_prefix(2);
    return rest.find_first_not_of(" \t") == std::string_view::npos;
}

bool is_close_delimiter(std::string_view line, std::string_view boundary) {
    return line.size() >= boundary.size() + 4 && line.substr(2 + boundary.size(), 2) == "--";
}

struct Scanner {
    std::string_view raw;
    std::vector<std::size_t> breaks;
    int parts = 0;
    const std::function<void(std::size_t)>* passed = nullptr;
    std::size_t reported = 0;

    // The line at pos; the scan only ever goes on from there.
    Line line_from(std::size_t pos) {
        if (passed && *passed && pos >= reported + kPassedStep) {
            reported = pos;
            (*passed)(pos);
        }
        return line_at(raw, pos);
    }

    // Whether line is a delimiter of one of the enclosing multiparts.
    static bool ends_part(std::string_view line, const std::vector<std::string>& outer) {
        if (line.size() < 2 || line[0] != '-' || line[1] != '-') return false;
        for (const auto& b : outer)
            if (is_delimiter_of(line, b)) return true;
        return false;
    }

    // The boundary of a multipart Content-Type value, read by GMime as it reads it.
    static std::optional<std::string> boundary_of(std::string_view content_type) {
        std::size_t b = content_type.find_first_not_of(" \t\r\n");
        if (b == std::string_view::npos ||
            !wf::equals_ignoring_ascii_case(content_type.substr(b, 9), "multipart"))
            return std::nullopt;
        init_gmime();
        std::string value(content_type);
        GPtr<GMimeContentType> ct(g_mime_content_type_parse(nullptr, value.c_str()));
        if (!ct || !g_mime_content_type_is_type(ct.get(), "multipart", "*")) return std::nullopt;
        const char* boundary = g_mime_content_type_get_parameter(ct.get(), "boundary");
        if (!boundary || !*boundary) return std::nullopt;
        return std::string(boundary);
    }

    // Scans the entity (header block and body) that starts at pos; returns where it ends: the
    // start of a delimiter line of an enclosing multipart, or the end of raw.
    std::size_t entity(std::size_t pos, const std::vector<std::string>& outer, int depth) {
        const bool top = outer.empty();
        std::size_t valid_end = pos;  // just after the last header field and its continuations
        bool seen_field = false;
        bool previous_valid = false;  // the line before is a field or its continuation
        bool junk_after_last_field = false;
        std::string content_type;
        bool in_content_type = false;
        std::optional<std::size_t> body;
        while (pos < raw.size()) {
            Line line = line_from(pos);
            if (line.text.empty()) {
                body = line.next;
                break;
            }
            if (!top && ends_part(line.text, outer)) break;
            if (previous_valid && is_continuation(line.text)) {
                if (in_content_type) content_type.append(line.text);
                valid_end = line.next;
            } else if (is_field_line(line.text)) {
                seen_field = true;
                previous_valid = true;
                junk_after_last_field = false;
                valid_end = line.next;
                std::size_t colon = line.text.find(':');
                std::string_view name = line.text.substr(0, colon);
                while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
                    name.remove_suffix(1);
                in_content_type = wf::equals_ignoring_ascii_case(name, "Content-Type");
                if (in_content_type) content_type = std::string(line.text.substr(colon + 1));
            } else {
                // The block's own first delimiter: the multipart's body has begun.
                if (seen_field && line.text.size() >= 2 && line.text[0] == '-' &&
                    line.text[1] == '-') {
                    auto own = boundary_of(content_type);
                    if (own && is_delimiter_of(line.text, *own)) {
                        junk_after_last_field = true;
                        break;
                    }
                }
                previous_valid = false;
                in_content_type = false;
                junk_after_last_field = true;
            }
            pos = line.next;
        }
        if (junk_after_last_field && (seen_field || !top)) {
            breaks.push_back(valid_end);
            body = valid_end;
        }
        if (!body) return pos;

        auto boundary = boundary_of(content_type);
        if (!boundary || depth >= kMaxDepth) return top ? raw.size() : next_end(*body, outer);
        std::vector<std::string> inner = outer;
        inner.push_back(*boundary);
        pos = *body;
        while (pos < raw.size()) {
            Line line = line_from(pos);
            if (line.text.size() >= 2 && line.text[0] == '-' && line.text[1] == '-') {
                if (is_delimiter_of(line.text, *boundary)) {
                    if (is_close_delimiter(line.text, *boundary))
                        return top ? raw.size() : next_end(line.next, outer);
                    if (++parts > kMaxParts) return raw.size();
                    pos = entity(line.next, inner, depth + 1);
                    continue;
                }
                if (!top && ends_part(line.text, outer)) return line.begin;
            }
            pos = line.next;
        }
        return raw.size();
    }

    // The start of the next delimiter line of an enclosing multipart from pos, or the end.
    std::size_t next_end(std::size_t pos, const std::vector<std::string>& outer) {
        while (pos < raw.size()) {
            Line line = line_from(pos);
            if (ends_part(line.text, outer)) return line.begin;
            pos = line.next;
        }
        return raw.size();
    }
};

}  // namespace

std::vector<std::size_t> missing_header_breaks(std::string_view raw,
                                               const std::function<void(std::size_t)>& passed) {
    Scanner s{raw, {}, 0, &passed};
    s.entity(0, {}, 0);
    return std::move(s.breaks);
}

std::string with_header_breaks(std::string_view raw, const std::vector<std::size_t>& at) {
    std::string out;
    out.reserve(raw.size() + 2 * at.size());
    std::size_t from = 0;
    for (std::size_t offset : at) {
        if (offset < from || offset > raw.size()) continue;
        out.append(raw.substr(from, offset - from));
        bool crlf = offset >= 2 && raw[offset - 1] == '\n' && raw[offset - 2] == '\r';
        out.append(crlf ? "\r\n" : "\n");
        from = offset;
    }
    out.append(raw.substr(from));
    return out;
}

}  // namespace wf::mime::detail
