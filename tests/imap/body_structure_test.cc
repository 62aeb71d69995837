// Whether a message holds a file, read from the BODYSTRUCTURE Dovecot answers (each line below is
// its answer for the message described): the same judgement the message parser makes once the
// body is there.
#include <gtest/gtest.h>

#include "imap/body_structure.h"
#include "imap/wire/parser.h"

namespace wf::imap {
namespace {

struct Case {
    const char* what;
    const char* fetch;  // the untagged FETCH response, as received
    bool files;
};

const Case
    kCases[] =
        {
            {"signed text",
             R"(* 1 FETCH (UID 1 BODYSTRUCTURE (("text" "plain" ("charset" "utf-8") NIL NIL "7bit" 13 0 NIL NIL NIL NIL)("application" "pgp-signature" ("name" "signature.asc") NIL NIL "7bit" 66 NIL ("attachment" ("filename" "signature.asc")) NIL NIL) "signed" ("micalg" "pgp-sha256" "protocol" "application/pgp-signature" "boundary" "sg") NIL NIL NIL)))",
             false},
            {"PGP/MIME encrypted",
             R"(* 2 FETCH (UID 2 BODYSTRUCTURE (("application" "pgp-encrypted" NIL NIL NIL "7bit" 12 NIL NIL NIL NIL)("application" "octet-stream" ("name" "encrypted.asc") NIL NIL "7bit" 65 NIL ("inline" ("filename" "encrypted.asc")) NIL NIL) "encrypted" ("protocol" "application/pgp-encrypted" "boundary" "en") NIL NIL NIL)))",
             false},
            {"an alternative and a list's footer",
             R"(* 3 FETCH (UID 3 BODYSTRUCTURE ((("text" "plain" ("charset" "utf-8") NIL NIL "7bit" 13 0 NIL NIL NIL NIL)("text" "html" ("charset" "utf-8") NIL NIL "7bit" 8 0 NIL NIL NIL NIL) "alternative" ("boundary" "al") NIL NIL NIL)("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 29 1 NIL ("inline" NIL) NIL NIL) "mixed" ("boundary" "mx") NIL NIL NIL)))",
             false},
            {"a signed message and a list's footer",
             R"(* 4 FETCH (UID 4 BODYSTRUCTURE ((("text" "plain" ("charset" "utf-8") NIL NIL "7bit" 13 0 NIL NIL NIL NIL)("application" "pgp-signature" ("name" "signature.asc") NIL NIL "7bit" 66 NIL ("attachment" ("filename" "signature.asc")) NIL NIL) "signed" ("micalg" "pgp-sha256" "protocol" "application/pgp-signature" "boundary" "sg") NIL NIL NIL)("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 29 1 NIL ("inline" NIL) NIL NIL) "mixed" ("boundary" "mx") NIL NIL NIL)))",
             false},
            {"a PDF",
             R"(* 5 FETCH (UID 5 BODYSTRUCTURE (("text" "plain" ("charset" "utf-8") NIL NIL "7bit" 13 0 NIL NIL NIL NIL)("application" "pdf" ("name" "ledger.pdf") NIL NIL "base64" 12 NIL ("attachment" ("filename" "ledger.pdf")) NIL NIL) "mixed" ("boundary" "mx") NIL NIL NIL)))",
             true},
            {"an image its HTML shows",
             R"(* 6 FETCH (UID 6 BODYSTRUCTURE (("text" "html" ("charset" "utf-8") NIL NIL "7bit" 22 0 NIL NIL NIL NIL)("image" "png" NIL "<logo@x>" NIL "base64" 12 NIL NIL NIL NIL) "related" ("boundary" "rl") NIL NIL NIL)))",
             false},
            {"an attached message",
             R"(* 7 FETCH (UID 7 BODYSTRUCTURE (("text" "plain" ("charset" "utf-8") NIL NIL "7bit" 13 0 NIL NIL NIL NIL)("message" "rfc822" NIL NIL NIL "7bit" 34 (NIL "inner" ((NIL NIL "a" "b")) ((NIL NIL "a" "b")) ((NIL NIL "a" "b")) NIL NIL NIL NIL NIL) ("text" "plain" ("charset" "us-ascii") NIL NIL "7bit" 5 0 NIL NIL NIL NIL) 3 NIL NIL NIL NIL) "mixed" ("boundary" "mx") NIL NIL NIL)))",
             true},
            {"a named text file shown inline",
             R"(* 8 FETCH (UID 8 BODYSTRUCTURE (("text" "plain" ("charset" "utf-8") NIL NIL "7bit" 13 0 NIL NIL NIL NIL)("text" "plain" ("name" "notes.txt" "charset" "us-ascii") NIL NIL "7bit" 6 0 NIL ("inline" ("filename" "notes.txt")) NIL NIL) "mixed" ("boundary" "mx") NIL NIL NIL)))",
             true},
            {"an HTML page named with RFC 2231", R"(* 9 FETCH (UID 9 BODYSTRUCTURE (("text" "plain" ("charset" "utf-8") NIL NIL "7bit" 13 0 NIL NIL NIL NIL)("text" "html" ("name*" "UTF-8''invoice%E2%80%AEfdp.html" "charset" "us-ascii") NIL NIL "7bit" 8 0 NIL ("attachment" ("filename*" "UTF-8''invoice%E2%80%AEfdp.html")) NIL NIL) "mixed" ("boundary" "mx") NIL NIL NIL)))",
             true},
            {"an S/MIME envelope",
             R"(* 10 FETCH (UID 10 BODYSTRUCTURE ("application" "pkcs7-mime" ("smime-type" "enveloped-data" "name" "smime.p7m") NIL NIL "base64" 14 NIL ("attachment" ("filename" "smime.p7m")) NIL NIL)))",
             false},
            // A server that leaves the extension data out (BODY's form) still tells a file by its
            // type.
            {"no extension data",
             R"(* 11 FETCH (UID 11 BODYSTRUCTURE (("TEXT" "PLAIN" ("CHARSET" "US-ASCII") NIL NIL "7BIT" 3 1)("APPLICATION" "ZIP" NIL NIL NIL "BASE64" 40) "MIXED")))",
             true},
            {"a filename as a literal",
             "* 12 FETCH (UID 12 BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 1 NIL "
             "NIL NIL "
             "NIL)(\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 1 NIL (\"attachment\" (\"filename\" "
             "{5}\r\na.txt)) NIL NIL) \"mixed\" NIL NIL NIL NIL))",
             true},
};

