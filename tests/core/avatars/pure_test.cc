// The pure parts of the avatar code: palette and initials, Gravatar addresses, base domains by
// the Public Suffix List, BIMI records, SVG cleaning, the disk cache's time-to-live and the
// memory cache's bounds.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/avatars/avatars.h"
#include "core/avatars/fetch.h"
#include "core/avatars/state.h"
#include "net/public_address.h"
#include "support/temp_dir.h"

namespace wf::core::avatars {
namespace {

TEST(GeneratedAvatar, ColourAndInitials) {
    EXPECT_EQ(avatar_color_for(""), "#4a90d9");
    EXPECT_EQ(avatar_color_for("abc"), "#00bcd4");
    EXPECT_EQ(avatar_color_for("a"), "#3498db");
    EXPECT_EQ(avatar_color_for("ABC"), "#f39c12");
    struct Case {
        std::optional<std::string> name;
        const char* email;
        const char* want;
    } cases[] = {
        {"ann marie lee", "x@y", "AM"},
        {"  Ann   Lee  ", "x@y", "AL"},
        {"", "bob@y", ""},
        {std::nullopt, "bob@y", "B"},
        {"ßen", "", "SS"},
        {"élan vital", "", "ÉV"},
    };
    for (const Case& c : cases) EXPECT_EQ(compute_initials(c.name, c.email), c.want) << c.want;
}

TEST(WebSources, GravatarAddressIsOfTheNormalisedAddress) {
    EXPECT_EQ(gravatar_url("https://g.example", "  Ann@Example.COM "),
              gravatar_url("https://g.example", "ann@example.com"));
    EXPECT_EQ(gravatar_url("https://g.example", "ann@example.com"),
              "https://g.example/avatar/"
              "257c57037d384ae37ea27a07e8a01665"
              "?s=40&d=404")
        << "md5 of ann@example.com";
}

TEST(WebSources, BaseDomainByThePublicSuffixList) {
    struct Case {
        const char* domain;
        const char* want;
    } cases[] = {
        {"mail.example.co.uk", "example.co.uk"},
        {"news.example.com", "example.com"},
        {"a.b.co.uk", "b.co.uk"},
        {"ab.com", "ab.com"},
        {"a.example.com.au", "example.com.au"},
        {"deep.mail.example.org", "example.org"},
        {"foo.github.io", "foo.github.io"},
        {"co.uk", "co.uk"},
        {"News.Example.COM", "example.com"},
    };
    for (const Case& c : cases) EXPECT_EQ(base_domain(c.domain), c.want) << c.domain;
}

TEST(WebSources, BimiRecords) {
    struct Case {
        const char* txt;
        std::optional<std::string> want;
    } cases[] = {
        {"v=BIMI1; l=https://x.example/logo.svg; a=", "https://x.example/logo.svg"},
        {"v=BIMI1; L=https://x.example/logo.svg", std::nullopt},
        {"v=BIMI1; l=http://x.example/logo.svg", std::nullopt},
        {"v=BIMI1; l=; l=https://x.example/b.svg", "https://x.example/b.svg"},
        {"l=https://x.example/logo.svg", std::nullopt},
        {"  v = BIMI1 ;  l =  https://x.example/l.svg  ", "https://x.example/l.svg"},
        {"v=BIMI1; l=https://", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_bimi_record(c.txt), c.want) << c.txt;
}

TEST(WebSources, SvgKeepsDrawingAndLosesEverythingActive) {
    const std::string hostile =
        R"svg(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" )svg"
        R"svg(xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 10 10" onload="alert(1)">)svg"
        R"svg(<script>alert(2)</script><SCRIPT>alert(3)</SCRIPT>)svg"
        R"svg(<foreignObject><div xmlns="http://www.w3.org/1999/xhtml">x</div></foreignObject>)svg"
        R"svg(<style>@import url(http://evil.example/x.css);</style>)svg"
        R"svg(<a href="javascript:alert(4)"><circle r="1"/></a>)svg"
        R"svg(<g ONCLICK="x()" onmouseover='y()'><rect width="5" height="5" fill="url(#grad)"/>)svg"
        R"svg(<rect fill="url(http://evil.example/p)" width="1"/></g>)svg"
        R"svg(<image xlink:href="http://evil.example/i.png"/>)svg"
        R"svg(<use xlink:href="http://evil.example/s.svg#a"/><use xlink:href="#local"/>)svg"
        R"svg(<path d="M0 0L10 10" style="fill:url(http://evil.example)"/></svg>)svg";
    auto clean = sanitize_svg(hostile);
    ASSERT_TRUE(clean);
    for (const char* gone : {"script", "SCRIPT", "alert", "foreignObject", "onload", "ONCLICK",
                             "onmouseover", "evil.example", "style", "javascript", "<image"})
        EXPECT_EQ(clean->find(gone), std::string::npos) << gone << " in " << *clean;
    for (const char* kept :
         {"viewBox=\"0 0 10 10\"", "<rect width=\"5\" height=\"5\" fill=\"url(#grad)\"",
          "<path d=\"M0 0L10 10\"", "xlink:href=\"#local\""})
        EXPECT_NE(clean->find(kept), std::string::npos) << kept << " in " << *clean;

    EXPECT_FALSE(sanitize_svg("<svg><g></svg>"));
    EXPECT_FALSE(sanitize_svg("<html><script/></html>"));
    EXPECT_FALSE(
        sanitize_svg(
            R"svg(<!DOCTYPE svg [<!ENTITY x SYSTEM "file:///etc/passwd">]><svg>&x;</svg>)svg")
            .value_or("")
            .find("root:") != std::string::npos);
}

TEST(Addresses, OnlyPublicOnesAreReachable) {
    for (const char* a :
         {"127.0.0.1", "10.1.2.3", "172.16.0.1", "192.168.1.1", "169.254.1.1", "0.0.0.0",
          "100.64.0.1", "::1", "fe80::1", "fc00::1", "::ffff:127.0.0.1", "224.0.0.1", "::"})
        EXPECT_FALSE(net::is_public_address(a)) << a;
    for (const char* a : {"93.184.216.34", "2606:2800:220:1::1", "8.8.8.8"})
        EXPECT_TRUE(net::is_public_address(a)) << a;
}

TEST(DiskCache, EntriesLiveTheirTimeToLive) {
    wf::testing::TempDir dir;
    AvatarResult picture{"ann@x.org", AvatarSource::Gravatar, "aGVsbG8=", "image/x-icon"};
    write_avatar_cache(dir.path(), "ann@x.org", picture, 86400, 1000);
    EXPECT_EQ(read_avatar_cache(dir.path(), "ann@x.org", 1000 + 86400), picture);
    EXPECT_FALSE(read_avatar_cache(dir.path(), "ann@x.org", 1000 + 86401));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / (avatar_cache_key("ann@x.org") + ".png")));

    AvatarResult generated{"bob@x.org", AvatarSource::Generated, std::nullopt, ""};
    write_avatar_cache(dir.path(), "bob@x.org", generated, 86400, 5);
    EXPECT_EQ(read_avatar_cache(dir.path(), "bob@x.org", 6), generated);
    std::size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 3u);

    AvatarResult broken{"c@x.org", AvatarSource::Favicon, "not base64!", "image/png"};
    write_avatar_cache(dir.path(), "c@x.org", broken, 86400, 5);
    EXPECT_FALSE(read_avatar_cache(dir.path(), "c@x.org", 6));
}

TEST(MemoryCache, BoundedByEntriesAndBytes) {
    MemoryCache cache(3, 1000);
    auto pic = [](std::size_t n) {
        return AvatarResult{"", AvatarSource::Gravatar, std::string(n, 'A'), "image/png"};
    };
    cache.put("a", pic(10));
    cache.put("b", pic(10));
    cache.put("c", pic(10));
    ASSERT_TRUE(cache.get("a"));  // a is now the most recent
    cache.put("d", pic(10));
    EXPECT_FALSE(cache.get("b"));
    EXPECT_TRUE(cache.get("a"));
    cache.put("big", pic(900));
    EXPECT_LE(cache.bytes(), 1000u);
    EXPECT_TRUE(cache.get("big"));
    cache.put("huge", pic(5000));
    EXPECT_FALSE(cache.get("huge"));
    EXPECT_LE(cache.bytes(), 1000u);
}

}  // namespace
}  // namespace wf::core::avatars
