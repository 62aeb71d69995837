// Message lists written as their JSON answer straight from the store's rows: the text the Email
// record's writer gives for the record the row reader would build, without building it. The
// JSON columns the store keeps in the writer's own form are copied as they are once checked;
// any other stored form is read and written again.
#pragma once

#include <string>

#include "json/string_form.h"
#include "storage/database.h"
#include "util/result.h"

namespace wf::core::mail {

// Appends one row of the email columns (kEmailColumns, or their first 26 as the thread query
// selects) as the Email record's JSON object. A row the row reader fails fails here with the
// same error, column by column in the reader's order, having written part of itself.
Result<void, storage::SqlError> append_email_row_json(json::StringSink& out,
                                                      const storage::Row& row);
// One row on its own; a page writes all of its rows through one sink.
Result<void, storage::SqlError> append_email_row_json(std::string& out, const storage::Row& row);

}  // namespace wf::core::mail
