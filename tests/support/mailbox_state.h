// What a mailbox of the test Dovecot holds, read with doveadm as another client would.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "support/dovecot.h"

namespace wf::testing {

struct ServerMessage {
    bool seen = false;
    bool flagged = false;
    bool answered = false;
    bool deleted = false;  // marked \Deleted, not yet expunged
    std::string subject;
};

// Message-ID (the part between '<' and '@') → flags and subject, as Dovecot has them.
inline std::map<std::string, ServerMessage> server_messages(const Dovecot& dovecot,
                                                            const std::string& user,
                                                            const std::string& mailbox) {
    // doveadm's "try again" (EX_TEMPFAIL, a mailbox busy with the client's own changes) is tried
    // again a few times; any other failure stands.
    constexpr int kTempFail = 75;
    ProcessResult r;
    for (int attempt = 0; attempt < 5; ++attempt) {
        r = dovecot.doveadm(
            {"fetch", "-u", user, "flags hdr.subject hdr.message-id", "mailbox", mailbox, "all"});
        if (r.status != kTempFail) break;
        std::cerr << "[ doveadm  ] fetch of " << mailbox << " to be tried again: " << r.err << "\n";
        // doveadm's temporary failure (a lock held) passes with time, not with a condition.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(r.status, 0) << mailbox << ": " << r.err << r.out;
    std::map<std::string, ServerMessage> out;
    std::istringstream lines(r.out);
    ServerMessage current;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("flags:", 0) == 0) {
            current = {};
            current.seen = line.find("\\Seen") != std::string::npos;
            current.flagged = line.find("\\Flagged") != std::string::npos;
            current.answered = line.find("\\Answered") != std::string::npos;
            current.deleted = line.find("\\Deleted") != std::string::npos;
        } else if (line.rfind("hdr.subject: ", 0) == 0) {
            current.subject = line.substr(13);
        } else if (line.rfind("hdr.message-id: <", 0) == 0) {
            out[line.substr(17, line.find('@') - 17)] = current;
        }
    }
    return out;
}

}  // namespace wf::testing
