/*
 * Checks the web page's files that are built into the program, from the table down to the bytes.
 * frontend_files gives the table, resolve_frontend_path picks an entry by path, and
 * decompress_file turns that entry's brotli data back into content or an error. An unknown path
 * resolves to the index, so a non-null entry does not prove that a file exists; the tests compare
 * the entry's path as well.
 */
#include "platform/shell/frontend_files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/shell/shell_config.h"

namespace wf::platform::shell {
namespace {

TEST(FrontendFiles, EveryEmbeddedFileDecompressesToItsSize) {
    auto files = frontend_files();
    ASSERT_GE(files.size(), 3u);
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end(),
                               [](const auto& a, const auto& b) { return a.path < b.path; }));
    bool has_script = false;
    for (const EmbeddedFile& f : files) {
        auto data = decompress_file(f);
        ASSERT_TRUE(data) << f.path;
        EXPECT_EQ(data->size(), f.size) << f.path;
        // Brotli can make a very small file slightly larger, so 16 bytes of slack are allowed: a
        // 10-byte file may take up to 25.
        EXPECT_LT(f.brotli_size, f.size + 16) << f.path;
        if (f.path.starts_with("/assets/") && f.path.ends_with(".js")) {
            has_script = true;
            EXPECT_EQ(f.mime_type, "text/javascript; charset=utf-8");
        }
    }
    EXPECT_TRUE(has_script);
}

TEST(FrontendFiles, IndexAndTrayIconAreThere) {
    auto files = frontend_files();
    const EmbeddedFile* index = resolve_frontend_path(files, "/index.html");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->path, "/index.html");
    EXPECT_EQ(index->mime_type, "text/html; charset=utf-8");
    EXPECT_NE(decompress_file(*index)->find("<script type=\"module\""), std::string::npos);

    const EmbeddedFile* icon = resolve_frontend_path(files, "/tray-icon.png");
    ASSERT_NE(icon, nullptr);
    // This comparison is the real check that the icon exists, since a missing one would resolve to
    // the index.
    ASSERT_EQ(icon->path, "/tray-icon.png");
    std::string png = decompress_file(*icon).value();
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // PNG stores numbers with the high byte first, so 256 is 00 00 01 00. The cast to uint8_t
    // comes first because a signed char above 127 would spread its sign into the upper bits. The
    // width is at 16, after the 8-byte signature and the chunk's length and type.
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(png[at])) << 24) |
               (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(png[at + 2])) << 8) |
               std::uint32_t(std::uint8_t(png[at + 3]));
    };
    EXPECT_EQ(be32(16), 256u);  // IHDR width
    EXPECT_EQ(be32(20), 256u);  // IHDR height
    EXPECT_EQ(png[25], 6);      // colour type RGBA
}

// The shell starts this worker by its path as the page begins: a missing one would be handed the
// index (an unknown path's answer) and fail as a script.
TEST(FrontendFiles, TheDatesWarmupTheShellStartsIsAScriptOfItsOwn) {
    const EmbeddedFile* warmup = resolve_frontend_path(frontend_files(), kDatesWarmupPath);
    ASSERT_NE(warmup, nullptr);
    EXPECT_EQ(warmup->path, kDatesWarmupPath);
    EXPECT_EQ(warmup->mime_type, "text/javascript; charset=utf-8");
    const std::string script = decompress_file(*warmup).value();
    EXPECT_NE(script.find("Intl.DateTimeFormat"), std::string::npos);
    EXPECT_NE(script.find("self.close()"), std::string::npos);
}

TEST(FrontendFiles, UnknownPathsFallBackToIndex) {
    auto files = frontend_files();
    for (const char* path : {"/", "", "/settings", "/assets/none.js", "/index.htm", "/INDEX.HTML",
                             "/../index.html", "/index.html/"}) {
        const EmbeddedFile* f = resolve_frontend_path(files, path);
        ASSERT_NE(f, nullptr) << path;
        EXPECT_EQ(f->path, "/index.html") << path;
    }
    // With an empty table there is no index to fall back on, so the answer is null.
    EXPECT_EQ(resolve_frontend_path({}, "/index.html"), nullptr);
}

TEST(FrontendFiles, CorruptDataIsAnErrorNotGarbage) {
    const unsigned char junk[] = {1, 2, 3, 4, 5};
    EmbeddedFile bad{"/x", "text/plain", junk, sizeof junk, 40};
    auto junk_read = decompress_file(bad);
    ASSERT_FALSE(junk_read);
    EXPECT_EQ(junk_read.error().kind, EmbeddedFileError::Kind::Corrupt);
    EXPECT_EQ(junk_read.error().text, "embedded file /x does not decompress");
    // A copy of the entry, so the changed size does not reach the table. The stored bytes stay
    // intact, and only the size can cause the failure.
    EmbeddedFile real = *resolve_frontend_path(frontend_files(), "/index.html");
    real.size += 1;  // a size that does not match what is stored
    EXPECT_FALSE(decompress_file(real));
}

}  // namespace
}  // namespace wf::platform::shell
