#include "imap/wire/parser.h"

#include <charconv>
#include <limits>

#include "imap/detail/text.h"
#include "util/strings.h"

namespace wf::imap::wire {

namespace {

using detail::ascii_upper;

bool is_ctl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// ATOM-CHAR: any CHAR except atom-specials "(" ")" "{" SP CTL list-wildcards quoted-specials
// resp-specials. We also take 8-bit bytes, which servers put into names.
bool is_atom_char(unsigned char c) {
    if (is_ctl(c)) return false;
    switch (c) {
        case '(':
        case ')':
        case '{':
        case ' ':
        case '%':
        case '*':
        case '"':
        case '\\':
        case ']':
            return false;
        default:
            return true;
    }
}
// ASTRING-CHAR = ATOM-CHAR / resp-specials
bool is_astring_char(unsigned char c) {
    return c == ']' || is_atom_char(c);
}
// Flags and LIST attributes: "\" atom, "\*", or a keyword; servers bend the atom rules, so
// anything up to a separator is taken.
bool is_flag_char(unsigned char c) {
    return !is_ctl(c) && c != ' ' && c != '(' && c != ')' && c != '"' && c != '{';
}

class Cursor {
  public:
    explicit Cursor(std::string_view in) : in_(in) {}

    bool at_end() const { return pos_ >= in_.size(); }
    std::size_t pos() const { return pos_; }
    int peek() const { return at_end() ? -1 : static_cast<unsigned char>(in_[pos_]); }
    std::string_view rest() const { return in_.substr(pos_); }
    std::string_view slice(std::size_t from, std::size_t to) const {
        return in_.substr(from, to - from);
    }
    void advance(std::size_t n) { pos_ += n; }

