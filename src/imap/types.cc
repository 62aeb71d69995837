#include "imap/types.h"

#include <algorithm>

#include "imap/detail/text.h"
#include "util/debug_text.h"
#include "util/strings.h"

namespace wf::imap {

const char* to_string(IdleEvent event) {
    switch (event) {
        case IdleEvent::NewMail:
            return "NewMail";
        case IdleEvent::MailboxChanged:
            return "MailboxChanged";
        case IdleEvent::Timeout:
            return "Timeout";
    }
    return "";
}

std::string build_xoauth2_string(std::string_view user, std::string_view access_token) {
    std::string out = "user=";
    out += user;
    out +=
        "\x01"
        "auth=Bearer ";
    out += access_token;
    out += "\x01\x01";
    return out;
}

ImapCapabilities capabilities_from_names(const std::vector<std::string>& names) {
    auto has = [&](std::string_view token) {
        return std::find(names.begin(), names.end(), token) != names.end();
    };
    ImapCapabilities c;
    c.idle = has("IDLE");
    c.condstore = has("CONDSTORE");
    c.qresync = has("QRESYNC");
    c.move = has("MOVE");
    c.compress = has("COMPRESS=DEFLATE");
    c.sort = has("SORT");
    c.thread = has("THREAD=REFERENCES") || has("THREAD=ORDEREDSUBJECT");
    c.namespace_ = has("NAMESPACE");
    c.id = has("ID");
    c.esearch = has("ESEARCH");
    c.literal_plus = has("LITERAL+");
    c.sasl_ir = has("SASL-IR");
    c.special_use = has("SPECIAL-USE");
    c.gmail_extensions = has("X-GM-EXT-1");
    return c;
}

std::string flag_text(std::string_view f) {
    static constexpr std::pair<std::string_view, std::string_view> kSystem[] = {
        {"\\Seen", "Seen"},       {"\\Answered", "Answered"}, {"\\Flagged", "Flagged"},
        {"\\Deleted", "Deleted"}, {"\\Draft", "Draft"},       {"\\Recent", "Recent"},
        {"\\*", "MayCreate"},
    };
    for (const auto& [wire, text] : kSystem)
        if (f == wire) return std::string(text);
    std::string out = "Custom(\"";
    for (char c : f) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += "\")";
    return out;
}

std::optional<Instant> parse_internal_date(std::string_view s) {
    static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                              "jul", "aug", "sep", "oct", "nov", "dec"};
    std::size_t i = 0;
    auto digits = [&](std::size_t n, int& out) {
        if (i + n > s.size()) return false;
        int v = 0;
        for (std::size_t k = 0; k < n; ++k) {
            char c = s[i + k];
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        out = v;
        i += n;
        return true;
    };
    auto expect = [&](char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    };
    while (i < s.size() && s[i] == ' ') ++i;  // date-day-fixed may start with a space
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, zh = 0, zm = 0;
    if (!digits(2, day) && !digits(1, day)) return std::nullopt;
    if (!expect('-') || i + 3 > s.size()) return std::nullopt;
    int month = 0;
    std::string mon = detail::ascii_lowered(s.substr(i, 3));
    for (int m = 0; m < 12; ++m)
        if (mon == kMonths[m]) month = m + 1;
    if (month == 0) return std::nullopt;
    i += 3;
    if (!expect('-') || !digits(4, year) || !expect(' ')) return std::nullopt;
    if (!digits(2, hour) || !expect(':') || !digits(2, minute) || !expect(':') ||
        !digits(2, second))
        return std::nullopt;
    if (!expect(' ') || i >= s.size()) return std::nullopt;
    char sign = s[i++];
    if (sign != '+' && sign != '-') return std::nullopt;
    if (!digits(2, zh) || !digits(2, zm) || i != s.size()) return std::nullopt;
    if (!is_valid_date(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) ||
        hour > 23 || minute > 59 || second > 60 || zm > 59)
        return std::nullopt;
    std::int64_t days =
        days_from_civil({year, static_cast<unsigned>(month), static_cast<unsigned>(day)});
    std::int64_t offset = (zh * 3600 + zm * 60) * (sign == '-' ? -1 : 1);
    Instant t;
    t.unix_seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset;
    return t;
}

// ---- NAMESPACE ----------------------------------------------------------------------------

std::pair<std::string, std::size_t> read_quoted_or_nil(std::string_view text, std::size_t pos) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos >= text.size()) return {std::string(), pos};
    std::string_view rest = text.substr(pos);
    if (rest.size() >= 3 && (rest.substr(0, 3) == "NIL" || rest.substr(0, 3) == "nil"))
        return {std::string(), pos + 3};
    if (text[pos] != '"') return {std::string(), pos};
    std::size_t i = pos + 1;
    std::string value;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            value += c;
            value += text[i + 1];
            i += 2;
            continue;
        }
        if (c == '"') return {value, i + 1};
        value += c;
        ++i;
    }
    return {value, text.size()};
}

NamespaceInfo parse_namespace_response(std::string_view text) {
    NamespaceInfo info;
    std::size_t at = text.find("NAMESPACE ");
    if (at == std::string_view::npos) return info;
    std::size_t pos = at + 10;
    std::vector<NamespaceEntry>* sections[] = {&info.personal, &info.other_users, &info.shared};
    for (auto* section : sections) {
        if (pos >= text.size()) return info;
        while (pos < text.size() && text[pos] == ' ') ++pos;
        if (pos >= text.size()) return info;
        std::string_view rest = text.substr(pos);
        if (rest.size() >= 3 && (rest.substr(0, 3) == "NIL" || rest.substr(0, 3) == "nil")) {
            pos += 3;
            continue;
        }
        if (text[pos] != '(') return info;
        ++pos;
        while (pos < text.size()) {
            char c = text[pos];
            if (c == ')') {
                ++pos;
                break;
            }
            if (c != '(') {
                ++pos;
                continue;
            }
            auto [prefix, after_prefix] = read_quoted_or_nil(text, pos + 1);
            std::size_t p = after_prefix;
            while (p < text.size() && text[p] == ' ') ++p;
            auto [delimiter, after_delimiter] = read_quoted_or_nil(text, p);
            NamespaceEntry entry;
            entry.prefix = std::move(prefix);
            if (!delimiter.empty()) {
                std::size_t n = wf::utf8_sequence_length(delimiter);
                entry.delimiter = delimiter.substr(0, n == 0 ? 1 : n);
            }
            section->push_back(std::move(entry));
            std::size_t close = text.find(')', after_delimiter);
            pos = close == std::string_view::npos ? text.size() : close + 1;
        }
    }
    return info;
}

namespace {
std::string debug_list(const std::vector<NamespaceEntry>& entries) {
    std::string out = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ", ";
        out += "NamespaceEntry { prefix: " + debug_quoted(entries[i].prefix, '"') + ", delimiter: ";
        out += entries[i].delimiter ? "Some(" + debug_quoted(*entries[i].delimiter, '\'') + ")"
                                    : "None";
        out += " }";
    }
    return out + "]";
}
}  // namespace

std::string debug_string(const NamespaceInfo& info) {
    return "NamespaceInfo { personal: " + debug_list(info.personal) +
           ", other_users: " + debug_list(info.other_users) +
           ", shared: " + debug_list(info.shared) + " }";
}

}  // namespace wf::imap