TEST(BodyStructure, HoldsFilesAsTheMessageParserListsThem) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        auto r = wire::parse_response(c.fetch);
        ASSERT_TRUE(r) << r.error().message;
        auto* fetch = std::get_if<wire::FetchData>(&*r);
        ASSERT_TRUE(fetch && fetch->bodystructure);
        auto structure = read_body_structure(*fetch->bodystructure);
        ASSERT_TRUE(structure);
        EXPECT_EQ(holds_files(*structure), c.files);
    }
}

TEST(BodyStructure, WhatIsNoStructureReadsAsNone) {
    for (const char* fetch :
         {"* 1 FETCH (UID 1 BODYSTRUCTURE NIL)", "* 1 FETCH (UID 1 BODYSTRUCTURE ())",
          "* 1 FETCH (UID 1 BODYSTRUCTURE (\"text\" \"plain\"))"}) {
        auto r = wire::parse_response(fetch);
        ASSERT_TRUE(r) << fetch;
        auto* f = std::get_if<wire::FetchData>(&*r);
        ASSERT_TRUE(f && f->bodystructure) << fetch;
        EXPECT_FALSE(read_body_structure(*f->bodystructure)) << fetch;
    }
    // Nested past any real message: no structure rather than a deep walk.
    std::string deep = "* 1 FETCH (UID 1 BODYSTRUCTURE ";
    for (int i = 0; i < 40; ++i) deep += "(";
    deep += "\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1";
    for (int i = 0; i < 40; ++i) deep += " \"mixed\")";
    deep += ")";
    auto r = wire::parse_response(deep);
    ASSERT_TRUE(r) << r.error().message;
    auto* f = std::get_if<wire::FetchData>(&*r);
    ASSERT_TRUE(f && f->bodystructure);
    EXPECT_FALSE(read_body_structure(*f->bodystructure));
}

}  // namespace
}  // namespace wf::imap
