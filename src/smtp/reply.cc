#include "smtp/reply.h"

#include <cctype>

#include "util/strings.h"

namespace wf::smtp {

std::string Reply::text() const {
    std::string out;
    for (const auto& l : lines) {
        if (!out.empty()) out += '\n';
        out += l;
    }
    return out;
}

std::optional<std::string> take_reply_line(std::string& received) {
    const auto lf = received.find('\n');
    if (lf == std::string::npos) return std::nullopt;
    std::string line = received.substr(0, lf);
    received.erase(0, lf + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

ReplyAssembler::Step ReplyAssembler::add(std::string_view line) {
    auto digit = [&](std::size_t i) { return std::isdigit(static_cast<unsigned char>(line[i])); };
    if (line.size() < 3 || !digit(0) || !digit(1) || !digit(2) ||
        (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
        return {false, fmt("malformed reply line: {}", line.substr(0, 80))};
    const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    if (!reply_.lines.empty() && code != reply_.code)
        return {false, "reply lines with differing codes"};
    reply_.code = code;
    reply_.lines.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view());
    const bool last = line.size() == 3 || line[3] == ' ';
    if (!last && reply_.lines.size() >= kMaxReplyLines) return {false, "reply too long"};
    return {last, {}};
}

Reply ReplyAssembler::take() {
    Reply out = std::move(reply_);
    reply_ = {};
    return out;
}

namespace {

std::uint64_t size_parameter(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty() || text.size() > 19) return 0;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

EhloExtensions read_ehlo_extensions(const Reply& reply) {
    EhloExtensions out;
    for (std::size_t i = 1; i < reply.lines.size(); ++i) {
        std::string l = reply.lines[i];
        for (char& c : l) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const std::string keyword = l.substr(0, l.find_first_of(" ="));
        out.keywords.insert(keyword);
        if (keyword == "SIZE") {
            out.size_limit = size_parameter(l.size() > 5 ? std::string_view(l).substr(5) : "");
            continue;
        }
        if (keyword != "AUTH") continue;
        const std::string rest = l.size() > 5 ? l.substr(5) : std::string();
        std::size_t p = 0;
        while (p < rest.size()) {
            const auto e = rest.find(' ', p);
            std::string m = rest.substr(p, e == std::string::npos ? std::string::npos : e - p);
            if (!m.empty()) out.auth_mechanisms.push_back(std::move(m));
            if (e == std::string::npos) break;
            p = e + 1;
        }
    }
    return out;
}

}  // namespace wf::smtp
