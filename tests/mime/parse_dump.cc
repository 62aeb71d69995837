// Test tool: parses each file named on the command line with parse_raw_message and prints one
// JSON line per file: {"file","ok","subject","from_name","from_email","date","body_text",
// "attachments"}. "date" is Unix seconds, null when the message gives none that reads.
#include <cstdio>
#include <string>

#include "json/writer.h"
#include "mime/message.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
    const wf::Uuid account = *wf::Uuid::parse("11111111-1111-4111-8111-111111111111");
    const wf::Uuid folder = *wf::Uuid::parse("22222222-2222-4222-8222-222222222222");
    // Far from any real date, so that "no date" shows.
    const wf::Instant undated{-99999999999, 0};
    for (int i = 1; i < argc; ++i) {
        std::string raw = wf::testing::read_file(argv[i]);
        auto m = wf::mime::parse_raw_message(raw, account, folder, undated);
        std::string line = "{\"file\":";
        wf::json::append_json_string(line, argv[i]);
        if (!m.ok()) {
            line += ",\"ok\":false}";
        } else {
            line += ",\"ok\":true,\"subject\":";
            wf::json::append_json_string(line, m->subject);
            line += ",\"from_name\":";
            if (m->from.name)
                wf::json::append_json_string(line, *m->from.name);
            else
                line += "null";
            line += ",\"from_email\":";
            wf::json::append_json_string(line, m->from.email);
            line += ",\"date\":";
            line += m->date == undated ? std::string("null") : std::to_string(m->date.unix_seconds);
            line += ",\"body_text\":";
            if (m->body_text)
                wf::json::append_json_string(line, *m->body_text);
            else
                line += "null";
            line += ",\"attachments\":" + std::to_string(m->attachments.size()) + "}";
        }
        std::printf("%s\n", line.c_str());
    }
    return 0;
}