    bool consume_if(char c) {
        if (peek() == static_cast<unsigned char>(c)) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Case-insensitive keyword, not followed by another atom character.
    bool consume_keyword(std::string_view word) {
        if (in_.size() - pos_ < word.size()) return false;
        if (!detail::iequals(in_.substr(pos_, word.size()), word)) return false;
        std::size_t after = pos_ + word.size();
        if (after < in_.size() && is_atom_char(static_cast<unsigned char>(in_[after])) &&
            in_[after] != '[')
            return false;
        pos_ = after;
        return true;
    }
    template <class Pred>
    std::string_view take_while(Pred pred) {
        std::size_t start = pos_;
        while (pos_ < in_.size() && pred(static_cast<unsigned char>(in_[pos_]))) ++pos_;
        return in_.substr(start, pos_ - start);
    }
    void skip_spaces() {
        while (peek() == ' ') ++pos_;
    }

    ParseError error(std::string_view what) const {
        return ParseError{wf::fmt("unable to parse response: {} at byte {} in: {}", what, pos_,
                                  detail::escape_for_log(in_, 160))};
    }

    int depth = 0;

  private:
    std::string_view in_;
    std::size_t pos_ = 0;
};

template <class T>
using R = Result<T, ParseError>;

struct DepthGuard {
    explicit DepthGuard(Cursor& c) : c_(c) { ++c_.depth; }
    ~DepthGuard() { --c_.depth; }
    bool too_deep() const { return c_.depth > kMaxNesting; }
    Cursor& c_;
};

R<bool> expect_sp(Cursor& c) {
    if (!c.consume_if(' ')) return Err{c.error("expected SP")};
    c.skip_spaces();  // some servers double their blanks
    return true;
}

// number = 1*DIGIT, fitting the type.
template <class T>
R<T> parse_number(Cursor& c) {
    std::string_view digits = c.take_while([](unsigned char ch) { return ch >= '0' && ch <= '9'; });
    if (digits.empty()) return Err{c.error("expected a number")};
    T value{};
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || ptr != digits.data() + digits.size())
        return Err{c.error("number out of range")};
    return value;
}

// quoted = DQUOTE *QUOTED-CHAR DQUOTE, with "\" escaping "\" and DQUOTE.
R<std::string> parse_quoted(Cursor& c) {
    if (!c.consume_if('"')) return Err{c.error("expected a quoted string")};
    std::string out;
    while (true) {
        int ch = c.peek();
        if (ch < 0) return Err{c.error("unterminated quoted string")};
        if (ch == '\r' || ch == '\n') return Err{c.error("line break in quoted string")};
        c.advance(1);
        if (ch == '"') return out;
        if (ch == '\\') {
            int next = c.peek();
            if (next < 0) return Err{c.error("unterminated quoted string")};
            c.advance(1);
            out += static_cast<char>(next);
        } else {
            out += static_cast<char>(ch);
        }
    }
}

// literal = "{" number "}" CRLF *CHAR8 (literal8 "~{" also accepted).
R<std::string> parse_literal(Cursor& c) {
    c.consume_if('~');
    if (!c.consume_if('{')) return Err{c.error("expected a literal")};
    WF_TRY(auto size, parse_number<std::uint64_t>(c));
    c.consume_if('+');
    if (!c.consume_if('}')) return Err{c.error("expected '}'")};
    if (!c.consume_if('\r') || !c.consume_if('\n'))
        return Err{c.error("expected CRLF after literal size")};
    if (size > c.rest().size()) return Err{c.error("literal longer than the response")};
    std::string out(c.rest().substr(0, static_cast<std::size_t>(size)));
    c.advance(static_cast<std::size_t>(size));
    return out;
}

bool at_literal(const Cursor& c) {
    return c.peek() == '{' || (c.peek() == '~' && c.rest().size() > 1 && c.rest()[1] == '{');
}

// string = quoted / literal
R<std::string> parse_string(Cursor& c) {
    if (c.peek() == '"') return parse_quoted(c);
    if (at_literal(c)) return parse_literal(c);
    return Err{c.error("expected a string")};
}

// nstring = string / nil
R<std::optional<std::string>> parse_nstring(Cursor& c) {
    if (c.consume_keyword("NIL")) return std::optional<std::string>();
    WF_TRY(auto s, parse_string(c));
    return std::optional<std::string>(std::move(s));
}

// Any value, skipped: used for ENVELOPE, BODYSTRUCTURE and items we do not read.
R<bool> skip_value(Cursor& c) {
    DepthGuard guard(c);
    if (guard.too_deep()) return Err{c.error("nesting too deep")};
    if (c.consume_if('(')) {
        c.skip_spaces();
        while (!c.consume_if(')')) {
            if (c.at_end()) return Err{c.error("unterminated list")};
            WF_TRY_VOID(skip_value(c));
            c.skip_spaces();
        }
        return true;
    }
    if (c.peek() == '"' || at_literal(c)) {
        WF_TRY_VOID(parse_string(c));
        return true;
    }
    // atoms, numbers, NIL, and the odd bracketed token some servers write
    std::string_view a = c.take_while([](unsigned char ch) {
        return !is_ctl(ch) && ch != ' ' && ch != '(' && ch != ')' && ch != '"';
    });
    if (a.empty()) return Err{c.error("expected a value")};
    return true;
}

// Any value, kept as a tree: a list, a string, NIL or an atom.
R<Value> parse_value(Cursor& c) {
    DepthGuard guard(c);
    if (guard.too_deep()) return Err{c.error("nesting too deep")};
    Value v;
    if (c.consume_if('(')) {
        v.kind = Value::Kind::List;
        c.skip_spaces();
        while (!c.consume_if(')')) {
            if (c.at_end()) return Err{c.error("unterminated list")};
            WF_TRY(auto item, parse_value(c));
            v.items.push_back(std::move(item));
            c.skip_spaces();
        }
        return v;
    }
    if (c.peek() == '"' || at_literal(c)) {
        v.kind = Value::Kind::String;
        WF_TRY(v.text, parse_string(c));
        return v;
    }
    std::string_view a = c.take_while([](unsigned char ch) {
        return !is_ctl(ch) && ch != ' ' && ch != '(' && ch != ')' && ch != '"';
    });
    if (a.empty()) return Err{c.error("expected a value")};
    const bool nil = a.size() == 3 && ascii_upper(a[0]) == 'N' && ascii_upper(a[1]) == 'I' &&
                     ascii_upper(a[2]) == 'L';
    v.kind = nil ? Value::Kind::Nil : Value::Kind::Atom;
    if (!nil) v.text = std::string(a);
    return v;
}

// flag-list = "(" [flag *(SP flag)] ")"
R<std::vector<std::string>> parse_flag_list(Cursor& c) {
    if (!c.consume_if('(')) return Err{c.error("expected '('")};
    std::vector<std::string> flags;
    c.skip_spaces();
    while (!c.consume_if(')')) {
        std::string_view f = c.take_while(is_flag_char);
        if (f.empty()) return Err{c.error("expected a flag")};
        flags.emplace_back(f);
        c.skip_spaces();
    }
    return flags;
}

// resp-text-code = atom [SP 1*<any TEXT-CHAR except "]">], brackets and parens balanced.
R<ResponseCode> parse_resp_text_code(Cursor& c) {
    ResponseCode code;
    std::string_view name = c.take_while([](unsigned char ch) { return is_atom_char(ch); });
    if (name.empty()) return Err{c.error("expected a response code")};
    for (char ch : name) code.name += ascii_upper(ch);
    if (c.consume_if(' ')) {
        std::size_t start = c.pos();
        int parens = 0;
        while (true) {
            int ch = c.peek();
            if (ch < 0 || ch == '\r' || ch == '\n')
                return Err{c.error("unterminated response code")};
            if (ch == ']' && parens == 0) break;
            if (ch == '(') ++parens;
            if (ch == ')' && parens > 0) --parens;
            if (ch == '"') {
                WF_TRY_VOID(parse_quoted(c));
                continue;
            }
            c.advance(1);
        }
        code.args = std::string(c.slice(start, c.pos()));
    }
    if (!c.consume_if(']')) return Err{c.error("expected ']'")};
    return code;
}

// resp-text = ["[" resp-text-code "]" SP] text
R<StatusResponse> parse_resp_text(Cursor& c, Status status) {
    StatusResponse r;
    r.status = status;
    c.skip_spaces();
    std::size_t start = c.pos();
    if (c.consume_if('[')) {
        WF_TRY(auto code, parse_resp_text_code(c));
        r.code = std::move(code);
        c.skip_spaces();
    }
    std::string_view text = c.rest();
    std::size_t line_end = text.find_first_of("\r\n");
    if (line_end != std::string_view::npos) text = text.substr(0, line_end);
    r.text = std::string(text);
    c.advance(text.size());
    r.full_text = std::string(c.slice(start, c.pos()));
    return r;
}

std::optional<Status> parse_status_word(Cursor& c) {
    if (c.consume_keyword("OK")) return Status::Ok;
    if (c.consume_keyword("NO")) return Status::No;
    if (c.consume_keyword("BAD")) return Status::Bad;
    if (c.consume_keyword("PREAUTH")) return Status::PreAuth;
    if (c.consume_keyword("BYE")) return Status::Bye;
    return std::nullopt;
}

// capability-data = "CAPABILITY" *(SP capability)
R<CapabilityData> parse_capability_data(Cursor& c) {
    CapabilityData d;
    while (c.consume_if(' ')) {
        c.skip_spaces();
        std::string_view name = c.take_while(is_astring_char);
        if (name.empty()) break;
        d.names.emplace_back(name);
    }
    c.skip_spaces();
    if (!c.at_end()) return Err{c.error("unexpected data after CAPABILITY")};
    return d;
}

// mailbox-list = "(" [mbx-list-flags] ")" SP (DQUOTE QUOTED-CHAR DQUOTE / nil) SP mailbox
//                [SP mbox-list-extended]
R<ListData> parse_mailbox_list(Cursor& c) {
    ListData d;
    WF_TRY(d.attributes, parse_flag_list(c));
    WF_TRY_VOID(expect_sp(c));
    if (c.consume_keyword("NIL")) {
        d.delimiter = std::nullopt;
    } else {
        WF_TRY(auto delim, parse_quoted(c));
        if (delim.size() != 1) return Err{c.error("hierarchy delimiter is not one character")};
        d.delimiter = delim[0];
    }
    WF_TRY_VOID(expect_sp(c));
    if (c.peek() == '"' || at_literal(c)) {
        WF_TRY(d.mailbox, parse_string(c));
    } else {  // servers write wildcards and brackets into unquoted names
        std::string_view name = c.take_while(
            [](unsigned char ch) { return is_astring_char(ch) || ch == '%' || ch == '*'; });
        if (name.empty()) return Err{c.error("expected a mailbox name")};
        d.mailbox = std::string(name);
    }
    c.skip_spaces();
    if (!c.at_end()) {  // LIST-EXTENDED data such as (CHILDINFO ("SUBSCRIBED"))
        WF_TRY_VOID(skip_value(c));
        c.skip_spaces();
    }
    if (!c.at_end()) return Err{c.error("unexpected data after LIST")};
    return d;
}

// mailbox-data =/ "SEARCH" *(SP nz-number) [SP "(" "MODSEQ" SP mod-sequence-value ")"]
R<SearchData> parse_search(Cursor& c) {
    SearchData d;
    while (true) {
        c.skip_spaces();
        if (c.at_end()) break;
        if (c.consume_if('(')) {
            if (!c.consume_keyword("MODSEQ")) return Err{c.error("expected MODSEQ")};
            WF_TRY_VOID(expect_sp(c));
            WF_TRY(auto m, parse_number<std::uint64_t>(c));
            d.modseq = m;
            if (!c.consume_if(')')) return Err{c.error("expected ')'")};
            continue;
        }
        WF_TRY(auto n, parse_number<std::uint32_t>(c));
        d.numbers.push_back(n);
    }
    return d;
}

// section = "[" [section-spec] "]"; returns the spec upper-cased, brackets dropped.
R<std::string> parse_section(Cursor& c) {
    if (!c.consume_if('[')) return Err{c.error("expected '['")};
    std::string spec;
    int parens = 0;
    while (true) {
        int ch = c.peek();
        if (ch < 0 || ch == '\r' || ch == '\n') return Err{c.error("unterminated section")};
        if (ch == ']' && parens == 0) break;
        if (ch == '"') {
            WF_TRY(auto q, parse_quoted(c));
            spec += '"';
            spec += q;
            spec += '"';
            continue;
        }
        if (ch == '(') ++parens;
        if (ch == ')' && parens > 0) --parens;
        spec += ascii_upper(static_cast<char>(ch));
        c.advance(1);
    }
    c.advance(1);
    return spec;
}

// msg-att = "(" (msg-att-dynamic / msg-att-static) *(SP ...) ")"
R<FetchData> parse_msg_att(Cursor& c, std::uint32_t sequence) {
    FetchData d;
    d.sequence = sequence;
    if (!c.consume_if('(')) return Err{c.error("expected '(' after FETCH")};
    c.skip_spaces();
    while (!c.consume_if(')')) {
        if (c.at_end()) return Err{c.error("unterminated FETCH data")};
        std::string_view name_view = c.take_while(
            [](unsigned char ch) { return is_atom_char(ch) && ch != '[' && ch != '<'; });
        if (name_view.empty()) return Err{c.error("expected a FETCH item name")};
        std::string name;
        for (char ch : name_view) name += ascii_upper(ch);

        if ((name == "BODY" || name == "BINARY") && c.peek() == '[') {
            SectionData s;
            WF_TRY(s.section, parse_section(c));
            if (c.consume_if('<')) {
                WF_TRY(auto origin, parse_number<std::uint32_t>(c));
                s.origin = origin;
                if (!c.consume_if('>')) return Err{c.error("expected '>'")};
            }
            WF_TRY_VOID(expect_sp(c));
            WF_TRY(s.data, parse_nstring(c));
            d.sections.push_back(std::move(s));
        } else if (name == "RFC822" || name == "RFC822.HEADER" || name == "RFC822.TEXT") {
            WF_TRY_VOID(expect_sp(c));
            SectionData s;
            s.section = name == "RFC822" ? "" : name == "RFC822.HEADER" ? "HEADER" : "TEXT";
            WF_TRY(s.data, parse_nstring(c));
            d.sections.push_back(std::move(s));
        } else {
            WF_TRY_VOID(expect_sp(c));
            if (name == "UID") {
                WF_TRY(auto uid, parse_number<std::uint32_t>(c));
                d.uid = uid;
            } else if (name == "FLAGS") {
                WF_TRY(auto flags, parse_flag_list(c));
                d.flags = std::move(flags);
            } else if (name == "RFC822.SIZE") {
                WF_TRY(auto size, parse_number<std::uint64_t>(c));
                d.rfc822_size = size;
            } else if (name == "INTERNALDATE") {
                WF_TRY(auto date, parse_nstring(c));
                d.internal_date = std::move(date);
            } else if (name == "MODSEQ") {
                if (!c.consume_if('(')) return Err{c.error("expected '(' after MODSEQ")};
                WF_TRY(auto m, parse_number<std::uint64_t>(c));
                d.modseq = m;
                if (!c.consume_if(')')) return Err{c.error("expected ')' after MODSEQ")};
            } else if (name == "BODYSTRUCTURE") {
                WF_TRY(auto structure, parse_value(c));
                d.bodystructure = std::move(structure);
            } else {
                WF_TRY_VOID(skip_value(c));  // ENVELOPE, BODY, X-GM-*, ...
            }
        }
        c.skip_spaces();
    }
    c.skip_spaces();
    if (!c.at_end()) return Err{c.error("unexpected data after FETCH")};
    return d;
}

R<Response> parse_untagged(Cursor& c, std::string_view frame) {
    // message-data and the counted mailbox-data start with a number
    if (c.peek() >= '0' && c.peek() <= '9') {
        WF_TRY(auto n, parse_number<std::uint32_t>(c));
        WF_TRY_VOID(expect_sp(c));
        if (c.consume_keyword("EXISTS")) return Response{ExistsData{n}};
        if (c.consume_keyword("RECENT")) return Response{RecentData{n}};
        if (c.consume_keyword("EXPUNGE")) return Response{ExpungeData{n}};
        if (c.consume_keyword("FETCH")) {
            WF_TRY_VOID(expect_sp(c));
            WF_TRY(auto fetch, parse_msg_att(c, n));
            return Response{std::move(fetch)};
        }
        std::string_view word = c.take_while(is_atom_char);
        if (word.empty()) return Err{c.error("expected a keyword after the number")};
        std::string keyword;
        for (char ch : word) keyword += ascii_upper(ch);
        return Response{OtherData{std::move(keyword), std::string(frame)}};
    }
    if (auto status = parse_status_word(c)) {
        WF_TRY(auto r, parse_resp_text(c, *status));
        return Response{UntaggedStatus{std::move(r)}};
    }
    if (c.consume_keyword("CAPABILITY")) {
        WF_TRY(auto d, parse_capability_data(c));
        return Response{std::move(d)};
    }
    if (c.consume_keyword("LIST")) {
        WF_TRY_VOID(expect_sp(c));
        WF_TRY(auto d, parse_mailbox_list(c));
        return Response{std::move(d)};
    }
    if (c.consume_keyword("SEARCH")) {
        WF_TRY(auto d, parse_search(c));
        return Response{std::move(d)};
    }
    if (c.consume_keyword("FLAGS")) {
        WF_TRY_VOID(expect_sp(c));
        WF_TRY(auto flags, parse_flag_list(c));
        return Response{FlagsData{std::move(flags)}};
    }
    std::string_view word = c.take_while(is_atom_char);
    if (word.empty()) return Err{c.error("expected a response keyword")};
    std::string keyword;
    for (char ch : word) keyword += ascii_upper(ch);
    return Response{OtherData{std::move(keyword), std::string(frame)}};
}

}  // namespace

Result<Response, ParseError> parse_response(std::string_view frame) {
    Cursor c(frame);
    if (c.consume_if('+')) {
        c.consume_if(' ');
        return Response{Continuation{std::string(c.rest())}};
    }
    if (c.consume_if('*')) {
        WF_TRY_VOID(expect_sp(c));
        return parse_untagged(c, frame);
    }
    // response-tagged = tag SP resp-cond-state
    std::string_view tag =
        c.take_while([](unsigned char ch) { return is_astring_char(ch) && ch != '+'; });
    if (tag.empty()) return Err{c.error("expected '*', '+' or a tag")};
    WF_TRY_VOID(expect_sp(c));
    auto status = parse_status_word(c);
    if (!status || *status == Status::PreAuth || *status == Status::Bye)
        return Err{c.error("unable to parse status response")};
    WF_TRY(auto r, parse_resp_text(c, *status));
    return Response{Tagged{std::string(tag), std::move(r)}};
}

// ---- response.h helpers --------------------------------------------------------------------

std::optional<std::uint64_t> ResponseCode::number() const {
    std::size_t end = args.find(' ');
    std::string_view first = std::string_view(args).substr(0, end);
    if (first.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(first.data(), first.data() + first.size(), v);
    if (ec != std::errc() || ptr != first.data() + first.size()) return std::nullopt;
    return v;
}

std::vector<std::string> ResponseCode::words() const {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < args.size()) {
        while (i < args.size() && args[i] == ' ') ++i;
        std::size_t start = i;
        while (i < args.size() && args[i] != ' ') ++i;
        if (i > start) out.emplace_back(args.substr(start, i - start));
    }
    return out;
}

const SectionData* FetchData::section(std::string_view name) const {
    for (const auto& s : sections)
        if (s.section == name) return &s;
    return nullptr;
}

namespace {
const char* status_name(Status s) {
    switch (s) {
        case Status::Ok:
            return "OK";
        case Status::No:
            return "NO";
        case Status::Bad:
            return "BAD";
        case Status::PreAuth:
            return "PREAUTH";
        case Status::Bye:
            return "BYE";
    }
    return "?";
}
std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) {
        if (!out.empty()) out += ' ';
        out += s;
    }
    return out;
}
std::string describe_status(const StatusResponse& r) {
    std::string out = wf::fmt("status: {}", status_name(r.status));
    if (r.code) out += wf::fmt(", code: {} {}", r.code->name, r.code->args);
    out += wf::fmt(", text: \"{}\"", detail::escape_for_log(r.text));
    return out;
}
}  // namespace

