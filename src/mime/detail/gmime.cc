#include "mime/detail/gmime.h"

#include <mutex>

#include "util/strings.h"
#include "util/utf8.h"

namespace wf::mime::detail {

void init_gmime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

std::string take_gchar(char* s) {
    if (!s) return {};
    std::string out(s);
    g_free(s);
    return out;
}

std::optional<std::string> raw_text(const char* value) {
    if (!value) return std::nullopt;
    std::string_view v(value);
    std::size_t b = v.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return std::nullopt;
    std::size_t e = v.find_last_not_of(" \t\r\n");
    return wf::repair_utf8(v.substr(b, e - b + 1));
}

GMimeHeader* last_header(GMimeObject* object, std::string_view name) {
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    if (!list) return nullptr;
    GMimeHeader* found = nullptr;
    int n = g_mime_header_list_get_count(list);
    for (int i = 0; i < n; ++i) {
        GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
        const char* hn = h ? g_mime_header_get_name(h) : nullptr;
        if (hn && wf::equals_ignoring_ascii_case(hn, name)) found = h;
    }
    return found;
}

bool has_header(GMimeObject* object, std::string_view name) {
    return last_header(object, name) != nullptr;
}

std::optional<std::string> last_raw(GMimeObject* object, std::string_view name) {
    GMimeHeader* h = last_header(object, name);
    return h ? raw_text(g_mime_header_get_raw_value(h)) : std::nullopt;
}

}  // namespace wf::mime::detail
