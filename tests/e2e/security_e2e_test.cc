// Keys, AI writing help and SMS in the window against the real back end: a key made on the Keys
// screen without a passphrase signs, with no unlock step, a message that GnuPG verifies as
// received by the SMTP server; a GnuPG secret-key backup imported there opens a PGP/MIME message
// GnuPG encrypted to it, the newest of 3,000 in the inbox; mail GnuPG encrypted inline opens
// decrypted, whether its body was prefetched or fetched as it opened; a message a correspondent's
// GnuPG signed and encrypted says it is encrypted and offers Decrypt while the key is locked,
// lists none of its encryption's parts, and once the key is unlocked opens decrypted with its
// signature checked against the correspondent's key; an AI reply
// from a local stand-in of the provider streams into the composer piece by piece; an SMS sent
// from the SMS screen reaches a local stand-in of the gateway. Screenshots of each screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include <nlohmann/json.hpp>

#include "e2e_fixture.h"
#include "gpg_peer.h"
#include "net/http_fixture.h"
#include "support/process.h"

namespace wf::e2e {
namespace {

std::string between(const std::string& s, const std::string& from, const std::string& to) {
    auto a = s.find(from);
    auto b = a == std::string::npos ? a : s.find(to, a);
    if (b == std::string::npos) return "";
    return s.substr(a, b + to.size() - a);
}

// One streamed piece as the OpenAI chat API sends it.
std::string sse(const std::string& text) {
    std::string escaped;
    for (char c : text)
        escaped += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + escaped + "\"}}]}\n\n";
}

class SecurityFlows : public E2eTest {
  protected:
    // A sidebar screen by its name.
    void open_view(const std::string& name) {
        ASSERT_TRUE(wait_for(role("button", name))) << name;
        ASSERT_TRUE(click(role("button", name)));
    }
    // A Date header `seconds_ago` before a moment after the corpus and now, so the message lists
    // above the corpus.
    static std::string date_header(int seconds_ago = 0) {
        return newer_than_corpus(60 - seconds_ago / 60);
    }
    // The user's key as GnuPG keeps it, protected by `passphrase`: its fingerprint, and its
    // backup (gpg --export-secret-keys, armored) as the user pastes it.
    static std::pair<std::string, testing::ProcessResult> own_key_backup(
        testing::GpgPeer& gpg, const std::string& passphrase) {
        const std::string fp = gpg.generate(std::string(kName) + " <" + kEmail + ">", passphrase);
        auto backup = gpg.run({"--armor", "--export-secret-keys", fp}, {}, passphrase);
        EXPECT_EQ(backup.status, 0) << backup.err;
        return {fp, std::move(backup)};
    }
    // A PGP/MIME message to us, newest of all, carrying GnuPG's armored output as its sender's
    // program sends it: Message-ID <ID@example.net>.
    static std::string pgp_mime(const std::string& id, const std::string& armored,
                                const std::string& sender_key) {
        testing::PgpMimeMessage m;
        m.message_id = id + "@example.net";
        m.to = kEmail;
        m.date = date_header();
        m.sender_key = sender_key;
        m.encrypted_part =
            "Content-Type: application/octet-stream; name=\"encrypted.asc\"\r\n"
            "Content-Disposition: inline; filename=\"encrypted.asc\"\r\n\r\n" +
            testing::crlf_lines(armored);
        return testing::rfc3156_message(m);
    }
    void save(const std::string& raw) {
        ASSERT_EQ(dovecot().doveadm({"save", "-u", kUser, "-m", "INBOX"}, raw).status, 0);
    }
    // The user's GnuPG backup pasted on the Keys screen: kept with its secret, locked by its
    // passphrase, then unlocked with it.
    void import_and_unlock(const std::string& backup, const std::string& passphrase) {
        open_view("Keys");
        ASSERT_TRUE(wait_for_text("No OpenPGP keys yet", 30s));
        ASSERT_TRUE(click(role("button", "Import")));
        ASSERT_TRUE(wait_for(role("dialog", "Import an OpenPGP key")));
        ASSERT_TRUE(fill(css("[role=dialog] textarea"), backup));
        ASSERT_TRUE(click(css(kDialogSubmit)));
        ASSERT_TRUE(wait_for_text(std::string("The key of ") + kEmail + " was imported.", 30s));
        ASSERT_TRUE(wait_for_text("your key, locked")) << "the imported backup lost its secret";
        const std::string who = std::string("Unlock the key of ") + kEmail;
        ASSERT_TRUE(click(role("button", who)));
        ASSERT_TRUE(wait_for(css("[role=dialog] input[type=password]")));
        ASSERT_TRUE(fill(css("[role=dialog] input[type=password]"), passphrase));
        ASSERT_TRUE(click(css(kDialogSubmit)));
        ASSERT_TRUE(wait_for_text(std::string("The key of ") + kEmail + " is unlocked.", 30s));
        ASSERT_TRUE(wait_for_text("your key, unlocked"));
    }
    // The reader's article of a stored message.
    Locator article(const std::string& message_id) {
        return css("article[data-email-id=\"" + stored_id(message_id, 0ms).value_or("") + "\"]");
    }
    static constexpr const char* kDecrypted = "[role=region][aria-label='The decrypted message']";
    // The composer's body as text, whichever editor it uses.
    static constexpr const char* kBody =
        "(() => { const el = document.getElementById('compose-body'); return el ? (el.value ?? "
        "el.innerText) : ''; })()";
    static constexpr const char* kDialogSubmit = "[role=dialog] button[type=submit]";
};

TEST_F(SecurityFlows, AMessageSignedWithTheSwitchOnVerifiesInGnuPG) {
    change_settings([](AppSettings& s) {
        s.undo_send_delay_seconds = 0;
        s.auto_check_updates = false;
    });
    seed({.id = "report", .subject = "Quarterly report", .from = "Sam Sender <sam@example.net>"});
    seed({.id = "invoice",
          .subject = "Invoice 42",
          .from = "Billing <billing@shop.example>",
          .date = "Mon, 16 Nov 2026 08:00:00 +0000"});
    add_account();
    start_window();

    // A key of one's own, made on the Keys screen without a passphrase: ready as it is
    // stored, with nothing to unlock.
    open_view("Keys");
    ASSERT_TRUE(wait_for_text("No OpenPGP keys yet", 30s));
    ASSERT_TRUE(click(role("button", "Make a key")));
    ASSERT_TRUE(wait_for(role("dialog", "Make an OpenPGP key")));
    ASSERT_TRUE(fill(role("textbox", "Name"), kName));
    ASSERT_TRUE(fill(role("textbox", "E-mail address"), kEmail));
    ASSERT_TRUE(click(css(kDialogSubmit)));
    ASSERT_TRUE(wait_for_text(" was made.", 60s));
    ASSERT_TRUE(wait_for_text("your key, unlocked")) << "the list shows the new key locked";
    EXPECT_FALSE(exists(role("button", std::string("Unlock the key of ") + kEmail)));
    screenshot("keys");
    ASSERT_TRUE(click(role("tab", "S/MIME certificates")));
    ASSERT_TRUE(wait_for_text("No S/MIME certificates yet.", 30s));
    screenshot("certificates");

    ASSERT_TRUE(click(role("button", "Compose")));
    ASSERT_TRUE(wait_for(role("combobox", "To")));
    ASSERT_TRUE(fill(role("combobox", "To"), "bob@example.com"));
    ASSERT_TRUE(fill(role("textbox", "Subject"), "Signed hello"));
    ASSERT_TRUE(fill(role("textbox", "Message"), "This one is signed."));
    // The switch is offered once the key stores have answered.
    ASSERT_TRUE(wait_for(role("checkbox", "Sign").js + " && !" + role("checkbox", "Sign").js +
                         ".disabled"));
    ASSERT_TRUE(click(role("checkbox", "Sign")));
    ASSERT_TRUE(wait_for(role("checkbox", "Sign").js + ".checked"));
    idle(300ms);
    EXPECT_EQ(js("return document.body.innerText.includes('Your key is locked')"), "false");
    screenshot("composer-signed");
    ASSERT_TRUE(click(role("button", "Send")));
    ASSERT_TRUE(eventually([&] { return sent_with("Signed hello").has_value(); }, 40s))
        << "nothing reached the SMTP server";

    const std::string bytes = sent_with("Signed hello")->data;
    ASSERT_NE(bytes.find("multipart/signed"), std::string::npos) << bytes;
    const auto p = bytes.find("boundary=\"") + 10;
    const std::string delimiter = "--" + bytes.substr(p, bytes.find('"', p) - p);
    const auto first =
        bytes.find(delimiter + "\r\n", bytes.find("\r\n\r\n")) + delimiter.size() + 2;
    const std::string entity = bytes.substr(first, bytes.find("\r\n" + delimiter, first) - first);
    const std::string signature =
        between(bytes, "-----BEGIN PGP SIGNATURE-----", "-----END PGP SIGNATURE-----");
    ASSERT_FALSE(signature.empty()) << bytes;

    auto keys = invoke("crypto_list_pgp_keys");
    ASSERT_TRUE(keys.ok) << keys.body;
    std::smatch fp;
    ASSERT_TRUE(std::regex_search(keys.body, fp, std::regex("\"fingerprint\":\"([0-9A-Fa-f]+)\"")));
    auto exported =
        invoke("crypto_export_pgp_public_key", "{\"fingerprint\":\"" + fp[1].str() + "\"}");
    ASSERT_TRUE(exported.ok) << exported.body;
    const std::string armored = std::regex_replace(
        exported.body.substr(1, exported.body.size() - 2), std::regex("\\\\n"), "\n");

    testing::GpgPeer gpg;
    gpg.import(armored);
    auto verified =
        gpg.run({"--verify", gpg.file("sig.asc", signature), gpg.file("entity", entity)});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_NE(verified.err.find("Good signature"), std::string::npos) << verified.err;
    EXPECT_NE(verified.err.find(kEmail), std::string::npos) << verified.err;

    // The statistics of the synced inbox.
    ASSERT_TRUE(wait_for(role("button", "Sync now")));
    ASSERT_TRUE(click(role("button", "Sync now")));
    ASSERT_TRUE(stored_id("report", 60s));
    ASSERT_TRUE(stored_id("invoice", 30s));
    open_view("Statistics");
    ASSERT_TRUE(wait_for_text("billing@shop.example", 30s));
    EXPECT_TRUE(wait_for_text("shop.example"));
    screenshot("statistics");
}

TEST_F(SecurityFlows, ABackupKeyImportedOnTheKeysScreenOpensPgpMimeFromGnuPG) {
    change_settings([](AppSettings& s) { s.auto_check_updates = false; });
    // The user's key as GnuPG keeps it, backed up with its passphrase; a correspondent's
    // program encrypts to it.
    testing::GpgPeer gpg;
    const std::string passphrase = "e2e backup words";
    const auto own = own_key_backup(gpg, passphrase);
    const std::string& fp = own.first;
    const testing::ProcessResult& backup = own.second;
    ASSERT_FALSE(backup.out.empty());
    const std::string bob = gpg.generate("Bob <bob@example.org>");
    auto sealed = gpg.run({"--armor", "--recipient", fp, "--encrypt"},
                          "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                          "The boat leaves from pier seven at dawn.\r\n");
    ASSERT_EQ(sealed.status, 0) << sealed.err;

    // A mailbox of 3,000 messages, and the encrypted one newest of all.
    generate_inbox(3000);
    save(pgp_mime("sealed", sealed.out, gpg.run({"--export", bob}).out));
    add_account();
    start_window();

    import_and_unlock(backup.out, passphrase);
    screenshot("keys-backup-imported");

    ASSERT_TRUE(wait_for(role("button", "Sync now")));
    ASSERT_TRUE(click(role("button", "Sync now")));
    ASSERT_TRUE(stored_id("sealed", 90s)) << "the encrypted message never synced";
    ASSERT_TRUE(wait_for(folder("INBOX")));
    ASSERT_TRUE(click(folder("INBOX")));
    ASSERT_TRUE(wait_for(row("sealed"), 30s));
    ASSERT_TRUE(click(row("sealed")));
    ASSERT_TRUE(wait_for(article("sealed")));
    ASSERT_TRUE(wait_for_text("Encrypted (OpenPGP)"));
    // The key is unlocked: the message opens decrypted in the body's place, its plain text as
    // the text it is, with nothing left to ask for.
    ASSERT_TRUE(wait_for(css(kDecrypted).js + "?.innerText.includes('pier seven at dawn')", 60s))
        << text_of(css("article"));
    EXPECT_TRUE(exists(css(std::string(kDecrypted) + " pre.mail-text")));
    EXPECT_FALSE(exists(role("button", "Decrypt")));
    screenshot("reader-decrypted");

    // The server still holds the message as it came, encrypted, beside the rest of the inbox.
    auto count = dovecot().doveadm({"mailbox", "status", "-u", kUser, "messages", "INBOX"});
    EXPECT_NE(count.out.find("messages=3001"), std::string::npos) << count.out;
    // Saved after the corpus: the last UID.
    auto held =
        dovecot().doveadm({"fetch", "-u", kUser, "text", "mailbox", "INBOX", "uid", "3001"});
    EXPECT_NE(held.out.find("-----BEGIN PGP MESSAGE-----"), std::string::npos) << held.out;
    EXPECT_EQ(held.out.find("pier seven"), std::string::npos);
}

// Mail encrypted inline by GnuPG (the armored block in a plain text body): its header block says
// nothing of it, yet once its body is there, by the prefetch of its pass or fetched when it is
// opened, the reader knows it is encrypted and, the key being unlocked, shows the plain text.
TEST_F(SecurityFlows, InlineEncryptedMailFromGnuPGOpensDecryptedPrefetchedOrOpened) {
    change_settings([](AppSettings& s) {
        s.auto_check_updates = false;
        s.prefetch_body_count = 1;  // the newest body only; the other is fetched when opened
    });
    testing::GpgPeer gpg;
    const std::string passphrase = "inline backup words";
    const auto own = own_key_backup(gpg, passphrase);
    const std::string& fp = own.first;
    const testing::ProcessResult& backup = own.second;
    ASSERT_FALSE(backup.out.empty());
    auto inline_message = [&](const std::string& id, const std::string& secret, int seconds_ago) {
        auto sealed = gpg.run({"--armor", "--recipient", fp, "--encrypt"}, secret + "\n");
        EXPECT_EQ(sealed.status, 0) << sealed.err;
        testing::PgpMimeMessage m;
        m.message_id = id + "@example.net";
        m.to = kEmail;
        m.date = date_header(seconds_ago);
        m.encrypted_part = "Content-Type: text/plain; charset=utf-8\r\n\r\nHi Alice,\r\n\r\n" +
                           testing::crlf_lines(sealed.out) + "\r\n-- \r\nBob\r\n";
        return testing::inline_pgp_message(m);
    };
    generate_inbox(3000);
    save(inline_message("opened", "The gate code is 4711.", 60));
    save(inline_message("prefetched", "The keys are under the mat.", 0));
    add_account();
    start_window();
    import_and_unlock(backup.out, passphrase);

    ASSERT_TRUE(wait_for(role("button", "Sync now")));
    ASSERT_TRUE(click(role("button", "Sync now")));
    ASSERT_TRUE(stored_id("opened", 90s)) << "the inline message never synced";
    const auto email = [&](const std::string& id) {
        auto got = invoke("get_email", "{\"emailId\":\"" + stored_id(id, 0ms).value_or("") + "\"}");
        return got.ok ? nlohmann::json::parse(got.body) : nlohmann::json();
    };
    ASSERT_TRUE(eventually([&] { return email("prefetched").value("body_fetched", false); }, 60s))
        << "the newest body was not prefetched";
    EXPECT_FALSE(email("opened").value("body_fetched", true)) << "only its header is stored yet";

    ASSERT_TRUE(wait_for(folder("INBOX")));
    ASSERT_TRUE(click(folder("INBOX")));
    struct Case {
        const char* id;
        const char* plain;
    } cases[] = {{"prefetched", "under the mat"}, {"opened", "gate code is 4711"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(wait_for(row(c.id), 30s));
        ASSERT_TRUE(mouse_click(row(c.id)));
        ASSERT_TRUE(wait_for(article(c.id)));
        ASSERT_TRUE(wait_for(article(c.id).js + "?.innerText.includes('Encrypted (OpenPGP)')", 60s))
            << text_of(article(c.id));
        // The key is unlocked: the message opens decrypted, a plain text as plain text in the
        // body's place.
        ASSERT_TRUE(wait_for(
            css(kDecrypted).js + "?.innerText.includes('" + std::string(c.plain) + "')", 60s))
            << text_of(article(c.id));
        EXPECT_FALSE(exists(role("button", "Decrypt")));
        screenshot(std::string("reader-inline-") + c.id);
    }

    // The server holds both as they came, encrypted; the store kept no plain text.
    auto count = dovecot().doveadm({"mailbox", "status", "-u", kUser, "messages", "INBOX"});
    EXPECT_NE(count.out.find("messages=3002"), std::string::npos) << count.out;
    for (const char* uid : {"3001", "3002"}) {
        auto held =
            dovecot().doveadm({"fetch", "-u", kUser, "text", "mailbox", "INBOX", "uid", uid});
        EXPECT_NE(held.out.find("-----BEGIN PGP MESSAGE-----"), std::string::npos) << held.out;
    }
    for (const auto& c : cases)
        EXPECT_EQ(email(c.id).dump().find(c.plain), std::string::npos) << c.id;
}

// Bob's GnuPG signs and encrypts to Alice (gpg --sign --encrypt, PGP/MIME as his mail program
// sends it). Alice's backup and Bob's public key are on the Keys screen; her key is locked.
TEST_F(SecurityFlows, SignedAndEncryptedMailFromGnuPGOpensWithItsSignatureOnceTheKeyIsUnlocked) {
    change_settings([](AppSettings& s) { s.auto_check_updates = false; });
    testing::GpgPeer gpg;
    const std::string passphrase = "pier seven words";
    const auto own = own_key_backup(gpg, passphrase);
    const std::string& fp = own.first;
    const testing::ProcessResult& backup = own.second;
    ASSERT_FALSE(backup.out.empty());
    const std::string bob = gpg.generate("Bob <bob@example.org>");
    auto sealed =
        gpg.run({"--armor", "--local-user", bob, "--recipient", fp, "--sign", "--encrypt"},
                "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                "The boat leaves from pier seven at dawn.\r\n");
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    seed({.id = "before", .subject = "Lunch on Friday", .date = date_header(120)});
    save(pgp_mime("signed-sealed", sealed.out, gpg.run({"--export", bob}).out));
    add_account();
    start_window();

    // The keys, pasted on the Keys screen: Alice's backup stays locked.
    open_view("Keys");
    ASSERT_TRUE(wait_for_text("No OpenPGP keys yet", 30s));
    for (const auto& [armored, who] :
         {std::pair{backup.out, std::string(kEmail)},
          std::pair{gpg.export_public(bob), std::string("bob@example.org")}}) {
        ASSERT_TRUE(pointer_click(role("button", "Import")));
        ASSERT_TRUE(wait_for(role("dialog", "Import an OpenPGP key")));
        ASSERT_TRUE(fill(css("[role=dialog] textarea"), armored));
        ASSERT_TRUE(pointer_click(css(kDialogSubmit)));
        ASSERT_TRUE(wait_for_text("The key of " + who + " was imported.", 30s));
    }
    ASSERT_TRUE(wait_for_text("your key, locked"));

    ASSERT_TRUE(wait_for(role("button", "Sync now")));
    ASSERT_TRUE(pointer_click(role("button", "Sync now")));
    ASSERT_TRUE(stored_id("signed-sealed", 90s)) << "the message never synced";
    ASSERT_TRUE(wait_for(folder("INBOX")));
    ASSERT_TRUE(pointer_click(folder("INBOX")));
    ASSERT_TRUE(wait_for(row("signed-sealed"), 30s));
    ASSERT_TRUE(pointer_click(row("signed-sealed")));
    ASSERT_TRUE(wait_for(article("signed-sealed")));

    // Locked: the reader says what the message is and offers Decrypt; the parts of the
    // encryption are no attachments, and no "no text" stands where the body goes.
    const Locator line = css("article [role=note][aria-label='Security of this message']");
    ASSERT_TRUE(wait_for(line.js + "?.innerText.includes('Encrypted (OpenPGP)')", 30s));
    ASSERT_TRUE(wait_for(role("button", "Decrypt")));
    ASSERT_TRUE(wait_for_text("This message is encrypted (OpenPGP). Decrypt it to read it"));
    EXPECT_FALSE(exists(css("article ul.attachments")));
    EXPECT_EQ(js("return document.querySelector('article').innerText.includes('encrypted.asc') || "
                 "document.querySelector('article').innerText.includes('has no text')"),
              "false");
    EXPECT_FALSE(exists(css(kDecrypted)));
    EXPECT_FALSE(exists(css("[role=option][data-email-id=\"" +
                            stored_id("signed-sealed", 0ms).value_or("") + "\"] .mark.clip")))
        << "the list gives the message a paperclip";
    screenshots_at_both_sizes("reader-encrypted-locked");
    // Decrypt without the key unlocked: the back end says why.
    ASSERT_TRUE(pointer_click(role("button", "Decrypt")));
    ASSERT_TRUE(wait_for_text("No unlocked key can decrypt this message.", 60s));

    // The key unlocked on the Keys screen, its passphrase typed.
    open_view("Keys");
    const std::string who = std::string("Unlock the key of ") + kEmail;
    ASSERT_TRUE(wait_for(role("button", who), 30s));
    ASSERT_TRUE(pointer_click(role("button", who)));
    const Locator pass = css("[role=dialog] input[type=password]");
    ASSERT_TRUE(wait_for(pass));
    type_into(pass, passphrase);
    type("\n");
    ASSERT_TRUE(wait_for_text(std::string("The key of ") + kEmail + " is unlocked.", 30s));

    // The message now opens decrypted, its signature checked: Bob's, and good.
    ASSERT_TRUE(pointer_click(folder("INBOX")));
    ASSERT_TRUE(wait_for(row("before"), 30s));
    ASSERT_TRUE(pointer_click(row("before")));
    ASSERT_TRUE(wait_for(article("before")));
    ASSERT_TRUE(pointer_click(row("signed-sealed")));
    ASSERT_TRUE(wait_for(css(kDecrypted).js + "?.innerText.includes('pier seven at dawn')", 60s))
        << text_of(css("article"));
    ASSERT_TRUE(
        wait_for(line.js + "?.innerText.includes('valid signature of bob@example.org')", 10s))
        << text_of(line);
    EXPECT_FALSE(exists(role("button", "Decrypt")));
    EXPECT_FALSE(exists(css("article ul.attachments")));
    screenshots_at_both_sizes("reader-signed-decrypted");

    // The server holds the message as it came; the store kept no plain text.
    auto held = dovecot().doveadm({"fetch", "-u", kUser, "text", "mailbox", "INBOX", "header",
                                   "Message-ID", "signed-sealed@example.net"});
    EXPECT_NE(held.out.find("-----BEGIN PGP MESSAGE-----"), std::string::npos) << held.out;
    EXPECT_EQ(held.out.find("pier seven"), std::string::npos);
    auto stored = invoke("get_email",
                         "{\"emailId\":\"" + stored_id("signed-sealed", 0ms).value_or("") + "\"}");
    ASSERT_TRUE(stored.ok) << stored.body;
    EXPECT_EQ(stored.body.find("pier seven"), std::string::npos);
    EXPECT_NE(stored.body.find("\"attachments\":[]"), std::string::npos) << stored.body;
}

TEST_F(SecurityFlows, AnAiReplyStreamsIntoTheComposerPieceByPiece) {
    testing::HttpFixture provider;
    testing::ScopedEnv base("WRENFOLD_OPENAI_BASE_URL", provider.url("").c_str());
    testing::FixtureReply reply;
    reply.headers = {{"Content-Type", "text/event-stream"}};
    reply.pieces = {sse("Dear Bob,"), sse(" noon suits me."), sse(" See you then."),
                    "data: [DONE]\n\n"};
    // Far enough apart that the window shows each step on its own.
    reply.piece_gap = 700ms;
    provider.route("/v1/chat/completions", reply);
    change_settings([](AppSettings& s) {
        s.ai_enabled = true;
        s.ai_provider = AiProvider::OpenAi;
        s.auto_check_updates = false;
    });
    add_account();
    start_window();

    // The key, typed on the AI screen, comes back only as its masked hint.
    open_view("AI");
    const Locator key_field = css("form[aria-label='API key for OpenAI'] input[type=password]");
    ASSERT_TRUE(wait_for(key_field));
    ASSERT_TRUE(fill(key_field, "sk-e2e-0123456789abcdefghijklmn"));
    ASSERT_TRUE(click(css("form[aria-label='API key for OpenAI'] button[type=submit]")));
    ASSERT_TRUE(wait_for_text("Stored: sk-e2e-0...klmn (31 characters)", 30s));
    EXPECT_EQ(js("return document.body.innerHTML.includes('0123456789abcdefghij')"), "false");
    EXPECT_EQ(js("return " + key_field.js + ".value"), "\"\"");
    screenshot("ai-settings");

    ASSERT_TRUE(click(role("button", "Compose")));
    ASSERT_TRUE(wait_for(role("textbox", "What should the message say?")));
    ASSERT_TRUE(fill(role("textbox", "What should the message say?"), "accept lunch at noon"));
    ASSERT_TRUE(click(role("button", "Go")));
    const std::string body = kBody;
    ASSERT_TRUE(wait_for(body + ".includes('Dear Bob,') && !" + body + ".includes('noon')", 20s))
        << "the first piece never showed alone";
    screenshot("composer-ai-streaming");
    ASSERT_TRUE(
        wait_for(body + ".includes('noon suits me.') && !" + body + ".includes('See you')", 20s))
        << "the second piece never showed before the third";
    ASSERT_TRUE(wait_for(body + ".includes('Dear Bob, noon suits me. See you then.')", 20s));
    ASSERT_TRUE(wait_for_text("Done. Undo puts your text back."));
    screenshot("composer-ai-done");

    ASSERT_EQ(provider.count("/v1/chat/completions"), 1u);
    const auto request = provider.requests().back();
    EXPECT_EQ(request.header("Authorization").value_or(""),
              "Bearer sk-e2e-0123456789abcdefghijklmn");
    EXPECT_NE(request.body.find("accept lunch at noon"), std::string::npos) << request.body;
}

TEST_F(SecurityFlows, AnSmsSentFromItsScreenReachesTheGateway) {
    testing::HttpFixture gateway;
    testing::ScopedEnv base("WRENFOLD_SMSAPI_BASE_URL", gateway.url("/api").c_str());
    gateway.route("/api/profile", [](const testing::FixtureRequest& req) {
        if (req.header("Authorization") != "Bearer sms-token")
            return testing::FixtureReply{401, "", {}, "Authorization failed"};
        return testing::FixtureReply{
            200, "", {}, R"({"username":"alice","points":42,"type":"pro"})"};
    });
    gateway.route("/api/sms/sendernames",
                  testing::FixtureReply{
                      200,
                      "",
                      {},
                      R"({"collection":[{"sender":"Alice","isDefault":true},{"sender":"ECO"}]})"});
    gateway.route("/api/sms.do",
                  testing::FixtureReply{200, "", {}, R"({"count":1,"list":[{"id":"SMS1"}]})"});
    change_settings([](AppSettings& s) {
        s.smsapi_enabled = true;
        s.auto_check_updates = false;
    });
    start_window();

    open_view("SMS");
    ASSERT_TRUE(click(role("tab", "Gateway")));
    const Locator key_field = css("form[aria-labelledby=sms-key-title] input[type=password]");
    ASSERT_TRUE(wait_for(key_field));
    ASSERT_TRUE(fill(key_field, "sms-token"));
    ASSERT_TRUE(click(role("button", "Save key")));
    ASSERT_TRUE(wait_for_text("The key was saved.", 30s));
    ASSERT_TRUE(click(role("button", "Check the key")));
    ASSERT_TRUE(wait_for_text("The key works: signed in as alice.", 30s));
    screenshot("sms-gateway");

    ASSERT_TRUE(click(role("tab", "Send")));
    ASSERT_TRUE(
        wait_for("document.querySelector('#sms-panel-send select')?.value === 'pro:Alice'", 30s));
    ASSERT_TRUE(fill(role("textbox", "To (phone numbers)"), "+48600700800"));
    ASSERT_TRUE(fill(role("textbox", "Message"), "Your parcel is at the door."));
    screenshot("sms-send");
    ASSERT_TRUE(click(role("button", "Send")));
    ASSERT_TRUE(wait_for_text("Sent to 1 recipient(s).", 30s));
    ASSERT_EQ(gateway.count("/api/sms.do"), 1u);
    std::string sent;
    for (const auto& r : gateway.requests())
        if (r.target.rfind("/api/sms.do", 0) == 0) sent = r.body;
    EXPECT_NE(sent.find("48600700800"), std::string::npos) << sent;
    EXPECT_NE(sent.find("from=Alice"), std::string::npos) << sent;
    EXPECT_NE(sent.find("parcel"), std::string::npos) << sent;

    ASSERT_TRUE(click(role("tab", "History")));
    ASSERT_TRUE(wait_for_text("Your parcel is at the door.", 20s));
    EXPECT_TRUE(wait_for_text("Page 1 of 1 (1 message)"));
    screenshot("sms-history");

    // The other screens of this area, as an empty profile shows them.
    open_view("Statistics");
    ASSERT_TRUE(wait_for_text("No mail is stored yet", 30s));
    screenshot("statistics-empty");
    open_view("Logs");
    ASSERT_TRUE(wait_for_text("lines shown", 30s));
    screenshot("logs");
    open_view("Updates");
    ASSERT_TRUE(wait_for_text("This is Wrenfold 0.2.7."));
    screenshot("updates");
}

}  // namespace
}  // namespace wf::e2e
