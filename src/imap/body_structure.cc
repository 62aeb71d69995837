#include "imap/body_structure.h"

#include "util/strings.h"

namespace wf::imap {
namespace {

using wire::Value;

constexpr int kMaxDepth = 32;

std::optional<std::string> text_of(const Value& v) {
    if (v.kind == Value::Kind::String || v.kind == Value::Kind::Atom) return v.text;
    return std::nullopt;
}

std::string lower_text(const Value& v) {
    return wf::lower_ascii(text_of(v).value_or(""));
}

// A body-fld-param list ("(" string SP string *(SP string SP string) ")" or NIL): the lower-cased
// value of `name`, when the list has it.
std::optional<std::string> parameter(const Value& params, std::string_view name) {
    if (params.kind != Value::Kind::List) return std::nullopt;
    for (std::size_t i = 0; i + 1 < params.items.size(); i += 2) {
        std::string key = lower_text(params.items[i]);
        // RFC 2231 continuations and charsets: name*, name*0, name*0* ...
        if (const auto star = key.find('*'); star != std::string::npos) key.resize(star);
        if (key == name) return text_of(params.items[i + 1]);
    }
    return std::nullopt;
}

// body-fld-dsp = "(" string SP body-fld-param ")" / nil
void read_disposition(const Value& dsp, BodyStructure& out) {
    if (dsp.kind != Value::Kind::List || dsp.items.empty()) return;
    out.disposition = lower_text(dsp.items[0]);
    if (dsp.items.size() > 1 && parameter(dsp.items[1], "filename")) out.named = true;
}

std::optional<BodyStructure> read(const Value& v, int depth) {
    if (v.kind != Value::Kind::List || v.items.empty() || depth > kMaxDepth) return std::nullopt;
    BodyStructure out;
    const std::vector<Value>& items = v.items;
    if (items[0].kind == Value::Kind::List) {
        // body-type-mpart = 1*body SP media-subtype [SP body-ext-mpart]
        std::size_t i = 0;
        for (; i < items.size() && items[i].kind == Value::Kind::List; ++i) {
            auto part = read(items[i], depth + 1);
            if (!part) return std::nullopt;
            out.parts.push_back(std::move(*part));
        }
        out.type = "multipart";
        if (i < items.size()) out.subtype = lower_text(items[i++]);
        // body-ext-mpart = body-fld-param [SP body-fld-dsp [SP body-fld-lang ...]]
        if (i < items.size()) {
            out.protocol = wf::lower_ascii(parameter(items[i], "protocol").value_or(""));
            ++i;
        }
        if (i < items.size()) read_disposition(items[i], out);
        return out;
    }
    // body-type-1part: type, subtype, params, id, description, encoding, octets, then lines for
    // text, or envelope, body and lines for an attached message; then md5, disposition, ...
    if (items.size() < 7) return std::nullopt;
    out.type = lower_text(items[0]);
    out.subtype = lower_text(items[1]);
    if (parameter(items[2], "name")) out.named = true;
    out.smime_type = wf::lower_ascii(parameter(items[2], "smime-type").value_or(""));
    if (auto id = text_of(items[3])) out.content_id = std::move(id);
    std::size_t after = 7;
    if (out.type == "text") after = 8;
    if (out.type == "message" && (out.subtype == "rfc822" || out.subtype == "global")) after = 10;
    const std::size_t disposition = after + 1;  // after body-fld-md5
    if (disposition < items.size()) read_disposition(items[disposition], out);
    return out;
}

bool is_inline_text(const BodyStructure& p, bool top) {
    if (p.disposition == "attachment" || (p.named && !top)) return false;
    return p.type == "text" && (p.subtype == "plain" || p.subtype == "html");
}

bool files_in(const BodyStructure& p, bool top) {
    if (p.type == "multipart") {
        if (top && p.subtype == "encrypted" &&
            p.protocol.find("pgp-encrypted") != std::string::npos)
            return false;
        // A multipart/signed's parts after the first are its signature.
        const std::size_t parts =
            p.subtype == "signed" ? std::min<std::size_t>(p.parts.size(), 1) : p.parts.size();
        for (std::size_t i = 0; i < parts; ++i)
            if (files_in(p.parts[i], false)) return true;
        return false;
    }
    if (top && p.type == "application" && p.subtype == "pkcs7-mime" &&
        p.smime_type.find("enveloped-data") != std::string::npos)
        return false;
    if (is_inline_text(p, top)) return false;
    if (p.content_id && p.type == "image") return false;
    return true;
}

}  // namespace

std::optional<BodyStructure> read_body_structure(const wire::Value& value) {
    return read(value, 0);
}

bool holds_files(const BodyStructure& structure) {
    return files_in(structure, true);
}

}  // namespace wf::imap
