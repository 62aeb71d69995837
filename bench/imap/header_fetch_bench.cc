// Fetches the headers of every message of a generated folder from a private Dovecot with
// uid_fetch_headers and prints the time next to the floor: the same UID FETCH sent over one TLS
// connection by a minimal client that only reads the bytes until the command's completion.
//
//   imap_header_fetch_bench [--count N] [--runs R] [--corpus PATH_TO_gen_corpus.py] [--smoke]
//   (--smoke: 200 messages, one run)
//
// Needs root (Dovecot's login processes) and dovecot-imapd. The corpus generator defaults to
// $WF_GEN_CORPUS, else ../shared/tools/gen_corpus.py beside the checkout.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imap/client.h"
#include "mime/message.h"
#include "support/dovecot.h"
#include "support/process.h"
#include "support/raw_imap.h"
#include "support/smoke.h"
#include "util/strings.h"

using namespace std::chrono;
using wf::testing::Dovecot;

namespace {

using wf::bench::die;
using wf::bench::median;
using wf::bench::RawClient;

// BODY.PEEK leaves the \Seen flag alone, so repeated fetches don't change the folder between runs.
// The items have to match what uid_fetch_headers asks for, or the ratio would compare different
// work.
constexpr const char* kFetch =
    "UID FETCH 1:* (UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER])";

}  // namespace

int main(int argc, char** argv) {
    int count = 10000, runs = 5;
    std::string corpus = wf::bench::corpus_generator();
    const bool smoke = wf::bench::smoke_requested(argc, argv);
    // Options are read as name and value pairs. --smoke has no value, so it steps i back by one
    // before the usual step of two: at i = 1 the next name is read from 2. A --smoke in last place
    // is not reached by this loop, but smoke_requested has already looked for it.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--smoke") {
            --i;
            continue;
        }
        if (a == "--count")
            count = std::atoi(argv[i + 1]);
        else if (a == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--corpus")
            corpus = argv[i + 1];
        else
            die("unknown option " + a);
    }
    // Set after the options, so --smoke overrides --count and --runs.
    if (smoke) count = 200, runs = 1;
    if (!Dovecot::available()) die("needs root and dovecot-imapd");

    // Lives until main returns, because every client below connects to its port and relies on its
    // CA file.
    Dovecot server;
    ::setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
    const std::string maildir = (server.dir() / "home" / "alice" / "Maildir").string();
    auto started = steady_clock::now();
    auto gen = wf::testing::run_process(
        {"python3", corpus, maildir, std::to_string(count), "--folder", "Bench"});
    if (gen.status != 0) die("gen_corpus.py failed: " + gen.err);
    // The generator ran as the current user, root, so the mail is handed to the dovecot user
    // before the server is asked to open it.
    wf::testing::run_process({"chown", "-R", "dovecot:dovecot", maildir});
    std::printf("generated %d messages in %.1f s\n", count,
                duration<double>(steady_clock::now() - started).count());

    wf::ImapConfig config{"localhost", server.imaps_port(), wf::Security::Tls, "alice", false};
    // Gives a logged-in client with Bench selected, or ends the program. The callers start their
    // clocks after it returns, so login and SELECT stay out of the figures.
    auto connect = [&] {
        auto c =
            wf::imap::imap_connect_login(config, wf::imap::Credentials::password("alice-password"));
        if (!c.ok()) die(c.error().display());
        auto selected = wf::imap::select_folder(*c, "Bench");
        if (!selected.ok()) die(selected.error().display());
        // A folder with fewer or more messages than asked for would make the times describe a
        // different amount of work.
        if (selected->exists != static_cast<std::uint32_t>(count))
            die("the folder does not hold every message");
        return std::move(c).value();
    };

    // Warm-up: Dovecot indexes the folder and caches the headers on the first fetch.
    {
        // Uses a connection of its own, closed at the end of this block, so the measured runs
        // share only the state the server has kept.
        auto client = connect();
        started = steady_clock::now();
        auto headers = wf::imap::uid_fetch_headers(client, "1:*");
        if (!headers.ok()) die(headers.error().display());
        std::printf("warm-up fetch (server indexing): %.0f ms\n",
                    duration<double, std::milli>(steady_clock::now() - started).count());
    }

    // One sample per run in milliseconds. At least one run is guaranteed by the clamp on --runs,
    // which min_element needs below, as it would otherwise return an end iterator.
    std::vector<double> ours, floor, parse;
    std::size_t bytes = 0, records = 0;
    for (int r = 0; r < runs; ++r) {
        {
            // The floor and the client are timed in turn within each run, so a slow spell on the
            // machine is more likely to touch both. The block closes this connection before the
            // other opens.
            RawClient raw(server.imaps_port(), server.ca_file().string());
            raw.send("a1 LOGIN alice alice-password");
            raw.read_until("a1 OK");
            raw.send("a2 SELECT Bench");
            raw.read_until("a2 OK");
            auto t0 = steady_clock::now();
            raw.send(std::string("a3 ") + kFetch);
            // The leading line break ties the match to the start of a line, so "a3 OK" in the
            // middle of a header line does not end the read early.
            bytes = raw.read_until("\r\na3 OK");
            floor.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
        }
        {
            auto client = connect();
            auto t0 = steady_clock::now();
            auto headers = wf::imap::uid_fetch_headers(client, "1:*");
            // The sample is stored before the result is checked, which keeps the check out of the
            // time; a failed fetch ends the program, so its sample is never printed.
            ours.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
            if (!headers.ok()) die(headers.error().display());
            records = headers->size();
            const wf::Uuid account = wf::Uuid::random_v4(), folder = wf::Uuid::random_v4();
            t0 = steady_clock::now();
            std::size_t parsed = 0;
            for (const auto& h : *headers)
                if (wf::mime::parse_raw_message(h.raw_header, account, folder, h.internal_date)
                        .ok())
                    ++parsed;
            parse.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
            // Stops on a single failure, since the time per header below divides by all records
            // and assumes each one parsed.
            if (parsed != records) die("a header did not parse");
            (void)wf::imap::imap_logout(client);
        }
    }
    // The byte and header counts are those of the last run, while the times below are taken over
    // all runs.
    std::printf("UID FETCH 1:* of %zu headers (%.1f MB on the wire), %d runs, median (min):\n",
                records, static_cast<double>(bytes) / 1e6, runs);
    std::printf("  uid_fetch_headers       %8.1f ms (%.1f)\n", median(ours),
                *std::min_element(ours.begin(), ours.end()));
    std::printf("  floor (bytes only)      %8.1f ms (%.1f)\n", median(floor),
                *std::min_element(floor.begin(), floor.end()));
    std::printf("  ours / floor            %8.2f\n", median(ours) / median(floor));
    // Milliseconds times 1,000 over the number of headers: 250 ms for 10,000 headers prints 25.0
    // us. The max keeps an empty folder from dividing by zero.
    std::printf("  parse_raw_message, all  %8.1f ms (%.1f us per header)\n", median(parse),
                1000.0 * median(parse) / static_cast<double>(std::max<std::size_t>(records, 1)));
    if (smoke) wf::bench::smoke_reached_end("imap_header_fetch_bench");
    return 0;
}
