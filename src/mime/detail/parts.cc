#include "mime/detail/parts.h"

#include <algorithm>

#include "mime/detail/charsets.h"
#include "mime/detail/gmime.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace wf::mime::detail {

namespace {

std::string decoded_bytes(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return {};
    GPtr<GMimeStream> mem(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, mem.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
    return bytes ? std::string(reinterpret_cast<const char*>(bytes->data), bytes->len)
                 : std::string();
}

std::uint64_t serialized_length(GMimeObject* object) {
    GPtr<GMimeStream> mem(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(object, nullptr, mem.get());
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem.get()));
    return bytes ? bytes->len : 0;
}

// RFC 2045 token characters: printable ASCII but space and tspecials.
bool is_token_char(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return false;
    return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// Skips spaces, folding and (nested) comments from i.
std::size_t skip_cfws(std::string_view v, std::size_t i) {
    int depth = 0;
    while (i < v.size()) {
        char c = v[i];
        if (depth > 0 && c == '\\') {
            i += 2;
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if (depth == 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            break;
        }
        ++i;
    }
    return std::min(i, v.size());
}

std::size_t skip_token(std::string_view v, std::size_t i) {
    while (i < v.size() && is_token_char(v[i])) ++i;
    return i;
}

}  // namespace

bool is_valid_content_type(std::string_view value) {
    std::size_t i = skip_cfws(value, 0);
    std::size_t type_end = skip_token(value, i);
    if (type_end == i) return false;
    i = skip_cfws(value, type_end);
    if (i >= value.size() || value[i] != '/') return false;
    i = skip_cfws(value, i + 1);
    return skip_token(value, i) > i;
}

void collect_parts(GMimeObject* object, std::vector<Part>& out, int depth, PartBodies bodies,
                   int parent, int position) {
    const bool decode = bodies == PartBodies::Decoded;
    if (!object || depth > 64 || out.size() > 10000) return;
    Part p;
    p.object = object;
    p.parent = parent;
    p.position = position;
    p.has_content_type = has_header(object, "Content-Type");
    GMimeContentType* ct = g_mime_object_get_content_type(object);
    if (ct) {
        const char* media = g_mime_content_type_get_media_type(ct);
        const char* sub = g_mime_content_type_get_media_subtype(ct);
        p.media_type = media ? media : "";
        p.subtype = sub ? sub : "";
    }
    if (const char* cid = g_mime_object_get_content_id(object); cid && *cid)
        p.content_id = wf::repair_utf8(cid);
    if (const char* disp = g_mime_object_get_disposition(object);
        disp && wf::equals_ignoring_ascii_case(disp, "attachment"))
        p.attachment_disposition = true;
    for (auto [name, read] :
         {std::pair{"filename", &g_mime_object_get_content_disposition_parameter},
          std::pair{"name", &g_mime_object_get_content_type_parameter}})
        if (const char* v = read(object, name); v && *v) p.named = true;

    if (GMIME_IS_MULTIPART(object)) {
        p.kind = BodyKind::Multipart;
        const int self = static_cast<int>(out.size());
        out.push_back(std::move(p));
        GMimeMultipart* mp = GMIME_MULTIPART(object);
        int n = g_mime_multipart_get_count(mp);
        for (int i = 0; i < n; ++i)
            collect_parts(g_mime_multipart_get_part(mp, i), out, depth + 1, bodies, self, i);
        if (n == 0) {
            // No delimiter line was found (a wrong or missing boundary): the text is all in
            // the preamble, and it is the message's text.
            const char* preamble = g_mime_multipart_get_prologue(mp);
            if (preamble && *preamble) {
                Part text;
                text.object = object;
                text.parent = self;
                text.has_content_type = true;
                text.media_type = "text";
                text.subtype = "plain";
                text.kind = BodyKind::Text;
                text.body = wf::repair_utf8(preamble);
                out.push_back(std::move(text));
            }
        }
        return;
    }
    if (GMIME_IS_MESSAGE_PART(object)) {
        p.kind = BodyKind::Message;
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        p.message_length = inner && decode ? serialized_length(GMIME_OBJECT(inner)) : 0;
        out.push_back(std::move(p));
        return;
    }
    if (p.has_content_type && !p.attachment_disposition && GMIME_IS_PART(object)) {
        auto value = last_raw(object, "Content-Type");
        if (!value || !is_valid_content_type(*value)) {
            // A Content-Type that does not parse reads as text/plain (RFC 2045, 5.2); its
            // charset is not known, so the bytes are read as an unlabelled text part's.
            p.media_type = "text";
            p.subtype = "plain";
            p.kind = BodyKind::Text;
            if (decode) p.body = wf::repair_utf8(decoded_bytes(GMIME_PART(object)));
            out.push_back(std::move(p));
            return;
        }
    }
    if (GMIME_IS_TEXT_PART(object) && wf::equals_ignoring_ascii_case(p.media_type, "text")) {
        p.kind =
            wf::equals_ignoring_ascii_case(p.subtype, "html") ? BodyKind::Html : BodyKind::Text;
        if (decode) p.body = wf::repair_utf8(text_of_part(GMIME_PART(object)));
    } else if (GMIME_IS_PART(object)) {
        const char* disp = g_mime_object_get_disposition(object);
        p.kind = disp && wf::equals_ignoring_ascii_case(disp, "inline") ? BodyKind::InlineBytes
                                                                        : BodyKind::Bytes;
        if (decode) p.body = decoded_bytes(GMIME_PART(object));
    }
    out.push_back(std::move(p));
}

}  // namespace wf::mime::detail
