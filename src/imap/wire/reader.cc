#include "imap/wire/reader.h"

#include <algorithm>

#include "util/strings.h"

namespace wf::imap::wire {

namespace {
constexpr std::size_t kChunk = 64 * 1024;

Failure limit_failure(std::string_view what, std::size_t limit) {
    return Failure{Failure::Kind::Limit, wf::fmt("parse: {} longer than {} bytes", what, limit)};
}
}  // namespace

long long literal_marker_size(std::string_view line) {
    if (line.empty() || line.back() != '}') return -1;
    std::size_t open = line.rfind('{');
    if (open == std::string_view::npos || line.size() - open > 24) return -1;
    std::string_view digits = line.substr(open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    if (digits.empty() || digits.size() > 19) return -2;
    long long n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

ResponseReader::ResponseReader(ByteSource& source, ReaderLimits limits)
    : source_(source), limits_(limits) {}

void ResponseReader::compact() {
    if (start_ > 0 && (start_ >= buffer_.size() || start_ > kChunk)) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
}

Result<bool, Failure> ResponseReader::fill(Wait wait, std::size_t want) {
    compact();
    if (want > 0 && buffer_.capacity() < buffer_.size() + want)
        buffer_.reserve(buffer_.size() + want);
    if (scratch_.size() < kChunk) scratch_.resize(kChunk);
    auto got = source_.read_some(scratch_.data(), scratch_.size(), wait);
    if (!got) return Err{std::move(got).error()};
    buffer_.append(scratch_.data(), *got);
    return true;
}

Result<std::string, Failure> ResponseReader::read_response(Wait wait) {
    while (true) {
        std::string_view data = std::string_view(buffer_).substr(start_);
        bool need_more = false;
        while (!need_more) {
            if (literal_left_ > 0) {
                std::size_t avail = data.size() - scan_;
                std::size_t take = std::min(avail, literal_left_);
                scan_ += take;
                literal_left_ -= take;
                if (literal_left_ > 0) {
                    need_more = true;
                    break;
                }
                line_start_ = scan_;
            }
            std::size_t from = scan_ > line_start_ ? scan_ - 1 : scan_;  // a CR may end the data
            std::size_t crlf = data.find("\r\n", from);
            if (crlf == std::string_view::npos) {
                scan_ = data.size();
                if (scan_ - line_start_ > limits_.max_line)
                    return Err{limit_failure("line", limits_.max_line)};
                need_more = true;
                break;
            }
            if (crlf - line_start_ > limits_.max_line)
                return Err{limit_failure("line", limits_.max_line)};
            long long literal = literal_marker_size(data.substr(line_start_, crlf - line_start_));
            if (literal == -2)
                return Err{Failure{Failure::Kind::Parse, "parse: unreadable literal size"}};
            if (literal >= 0) {
                if (static_cast<unsigned long long>(literal) > limits_.max_literal)
                    return Err{limit_failure("literal", limits_.max_literal)};
                if (crlf + 2 + static_cast<std::size_t>(literal) > limits_.max_response)
                    return Err{limit_failure("response", limits_.max_response)};
                scan_ = crlf + 2;
                literal_left_ = static_cast<std::size_t>(literal);
                line_start_ = scan_;
                continue;
            }
            std::string frame(data.substr(0, crlf));
            start_ += crlf + 2;
            scan_ = line_start_ = 0;
            compact();
            return frame;
        }
        auto filled = fill(wait, literal_left_);
        if (!filled) {
            Failure f = std::move(filled).error();
            if (f.kind == Failure::Kind::Closed && buffered() > 0) f.mid_response = true;
            return Err{std::move(f)};
        }
    }
}

Result<std::string, Failure> ResponseReader::read_line(Deadline deadline, std::size_t max_bytes) {
    std::size_t checked = 0;
    while (true) {
        std::string_view data = std::string_view(buffer_).substr(start_);
        std::size_t from = checked > 0 ? checked - 1 : 0;
        std::size_t crlf = data.find("\r\n", from);
        if (crlf != std::string_view::npos) {
            if (crlf + 2 > max_bytes) return Err{limit_failure("line", max_bytes)};
            std::string line(data.substr(0, crlf));
            start_ += crlf + 2;
            compact();
            return line;
        }
        checked = data.size();
        if (checked >= max_bytes) return Err{limit_failure("line", max_bytes)};
        WF_TRY_VOID(fill(deadline, 0));
    }
}

}  // namespace wf::imap::wire
