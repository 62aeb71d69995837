#include "mime/detail/charsets.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "mime/detail/gmime.h"
#include "util/strings.h"
#include "util/utf8.h"

namespace wf::mime::detail {

namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// Bounds, so that mail with ever new labels cannot grow the cache: charsets kept, converters
// kept idle per charset (about the number of threads that parse at once), labels remembered as
// unreadable.
constexpr std::size_t kMaxCharsets = 64;
constexpr std::size_t kMaxIdlePerCharset = 8;
constexpr std::size_t kMaxUnknownLabels = 256;

struct ConverterCache {
    std::mutex mutex;  // guards idle and unknown
    // Converters not lent out, by lower-case label; each is in its initial state once reset.
    std::unordered_map<std::string, std::vector<iconv_t>> idle;
    // Lower-case labels no converter reads, so their failed open is not repeated.
    std::unordered_set<std::string> unknown;
    std::atomic<bool> enabled{true};
};

// Never destroyed: converters stay open until the process ends, and no lease can outlive it.
ConverterCache& cache() {
    static ConverterCache* c = new ConverterCache;
    return *c;
}

std::string key_of(std::string_view charset) {
    std::size_t b = charset.find_first_not_of(" \t\r\n\"");
    std::size_t e = charset.find_last_not_of(" \t\r\n\"");
    if (b == std::string_view::npos) return {};
    return wf::lower_ascii(charset.substr(b, e - b + 1));
}

iconv_t open_converter(const std::string& key) {
    init_gmime();
    // GMime's own alias table and open, as its charset filter uses.
    return g_mime_iconv_open("UTF-8", key.c_str());
}

void reset(iconv_t cd) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

ConverterLease::ConverterLease(ConverterLease&& other) noexcept
    : cd_(std::exchange(other.cd_, kNone)), key_(std::move(other.key_)) {}

ConverterLease& ConverterLease::operator=(ConverterLease&& other) noexcept {
    if (this != &other) {
        ConverterLease old(std::move(*this));
        cd_ = std::exchange(other.cd_, kNone);
        key_ = std::move(other.key_);
    }
    return *this;
}

ConverterLease::~ConverterLease() {
    if (cd_ == kNone) return;
    ConverterCache& c = cache();
    if (c.enabled.load(std::memory_order_relaxed)) {
        std::lock_guard lock(c.mutex);
        auto it = c.idle.find(key_);
        if (it == c.idle.end() && c.idle.size() < kMaxCharsets)
            it = c.idle.emplace(key_, std::vector<iconv_t>{}).first;
        if (it != c.idle.end() && it->second.size() < kMaxIdlePerCharset) {
            it->second.push_back(cd_);
            return;
        }
    }
    g_mime_iconv_close(cd_);
}

ConverterLease lease_converter(std::string_view charset) {
    ConverterLease lease;
    std::string key = key_of(charset);
    if (key.empty()) return lease;
    ConverterCache& c = cache();
    bool enabled = c.enabled.load(std::memory_order_relaxed);
    if (enabled) {
        std::lock_guard lock(c.mutex);
        if (c.unknown.count(key)) return lease;
        auto it = c.idle.find(key);
        if (it != c.idle.end() && !it->second.empty()) {
            lease.cd_ = it->second.back();
            it->second.pop_back();
        }
    }
    if (lease.cd_ == kNoConverter) {
        lease.cd_ = open_converter(key);
        if (lease.cd_ == kNoConverter) {
            if (enabled) {
                std::lock_guard lock(c.mutex);
                if (c.unknown.size() < kMaxUnknownLabels) c.unknown.insert(key);
            }
            return lease;
        }
    } else {
        reset(lease.cd_);  // a stateful charset (ISO-2022-JP) may have been left shifted
    }
    lease.key_ = std::move(key);
    return lease;
}

void keep_converter(std::string_view charset) {
    ConverterCache& c = cache();
    if (!c.enabled.load(std::memory_order_relaxed)) return;
    std::string key = key_of(charset);
    if (key.empty()) return;
    {
        std::lock_guard lock(c.mutex);
        if (c.unknown.count(key)) return;
        auto it = c.idle.find(key);
        if (it != c.idle.end() && !it->second.empty()) return;
    }
    // Opened and given back through a lease; the lock is not held while opening.
    ConverterLease lease = lease_converter(key);
}

void set_converter_cache_enabled(bool enabled) {
    cache().enabled.store(enabled, std::memory_order_relaxed);
}

namespace {

// The bytes of a memory stream up to the first NUL, as a C string of them reads.
std::string text_in(GMimeStream* mem) {
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    if (!bytes || bytes->len == 0) return {};
    const char* data = reinterpret_cast<const char*>(bytes->data);
    return std::string(data, strnlen(data, bytes->len));
}

// GMime's charset filter over a lent converter: the filter's conversion rules with the cache's
// converter, taken back from the filter before it is freed.
std::string converted(GMimeDataWrapper* content, const char* charset, iconv_t cd) {
    GPtr<GMimeStream> mem(g_mime_stream_mem_new());
    auto* filter =
        static_cast<GMimeFilterCharset*>(g_object_new(GMIME_TYPE_FILTER_CHARSET, nullptr));
    filter->from_charset = g_strdup(charset);
    filter->to_charset = g_strdup("utf-8");
    filter->cd = cd;
    {
        GPtr<GMimeStream> filtered(g_mime_stream_filter_new(mem.get()));
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), GMIME_FILTER(filter));
        g_mime_data_wrapper_write_to_stream(content, filtered.get());
        g_mime_stream_flush(filtered.get());
    }
    filter->cd = kNoConverter;  // the lease keeps or closes it
    g_object_unref(filter);
    return text_in(mem.get());
}

std::string raw_bytes(GMimeDataWrapper* content) {
    GPtr<GMimeStream> mem(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, mem.get());
    return text_in(mem.get());
}

}  // namespace

std::string text_of_part(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content) return {};
    const char* charset = g_mime_object_get_content_type_parameter(GMIME_OBJECT(part), "charset");
    if (!charset) return raw_bytes(content);
    if (ConverterLease lease = lease_converter(charset); lease.valid())
        return converted(content, charset, lease.get());
    std::string bytes = raw_bytes(content);
    if (wf::is_valid_utf8(bytes)) return bytes;
    // An unreadable label on 8-bit text: most such mail is Western, and windows-1252 reads
    // every byte of ISO-8859-1 text too.
    ConverterLease western = lease_converter("windows-1252");
    if (!western.valid()) return bytes;
    GPtr<GMimeStream> source(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    GPtr<GMimeDataWrapper> wrapper(
        g_mime_data_wrapper_new_with_stream(source.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    return converted(wrapper.get(), "windows-1252", western.get());
}

}  // namespace wf::mime::detail
