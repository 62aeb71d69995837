#include "calendar/dav_xml.h"

#include <pugixml.hpp>

#include <cstring>

namespace wf::calendar {
namespace {

std::string_view local_name(const pugi::xml_node& n) {
    std::string_view name = n.name();
    if (auto colon = name.rfind(':'); colon != std::string_view::npos)
        name.remove_prefix(colon + 1);
    return name;
}

// The next node after `n` in document order, staying inside `root`'s subtree.
pugi::xml_node next_in(const pugi::xml_node& root, pugi::xml_node n) {
    if (n.first_child()) return n.first_child();
    while (n && n != root) {
        if (n.next_sibling()) return n.next_sibling();
        n = n.parent();
    }
    return {};
}

pugi::xml_node first_descendant(const pugi::xml_node& root, std::string_view name) {
    for (pugi::xml_node n = next_in(root, root); n; n = next_in(root, n))
        if (n.type() == pugi::node_element && local_name(n) == name) return n;
    return {};
}

pugi::xml_node first_child(const pugi::xml_node& parent, std::string_view name) {
    for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local_name(c) == name) return c;
    return {};
}

std::optional<std::string> text_of(const pugi::xml_node& n) {
    if (!n) return std::nullopt;
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            if (!*c.value()) return std::nullopt;
            return std::string(c.value());
        }
        if (c.type() == pugi::node_element) return std::nullopt;
    }
    return std::nullopt;
}

Result<void, CalendarError> load(pugi::xml_document& doc, std::string_view xml) {
    const auto r =
        doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_doctype);
    if (!r) return Err{CalendarError::parse(std::string("XML parse error: ") + r.description())};
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_doctype)
            return Err{
                CalendarError::parse("XML parse error: document type declarations are refused")};
    if (!doc.document_element())
        return Err{CalendarError::parse("XML parse error: no root element")};
    return {};
}

pugi::xml_node ok_prop(const pugi::xml_node& response) {
    for (pugi::xml_node ps = response.first_child(); ps; ps = ps.next_sibling()) {
        if (ps.type() != pugi::node_element || local_name(ps) != "propstat") continue;
        auto status = text_of(first_descendant(ps, "status"));
        if (!status || status->find("200") == std::string::npos) continue;
        return first_child(ps, "prop");
    }
    return {};
}

std::optional<std::string> color_of(std::optional<std::string> c) {
    if (!c) return c;
    // "#RRGGBBAA" with an opaque alpha is shown as "#RRGGBB"; other alphas stay.
    if (c->size() == 9 && (*c)[0] == '#' && (c->substr(7) == "FF" || c->substr(7) == "ff"))
        c->resize(7);
    return c;
}

std::optional<std::string> first_href_under(std::string_view xml, std::string_view element) {
    pugi::xml_document doc;
    if (!load(doc, xml)) return std::nullopt;
    pugi::xml_node root = doc.document_element();
    for (pugi::xml_node n = root; n; n = next_in(doc, n)) {
        if (n.type() != pugi::node_element || local_name(n) != element) continue;
        pugi::xml_node href = first_child(n, "href");
        if (!href) continue;
        return text_of(href);
    }
    return std::nullopt;
}

}  // namespace

Result<std::vector<DavCollection>, CalendarError> read_calendar_collections(std::string_view xml) {
    pugi::xml_document doc;
    WF_TRY_VOID(load(doc, xml));
    std::vector<DavCollection> out;
    for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling()) {
        if (r.type() != pugi::node_element || local_name(r) != "response") continue;
        DavCollection c;
        c.href = text_of(first_descendant(r, "href")).value_or("");
        pugi::xml_node prop = ok_prop(r);
        if (!prop) continue;
        pugi::xml_node type = first_child(prop, "resourcetype");
        if (!type || !first_descendant(type, "calendar")) continue;
        c.name = text_of(first_descendant(prop, "displayname")).value_or("Calendar");
        c.color = color_of(text_of(first_descendant(prop, "calendar-color")));
        pugi::xml_node privileges = first_descendant(prop, "current-user-privilege-set");
        c.writable = privileges &&
                     (first_descendant(privileges, "write") || first_descendant(privileges, "all"));
        out.push_back(std::move(c));
    }
    return out;
}

Result<std::vector<DavResource>, CalendarError> read_event_report(std::string_view xml) {
    pugi::xml_document doc;
    WF_TRY_VOID(load(doc, xml));
    std::vector<DavResource> out;
    for (pugi::xml_node r = doc.document_element().first_child(); r; r = r.next_sibling()) {
        if (r.type() != pugi::node_element || local_name(r) != "response") continue;
        auto data = text_of(first_descendant(r, "calendar-data"));
        if (!data) continue;
        DavResource res;
        res.href = text_of(first_descendant(r, "href")).value_or("");
        if (auto tag = text_of(first_descendant(r, "getetag"))) res.etag = strip_etag_quotes(*tag);
        res.data = std::move(*data);
        out.push_back(std::move(res));
    }
    return out;
}

std::optional<std::string> principal_href_from_xml(std::string_view xml) {
    return first_href_under(xml, "current-user-principal");
}
std::optional<std::string> home_set_href_from_xml(std::string_view xml) {
    return first_href_under(xml, "calendar-home-set");
}

std::optional<std::string> parent_domain(std::string_view name) {
    std::size_t dots = 0;
    for (char c : name) dots += c == '.';
    if (dots < 2) return std::nullopt;
    return std::string(name.substr(name.find('.') + 1));
}

std::string domain_without_first_label(std::string_view name) {
    return parent_domain(name).value_or(std::string(name));
}

std::string strip_etag_quotes(std::string_view tag) {
    while (!tag.empty() && tag.front() == '"') tag.remove_prefix(1);
    while (!tag.empty() && tag.back() == '"') tag.remove_suffix(1);
    return std::string(tag);
}

}  // namespace wf::calendar
