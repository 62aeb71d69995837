/*
 * Looks up the TXT records of one name and blocks until an answer, a failure or the time limit.
 * lookup_txt starts a c-ares query on a channel of its own and drives it with select; on_answer
 * runs inside the library's calls and leaves its result in the Answer on lookup_txt's stack. No
 * result means the lookup failed or ran out of time.
 */
#include "core/avatars/dns_txt.h"

#include <ares.h>
#include <arpa/nameser.h>
#include <sys/select.h>

#include "util/utf8.h"

namespace wf::core::avatars::detail {

namespace {

struct Answer {
    bool done = false;
    std::optional<std::vector<std::string>> texts;
};

void on_answer(void* arg, int status, int, unsigned char* abuf, int alen) {
    auto* answer = static_cast<Answer*>(arg);
    answer->done = true;
    if (status != ARES_SUCCESS) return;
    ares_txt_ext* reply = nullptr;
    if (ares_parse_txt_reply_ext(abuf, alen, &reply) != ARES_SUCCESS) return;
    std::vector<std::string> texts;
    for (ares_txt_ext* t = reply; t; t = t->next) {
        std::string chunk(reinterpret_cast<const char*>(t->txt), t->length);
        // DNS splits a TXT record into strings of at most 255 bytes, so one of 300 bytes arrives
        // as 255 and 45 and is joined here; record_start marks where the next record begins.
        if (t->record_start || texts.empty())
            texts.push_back(std::move(chunk));
        else
            texts.back() += chunk;
    }
    ares_free_data(reply);
    // Done after joining, because a split may fall inside a multi-byte character.
    for (std::string& t : texts) t = repair_utf8(t);
    answer->texts = std::move(texts);
}

bool library_ready() {
    static const bool ready = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
    return ready;
}

}  // namespace

std::optional<std::vector<std::string>> lookup_txt(std::string_view name, std::string_view servers,
                                                   std::chrono::milliseconds limit) {
    if (!library_ready()) return std::nullopt;
    ares_channel channel = nullptr;
    ares_options opts{};
    // Per try, not in total: a limit of 5000 ms gives 2000 here, one of 1000 stays 1000.
    opts.timeout = static_cast<int>(std::min<long long>(limit.count(), 2000));
    opts.tries = 2;
    if (ares_init_options(&channel, &opts, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS)
        return std::nullopt;
    if (!servers.empty() &&
        ares_set_servers_ports_csv(channel, std::string(servers).c_str()) != ARES_SUCCESS) {
        ares_destroy(channel);
        return std::nullopt;
    }
    Answer answer;
    ares_query(channel, std::string(name).c_str(), ns_c_in, ns_t_txt, &on_answer, &answer);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    while (!answer.done) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        fd_set readers, writers;
        FD_ZERO(&readers);
        FD_ZERO(&writers);
        int nfds = ares_fds(channel, &readers, &writers);
        if (nfds == 0) break;
        timeval max_wait{static_cast<time_t>(left.count() / 1000000),
                         static_cast<suseconds_t>(left.count() % 1000000)};
        timeval wait_buf{};
        // Gives the shorter of the time left and the library's next retry, so a lost packet is
        // asked for again in time.
        timeval* wait = ares_timeout(channel, &max_wait, &wait_buf);
        select(nfds, &readers, &writers, nullptr, wait);
        ares_process(channel, &readers, &writers);
    }
    // Destroying the channel answers a query still open with ARES_EDESTRUCTION.
    ares_destroy(channel);
    if (!answer.texts) return std::nullopt;
    return answer.texts;
}

}  // namespace wf::core::avatars::detail
