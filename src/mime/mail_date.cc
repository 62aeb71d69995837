#include "mime/mail_date.h"

#include <cctype>
#include <string>
#include <utility>

#include "util/strings.h"
#include "util/time.h"

namespace wf::mime {

std::optional<std::int64_t> parse_mail_date(std::string_view s) {
    std::string t;
    int comment = 0;
    for (char c : s) {  // drop comments, fold white space
        if (c == '(')
            ++comment;
        else if (c == ')' && comment > 0)
            --comment;
        else if (comment == 0)
            t += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
    }
    std::size_t i = 0;
    auto skip_ws = [&] {
        while (i < t.size() && t[i] == ' ') ++i;
    };
    auto number = [&](int min_digits, int max_digits, int& out) {
        skip_ws();
        int n = 0, v = 0;
        while (i < t.size() && n < max_digits && t[i] >= '0' && t[i] <= '9') {
            v = v * 10 + (t[i] - '0');
            ++i;
            ++n;
        }
        out = v;
        return n >= min_digits;
    };
    auto word = [&] {
        skip_ws();
        std::size_t b = i;
        while (i < t.size() && std::isalpha(static_cast<unsigned char>(t[i]))) ++i;
        return wf::lower_ascii(std::string_view(t).substr(b, i - b));
    };
    skip_ws();
    std::size_t save = i;
    std::string first = word();
    if (!first.empty()) {
        skip_ws();
        if (i < t.size() && t[i] == ',') ++i;  // a weekday, not checked
    } else {
        i = save;
    }
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    if (!number(1, 2, day)) return std::nullopt;
    skip_ws();
    if (i < t.size() && t[i] == '-') ++i;
    static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                              "jul", "aug", "sep", "oct", "nov", "dec"};
    std::string mon = word();
    if (mon.size() > 3) mon.resize(3);  // "June", "Sept"
    int month = 0;
    for (int k = 0; k < 12; ++k)
        if (mon == kMonths[k]) month = k + 1;
    if (month == 0) return std::nullopt;
    skip_ws();
    if (i < t.size() && t[i] == '-') ++i;
    std::size_t year_start = i;
    if (!number(2, 4, year)) return std::nullopt;
    std::size_t year_digits = i - year_start;
    while (year_start < t.size() && t[year_start] == ' ') ++year_start, --year_digits;
    if (year_digits == 2)
        year += year < 50 ? 2000 : 1900;
    else if (year_digits == 3)
        year += 1900;
    if (!number(1, 2, hour)) return std::nullopt;
    skip_ws();
    if (i >= t.size() || t[i] != ':') return std::nullopt;
    ++i;
    if (!number(2, 2, minute)) return std::nullopt;
    skip_ws();
    if (i < t.size() && t[i] == ':') {
        ++i;
        if (!number(2, 2, second)) return std::nullopt;
    }
    skip_ws();
    int offset = 0;  // a missing zone reads as UTC
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        int sign = t[i] == '-' ? -1 : 1;
        ++i;
        int zone = 0;
        std::size_t zs = i;
        if (!number(4, 4, zone) || i - zs != 4) return std::nullopt;
        if (zone % 100 > 59) return std::nullopt;
        offset = sign * ((zone / 100) * 3600 + (zone % 100) * 60);
    } else if (i < t.size()) {
        static constexpr std::pair<const char*, int> kZones[] = {
            {"ut", 0},   {"utc", 0},  {"gmt", 0},  {"z", 0},    {"est", -5}, {"edt", -4},
            {"cst", -6}, {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7},
        };
        std::string zone = word();
        for (const auto& [name, hours] : kZones)
            if (zone == name) offset = hours * 3600;
    }
    if (!is_valid_date(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) ||
        hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::int64_t days =
        days_from_civil({year, static_cast<unsigned>(month), static_cast<unsigned>(day)});
    return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

}  // namespace wf::mime
