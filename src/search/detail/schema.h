// The one table of the index's fields: what each holds, its term prefix, whether its words keep
// positions, whether its value can be read back from a hit. Indexing, queries and the stored
// schema signature all read this table, so a change here changes all three together (and makes
// existing indexes mismatch, which rebuilds them).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace wf::search::detail {

enum class FieldKind {
    UniqueId,  // one boolean term per document: the e-mail's id
    Text,      // analysed words with positions, weighted
    Date,      // a value slot for ranges
    Flag,      // a boolean term present when the flag is set
    Keyword,   // one boolean term of the whole value, matched exactly
};

enum class Field : int {
    EmailId,
    Subject,
    Body,
    FromName,
    FromEmail,
    ToEmails,
    Date,
    HasAttachment,
    AccountId,
    IsUnread,
    IsStarred,
    FolderId,
    CcEmails,
    BodyKnown,
};

struct FieldSpec {
    std::string_view name;
    FieldKind kind;
    std::string_view prefix;  // term prefix; none for the date
    bool stored;              // readable from a hit
};

inline constexpr std::array<FieldSpec, 14> kSchema = {{
    {"email_id", FieldKind::UniqueId, "Q", true},
    {"subject", FieldKind::Text, "S", true},
    {"body", FieldKind::Text, "B", false},
    {"from_name", FieldKind::Text, "A", false},
    {"from_email", FieldKind::Text, "F", true},
    {"to_emails", FieldKind::Text, "T", false},
    {"date", FieldKind::Date, "", true},
    {"has_attachment", FieldKind::Flag, "H", false},
    {"account_id", FieldKind::Keyword, "K", false},
    {"is_unread", FieldKind::Flag, "U", false},
    {"is_starred", FieldKind::Flag, "R", false},
    {"folder_id", FieldKind::Keyword, "L", false},
    {"cc_emails", FieldKind::Text, "C", false},
    // Set on a document made with the message's body: one without it was searched by its
    // headers alone.
    {"body_known", FieldKind::Flag, "Y", false},
}};

constexpr const FieldSpec& spec(Field f) {
    return kSchema[static_cast<std::size_t>(f)];
}

// The fields a free-text query searches, and those of the sender, recipient, Cc and subject
// filters. The recipients are To and Cc alike: a list that reaches its members in Cc is mail
// sent to them.
inline constexpr Field kFreeTextFields[] = {Field::Subject,   Field::Body,     Field::FromName,
                                            Field::FromEmail, Field::ToEmails, Field::CcEmails};
inline constexpr Field kSenderFields[] = {Field::FromName, Field::FromEmail};
inline constexpr Field kRecipientFields[] = {Field::ToEmails, Field::CcEmails};
inline constexpr Field kCcFields[] = {Field::CcEmails};
inline constexpr Field kSubjectFields[] = {Field::Subject};

// Whether other forms of a word (its stem's) are looked for in the field: the words people write,
// not names and addresses.
constexpr bool matches_word_forms(Field f) {
    return f == Field::Subject || f == Field::Body;
}

// The value slot of the date (Unix seconds, sortable form).
inline constexpr unsigned kDateSlot = 0;
// Positions skipped between two values of one field (the text and the HTML body), so a phrase
// never spans them.
inline constexpr std::uint32_t kValueGap = 100;
// The term of a set flag: its prefix and "1".
inline constexpr std::string_view kFlagSet = "1";

// Where the index keeps the signature of the schema it was written with.
inline constexpr std::string_view kSchemaKey = "wrenfold.schema";
// Bumped when the meaning of a field changes without the table changing (the analysis rules).
// 3: every stored message has a document, those stored from their header blocks alone too, and
// attachments a header announced count in has_attachment; an index of version 2 lacks them.
// 4: the Cc recipients (cc_emails) and whether the body was indexed (body_known).
inline constexpr int kAnalysisVersion = 4;

// The table as one text: "1;email_id=Q/id/stored;subject=S/text/stored;..."
std::string schema_signature();

}  // namespace wf::search::detail
