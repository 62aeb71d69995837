// Server bytes -> reply lines -> replies -> EHLO extensions, as the client reads them. Besides no
// crash: a complete reply has a three-digit code, at most the line limit, and announces only
// upper-case keywords without blanks.
#include <cstdint>
#include <string>

#include "../../fuzz/fuzz_support.h"
#include "smtp/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wf::smtp;
    using wf::fuzz::require;
    std::string received(wf::fuzz::as_text(data, size));
    ReplyAssembler assembler;
    while (auto line = take_reply_line(received)) {
        require(line->find('\n') == std::string::npos, "a line has no LF");
        const ReplyAssembler::Step step = assembler.add(*line);
        if (!step.error.empty()) {
            assembler = ReplyAssembler();  // the client closes the connection here
            continue;
        }
        if (!step.complete) continue;
        const Reply reply = assembler.take();
        require(reply.code >= 0 && reply.code <= 999, "a three-digit code");
        require(!reply.lines.empty() && reply.lines.size() <= kMaxReplyLines,
                "a reply has one line at least and no more than the limit");
        (void)reply.text();
        const EhloExtensions ehlo = read_ehlo_extensions(reply);
        for (const std::string& k : ehlo.keywords) {
            require(k.find_first_of(" =") == std::string::npos, "a keyword has no blank or '='");
            for (char c : k) require(!(c >= 'a' && c <= 'z'), "keywords are upper case");
        }
        for (const std::string& m : ehlo.auth_mechanisms)
            require(!m.empty() && m.find(' ') == std::string::npos, "mechanisms are single words");
    }
    return 0;
}
