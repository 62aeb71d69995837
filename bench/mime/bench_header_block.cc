// parse_header_block on the header blocks of a generated folder, beside its peer measured in the
// same run: parse_raw_message on the same blocks (what the header step used before). Every block's
// two records are compared first, the body and the announcement of attachments aside; the run
// fails on any other difference. Single-threaded, then on
// --threads threads side by side (the header step parses on several).
//
//   bench_header_block MAILDIR [--rounds R] [--threads T]
//   bench_header_block --smoke      (200 messages generated for the run, one round)
// MAILDIR: a folder of messages, e.g. made by ../shared/tools/gen_corpus.py.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mime/detail/header_block.h"
#include "mime/message.h"
#include "support/raw_imap.h"
#include "support/smoke.h"

using namespace wf;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_header_block: %s\n", what.c_str());
    std::exit(1);
}

// The header block of every file under `dir` (through the blank line), in a fixed order.
std::vector<std::string> header_blocks(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string s = text.str();
        const std::size_t end = s.find("\r\n\r\n");
        out.push_back(end == std::string::npos ? s : s.substr(0, end + 4));
    }
    return out;
}

// Microseconds of wall time per block, the best of `rounds`, parsing on `threads` threads.
double per_block_us(const std::vector<std::string>& blocks, int rounds, int threads,
                    const std::function<void(const std::string&)>& parse) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                for (std::size_t i = static_cast<std::size_t>(t); i < blocks.size();
                     i += static_cast<std::size_t>(threads))
                    parse(blocks[i]);
            });
        for (auto& w : workers) w.join();
        best = std::min(best, std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    return best / static_cast<double>(blocks.size());
}

}  // namespace

int main(int argc, char** argv) {
    const bool smoke = wf::bench::smoke_requested(argc, argv);
    if (argc < 2) die("usage: bench_header_block MAILDIR [--rounds R] [--threads T]");
    int rounds = 5, threads = 4;
    std::filesystem::path maildir = argv[1];
    if (smoke) {
        char made[] = "/tmp/wf-bench-header-block-XXXXXX";
        if (!::mkdtemp(made)) die("mkdtemp failed");
        maildir = made;
        const std::string gen = "python3 '" + wf::bench::corpus_generator() + "' '" +
                                maildir.string() + "' 200 >/dev/null";
        if (std::system(gen.c_str()) != 0) die("gen_corpus.py failed");
        rounds = 1;
    }
    for (int i = smoke ? argc : 2; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--threads")
            threads = std::max(1, std::atoi(argv[i + 1]));
        else
            die("unknown option " + a);
    }
    const auto blocks = header_blocks(maildir);
    if (blocks.empty()) die("no messages under " + maildir.string());
    const Uuid account = Uuid::random_v4(), folder = Uuid::random_v4();
    const Instant fallback{1'700'000'000, 0};

    std::size_t plain = 0;
    for (const std::string& b : blocks) {
        auto block = mime::parse_header_block(b, account, folder, fallback);
        auto whole = mime::parse_raw_message(b, account, folder, fallback);
        if (block.ok() != whole.ok()) die("the two parses disagree on whether this reads:\n" + b);
        if (!whole.ok()) continue;
        whole->body_text.reset();
        whole->body_html.reset();
        whole->attachments.clear();
        whole->body_fetched = false;
        block->id = whole->id;
        // The block's record announces attachments where the whole parse lists them (the
        // header_block tests hold it to exactly which blocks).
        if (!block->bodystructure.empty() && !announces_attachments(*block))
            die("the block's record says more than that it announces attachments:\n" + b);
        whole->bodystructure = block->bodystructure;
        if (!(*block == *whole)) die("the two records differ for:\n" + b);
        if (mime::detail::read_plain_header_block(b, account, folder, fallback)) ++plain;
    }

    auto header_block = [&](const std::string& b) {
        (void)mime::parse_header_block(b, account, folder, fallback);
    };
    auto whole_parse = [&](const std::string& b) {
        (void)mime::parse_raw_message(b, account, folder, fallback);
    };
    std::printf(
        "header blocks of %zu messages, %zu read field by field, the same records as the "
        "whole parse's\n",
        blocks.size(), plain);
    for (int t : {1, threads}) {
        const double ours = per_block_us(blocks, rounds, t, header_block);
        const double peer = per_block_us(blocks, rounds, t, whole_parse);
        std::printf(
            "  %d thread%s  parse_header_block %6.1f us a block   parse_raw_message %6.1f us"
            "   ratio %.2f\n",
            t, t == 1 ? " " : "s", ours, peer, ours / peer);
    }
    if (smoke) {
        std::error_code ec;
        std::filesystem::remove_all(maildir, ec);
        wf::bench::smoke_reached_end("bench_header_block");
    }
    return 0;
}
