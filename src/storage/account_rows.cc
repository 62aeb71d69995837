// Row readers of the account and folder queries, which decode JSON columns.
#include "storage/json_columns.h"
#include "storage/row_readers.h"

namespace wf::storage {
namespace {

Result<Account, SqlError> read_account(const Row& row, const Uuid* known_id) {
    Account a;
    if (known_id) {
        a.id = *known_id;
    } else {
        WF_TRY(a.id, row.uuid(0));
    }
    WF_TRY(a.name, row.text(1));
    WF_TRY(a.email, row.text(2));

    WF_TRY(std::string incoming, row.text(3));
    auto in = parse_incoming_config(incoming);
    if (!in) return Err{row.conversion_error(3, in.error().display())};
    a.incoming = std::move(in).value();

    WF_TRY(std::string outgoing, row.text(4));
    auto out = parse_smtp_config(outgoing);
    if (!out) return Err{row.conversion_error(4, out.error().display())};
    a.outgoing = std::move(out).value();

    WF_TRY(a.signature, row.optional_text(5));
    WF_TRY(std::int32_t is_default, row.i32(6));
    a.is_default = is_default != 0;

    // Accounts from before the column, or with a value no variant names, sign in by password.
    auto method_text = row.text(7);
    auto method = parse_auth_method(method_text ? *method_text : std::string("\"Password\""));
    a.auth_method = method ? *method : AuthMethod::password();

    WF_TRY(auto calendar, row.optional_text(8));
    if (calendar) {
        auto config = parse_calendar_config(*calendar);
        if (config) a.calendar_config = std::move(config).value();
    }

    auto enabled = row.i32(9);
    a.calendar_enabled = enabled && *enabled != 0;
    return a;
}

}  // namespace

Result<Account, SqlError> map_account_row(const Row& row) {
    return read_account(row, nullptr);
}

Result<Account, SqlError> map_account_row_with_id(const Row& row, const Uuid& id) {
    return read_account(row, &id);
}

Result<Folder, SqlError> map_folder_row(const Row& row) {
    Folder f;
    WF_TRY(f.id, row.uuid(0));
    WF_TRY(f.account_id, row.uuid(1));
    WF_TRY(f.name, row.text(2));
    WF_TRY(f.path, row.text(3));
    WF_TRY(auto special, row.optional_text(4));
    if (special) {
        auto role = deserialize_special_folder_json(*special);
        if (role) f.special = *role;
    }
    WF_TRY(f.unread_count, row.u32(5));
    WF_TRY(f.total_count, row.u32(6));
    WF_TRY(f.parent_id, row.optional_uuid(7));
    WF_TRY(f.delimiter, row.optional_text(8));
    return f;
}

}  // namespace wf::storage
