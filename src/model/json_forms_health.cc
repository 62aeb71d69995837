// Column codecs of connection health and folder roles.
#include <array>

#include "model/detail/json_forms.h"
#include "model/json_forms.h"

namespace wf {
namespace {

using forms_detail::newtype_text;
using forms_detail::newtype_value;
using forms_detail::StringC;
using forms_detail::struct_text;
using forms_detail::struct_value;
using forms_detail::write_newtype;
using forms_detail::write_struct;
using json::Decoded;
using json::TextReader;
using json::Value;
using json::Writer;

constexpr std::array<std::string_view, 6> kFailureKindNames = {
    "TcpDrop", "DnsFailure", "Timeout", "AuthFailure", "TlsFailure", "Unknown"};
constexpr std::array<std::string_view, 4> kConnectionStateNames = {"Connected", "Reconnecting",
                                                                   "Degraded", "Suspended"};
constexpr std::array<std::string_view, 9> kSpecialFolderNames = {
    "Inbox", "Sent", "Drafts", "Trash", "Junk", "Archive", "Snoozed", "Starred", "Important"};

using Reconnecting = ConnectionState::Reconnecting;
using Degraded = ConnectionState::Degraded;
using Suspended = ConnectionState::Suspended;
constexpr json::Field<Reconnecting> kReconnectingFields[] = {
    json::required<&Reconnecting::attempt>("attempt"),
    json::required<&Reconnecting::next_retry_at>("next_retry_at"),
};
constexpr json::RecordSpec<Reconnecting> kReconnectingSpec{
    "struct variant ConnectionState::Reconnecting", kReconnectingFields};
constexpr json::Field<Degraded> kDegradedFields[] = {
    json::required<&Degraded::since>("since"),
    json::required<&Degraded::attempts>("attempts"),
    json::required<&Degraded::last_error>("last_error"),
};
constexpr json::RecordSpec<Degraded> kDegradedSpec{"struct variant ConnectionState::Degraded",
                                                   kDegradedFields};
constexpr json::Field<Suspended> kSuspendedFields[] = {
    json::required<&Suspended::since>("since"),
    json::required<&Suspended::reason>("reason"),
};
constexpr json::RecordSpec<Suspended> kSuspendedSpec{"struct variant ConnectionState::Suspended",
                                                     kSuspendedFields};

}  // namespace

WF_DEFINE_UNIT_ENUM_CODEC(SpecialFolder, SpecialFolderCodec, kSpecialFolderNames)

// ---- FailureKind ----

Decoded<FailureKind> FailureKindCodec::from_value(const Value& v) {
    return json::read_variant_value<FailureKind>(
        v, kFailureKindNames, [](std::size_t i, const Value* c) -> Decoded<FailureKind> {
            auto kind = static_cast<FailureKind::Kind>(i);
            if (kind != FailureKind::Kind::Unknown) {
                WF_TRY_VOID(json::unit_content(c));
                return FailureKind::of(kind);
            }
            WF_TRY(std::string text, newtype_value<StringC>(c));
            return FailureKind::unknown(std::move(text));
        });
}

Decoded<FailureKind> FailureKindCodec::from_text(TextReader& r) {
    return json::read_variant_text<FailureKind>(
        r, kFailureKindNames, [](std::size_t i, TextReader* c) -> Decoded<FailureKind> {
            auto kind = static_cast<FailureKind::Kind>(i);
            if (kind != FailureKind::Kind::Unknown) {
                WF_TRY_VOID(json::unit_content_text(c));
                return FailureKind::of(kind);
            }
            WF_TRY(std::string text, newtype_text<StringC>(c));
            return FailureKind::unknown(std::move(text));
        });
}

void FailureKindCodec::write(Writer& w, const FailureKind& x) {
    if (x.kind == FailureKind::Kind::Unknown)
        write_newtype<StringC>(w, "Unknown", x.unknown_text);
    else
        w.string(kFailureKindNames[static_cast<std::size_t>(x.kind)]);
}

// ---- ConnectionState ----

Decoded<ConnectionState> ConnectionStateCodec::from_value(const Value& v) {
    return json::read_variant_value<ConnectionState>(
        v, kConnectionStateNames, [](std::size_t i, const Value* c) -> Decoded<ConnectionState> {
            switch (i) {
                case 0:
                    WF_TRY_VOID(json::unit_content(c));
                    return ConnectionState{};
                case 1: {
                    WF_TRY(auto s, struct_value(c, kReconnectingSpec));
                    return ConnectionState{s};
                }
                case 2: {
                    WF_TRY(auto s, struct_value(c, kDegradedSpec));
                    return ConnectionState{std::move(s)};
                }
                default: {
                    WF_TRY(auto s, struct_value(c, kSuspendedSpec));
                    return ConnectionState{std::move(s)};
                }
            }
        });
}

Decoded<ConnectionState> ConnectionStateCodec::from_text(TextReader& r) {
    return json::read_variant_text<ConnectionState>(
        r, kConnectionStateNames, [](std::size_t i, TextReader* c) -> Decoded<ConnectionState> {
            switch (i) {
                case 0:
                    WF_TRY_VOID(json::unit_content_text(c));
                    return ConnectionState{};
                case 1: {
                    WF_TRY(auto s, struct_text(c, kReconnectingSpec));
                    return ConnectionState{s};
                }
                case 2: {
                    WF_TRY(auto s, struct_text(c, kDegradedSpec));
                    return ConnectionState{std::move(s)};
                }
                default: {
                    WF_TRY(auto s, struct_text(c, kSuspendedSpec));
                    return ConnectionState{std::move(s)};
                }
            }
        });
}

void ConnectionStateCodec::write(Writer& w, const ConnectionState& x) {
    std::string_view name = kConnectionStateNames[x.value.index()];
    if (auto* s = std::get_if<Reconnecting>(&x.value))
        write_struct(w, name, *s, kReconnectingSpec);
    else if (auto* d = std::get_if<Degraded>(&x.value))
        write_struct(w, name, *d, kDegradedSpec);
    else if (auto* u = std::get_if<Suspended>(&x.value))
        write_struct(w, name, *u, kSuspendedSpec);
    else
        w.string(name);
}

}  // namespace wf