std::string describe(const Response& response) {
    struct Visitor {
        std::string operator()(const Continuation& v) const {
            return wf::fmt("Continuation {text: \"{}\"}", detail::escape_for_log(v.text));
        }
        std::string operator()(const Tagged& v) const {
            return wf::fmt("Tagged {tag: {}, {}}", v.tag, describe_status(v.response));
        }
        std::string operator()(const UntaggedStatus& v) const {
            return wf::fmt("Untagged {{}}", describe_status(v.response));
        }
        std::string operator()(const CapabilityData& v) const {
            return wf::fmt("Capability {names: [{}]}", join(v.names));
        }
        std::string operator()(const ListData& v) const {
            return wf::fmt("List {attributes: [{}], mailbox: \"{}\"}", join(v.attributes),
                           detail::escape_for_log(v.mailbox));
        }
        std::string operator()(const SearchData& v) const {
            return wf::fmt("Search {count: {}}", v.numbers.size());
        }
        std::string operator()(const FlagsData& v) const {
            return wf::fmt("Flags {flags: [{}]}", join(v.flags));
        }
        std::string operator()(const ExistsData& v) const {
            return wf::fmt("Exists {count: {}}", v.count);
        }
        std::string operator()(const RecentData& v) const {
            return wf::fmt("Recent {count: {}}", v.count);
        }
        std::string operator()(const ExpungeData& v) const {
            return wf::fmt("Expunge {sequence: {}}", v.sequence);
        }
        std::string operator()(const FetchData& v) const {
            return wf::fmt("Fetch {sequence: {}}", v.sequence);
        }
        std::string operator()(const OtherData& v) const {
            return wf::fmt("Other {keyword: {}, raw: \"{}\"}", v.keyword,
                           detail::escape_for_log(v.raw));
        }
    };
    return std::visit(Visitor{}, response);
}

}  // namespace wf::imap::wire
