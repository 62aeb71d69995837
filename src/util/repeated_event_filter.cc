#include "util/repeated_event_filter.h"

#include <sys/random.h>

#include <new>
#include <random>

#include "util/siphash.h"

namespace wf::log {

namespace {

// From the kernel in one call. std::random_device would first ask the processor whether it has
// a random-number instruction (CPUID, which on a virtual machine leaves for the host) at every
// start of every program that logs; it stays the way should the call fail.
std::uint64_t random_seed() {
    std::uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed))
        return seed;
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
}

}  // namespace

std::size_t RepeatedEventFilter::SeededHash::operator()(std::uint64_t key) const {
    // splitmix64 finaliser over the seeded key: keys that differ in few bits spread well.
    std::uint64_t z = key ^ seed;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<std::size_t>(z ^ (z >> 31));
}

RepeatedEventFilter::RepeatedEventFilter(std::chrono::nanoseconds window, Clock clock)
    : window_(window), clock_(std::move(clock)), last_passed_(0, SeededHash{random_seed()}) {}

std::uint64_t RepeatedEventFilter::event_key(Level level, std::string_view target,
                                             std::string_view message) {
    SipHasher13 where;
    where.write(target);
    where.write_u8(0xFF);
    where.write_u64(static_cast<std::uint64_t>(level));
    SipHasher13 what;
    what.write(message);
    what.write_u8(0xFF);
    return where.finish() ^ what.finish();
}

bool RepeatedEventFilter::admits(Level level, std::string_view target, std::string_view message) {
    const std::uint64_t key = event_key(level, target, message);
    const auto now = clock_();
    std::lock_guard lock(mu_);
    if (last_passed_.size() > kPruneAbove) {
        std::erase_if(last_passed_,
                      [&](const auto& entry) { return now - entry.second >= window_; });
    }
    auto it = last_passed_.find(key);
    if (it != last_passed_.end() && now - it->second < window_) return false;
    try {
        last_passed_.insert_or_assign(key, now);
    } catch (const std::bad_alloc&) {
        // Without room to remember it the event is still written: losing a line is worse than a
        // repeat.
    }
    return true;
}

std::size_t RepeatedEventFilter::tracked_keys() const {
    std::lock_guard lock(mu_);
    return last_passed_.size();
}

void install_repeated_event_filter() {
    // Never destroyed: threads may still log while the process exits.
    static RepeatedEventFilter* const filter = new RepeatedEventFilter();
    set_event_gate([](Level level, std::string_view target, std::string_view message) {
        return filter->admits(level, target, message);
    });
}

}  // namespace wf::log
