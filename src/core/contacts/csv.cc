#include "core/contacts/csv.h"

#include "util/text_case.h"

namespace wf::core::contacts {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

void end_field(CsvRecord& record, std::string& field) {
    record.fields.emplace_back(trim_unicode_whitespace(field));
    field.clear();
}

}  // namespace

std::vector<CsvRecord> parse_csv(std::string_view text) {
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    std::vector<CsvRecord> records;
    std::size_t line = 1;
    std::size_t i = 0;
    while (i < text.size()) {
        CsvRecord record;
        record.line = line;
        std::string field;
        bool quoted = false;
        bool only_space = true;
        bool ended = false;
        while (i < text.size() && !ended) {
            char c = text[i];
            if (quoted) {
                if (c == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    quoted = false;
                } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                    // A CR LF inside quotes is one line break of the field.
                } else {
                    if (c == '\n') ++line;
                    field += c;
                }
                ++i;
                continue;
            }
            switch (c) {
                case '"':
                    quoted = true;
                    only_space = false;
                    break;
                case ',':
                    end_field(record, field);
                    only_space = false;
                    break;
                case '\n':
                    ended = true;
                    ++line;
                    break;
                case '\r':
                    if (i + 1 < text.size() && text[i + 1] == '\n') break;
                    field += c;
                    break;
                default:
                    if (c != ' ' && c != '\t') only_space = false;
                    field += c;
            }
            ++i;
        }
        end_field(record, field);
        record.blank = only_space && record.fields.size() == 1 && record.fields[0].empty();
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace wf::core::contacts
