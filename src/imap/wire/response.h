// One parsed server response. Plain values; the parser owns no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace wf::imap::wire {

enum class Status { Ok, No, Bad, PreAuth, Bye };

// "[NAME args]" of a status response. `args` is the raw text after the name.
struct ResponseCode {
    std::string name;  // upper-cased
    std::string args;

    // The first argument as a number, when it is one.
    std::optional<std::uint64_t> number() const;
    // The whitespace-separated arguments (CAPABILITY, APPENDUID, ...).
    std::vector<std::string> words() const;
};

struct StatusResponse {
    Status status = Status::Ok;
    std::optional<ResponseCode> code;
    std::string text;       // the text after the code
    std::string full_text;  // everything after the status word, code included, as received
};

struct Continuation {
    std::string text;
};

struct Tagged {
    std::string tag;
    StatusResponse response;
};

struct UntaggedStatus {
    StatusResponse response;
};

struct CapabilityData {
    std::vector<std::string> names;  // as the server wrote them
};

struct ListData {
    std::vector<std::string> attributes;  // e.g. "\HasNoChildren", "\Sent", as written
    std::optional<char> delimiter;
    std::string mailbox;  // as received (wire form)
};

struct SearchData {
    std::vector<std::uint32_t> numbers;
    std::optional<std::uint64_t> modseq;
};

struct FlagsData {
    std::vector<std::string> flags;
};

struct ExistsData {
    std::uint32_t count = 0;
};
struct RecentData {
    std::uint32_t count = 0;
};
struct ExpungeData {
    std::uint32_t sequence = 0;
};

// A BODY[section]<origin> item (RFC822, RFC822.HEADER and RFC822.TEXT map to "", "HEADER" and
// "TEXT"). `data` is absent for NIL.
struct SectionData {
    std::string section;  // upper-cased, as between the brackets
    std::optional<std::uint32_t> origin;
    std::optional<std::string> data;
};

// A FETCH item's value read as it stands, for items whose grammar is read elsewhere
// (BODYSTRUCTURE): a parenthesised list, a string (quoted or literal), NIL, or an atom or number.
struct Value {
    enum class Kind { List, String, Nil, Atom };
    Kind kind = Kind::Nil;
    std::string text;          // of a string or an atom, as received
    std::vector<Value> items;  // of a list
};

struct FetchData {
    std::uint32_t sequence = 0;
    std::optional<std::uint32_t> uid;
    std::optional<std::vector<std::string>> flags;
    std::optional<std::uint64_t> rfc822_size;
    std::optional<std::string> internal_date;
    std::optional<std::uint64_t> modseq;
    std::vector<SectionData> sections;
    std::optional<Value> bodystructure;

    const SectionData* section(std::string_view name) const;
};

// Any other untagged response (NAMESPACE, STATUS, ID, ENABLED, VANISHED, ...).
struct OtherData {
    std::string keyword;  // upper-cased
    std::string raw;      // the whole response as received
};

using Response =
    std::variant<Continuation, Tagged, UntaggedStatus, CapabilityData, ListData, SearchData,
                 FlagsData, ExistsData, RecentData, ExpungeData, FetchData, OtherData>;

// A one-line diagnostic rendering: the kind and its fields.
std::string describe(const Response& response);

}  // namespace wf::imap::wire
