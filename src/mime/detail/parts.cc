#include "mime/detail/parts.h"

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

}  // namespace

void collect_parts(GMimeObject* object, std::vector<Part>& out, int depth) {
    if (!object || depth > 64 || out.size() > 10000) return;
    Part p;
    p.object = object;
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

    if (GMIME_IS_MULTIPART(object)) {
        p.kind = BodyKind::Multipart;
        out.push_back(std::move(p));
        GMimeMultipart* mp = GMIME_MULTIPART(object);
        int n = g_mime_multipart_get_count(mp);
        for (int i = 0; i < n; ++i) collect_parts(g_mime_multipart_get_part(mp, i), out, depth + 1);
        return;
    }
    if (GMIME_IS_MESSAGE_PART(object)) {
        p.kind = BodyKind::Message;
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        p.message_length = inner ? serialized_length(GMIME_OBJECT(inner)) : 0;
        out.push_back(std::move(p));
        return;
    }
    if (GMIME_IS_TEXT_PART(object) && wf::equals_ignoring_ascii_case(p.media_type, "text")) {
        p.kind =
            wf::equals_ignoring_ascii_case(p.subtype, "html") ? BodyKind::Html : BodyKind::Text;
        p.body = wf::repair_utf8(take_gchar(g_mime_text_part_get_text(GMIME_TEXT_PART(object))));
    } else if (GMIME_IS_PART(object)) {
        const char* disp = g_mime_object_get_disposition(object);
        p.kind = disp && wf::equals_ignoring_ascii_case(disp, "inline") ? BodyKind::InlineBytes
                                                                        : BodyKind::Bytes;
        p.body = decoded_bytes(GMIME_PART(object));
    }
    out.push_back(std::move(p));
}

}  // namespace wf::mime::detail
