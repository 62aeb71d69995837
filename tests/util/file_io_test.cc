#include "util/file_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/temp_dir.h"

namespace wf {
namespace {

namespace fs = std::filesystem;

// What went wrong is a kind a caller can act on; the text stays the system's, for people.
TEST(FileIo, AFailureSaysItsKindAndTheSystemsText) {
    wf::testing::TempDir dir;
    const fs::path file = dir.path() / "notes.txt";
    ASSERT_TRUE(write_whole_file(file, "kept"));
    ASSERT_TRUE(write_whole_file(dir.path() / "latin1.txt", "caf\xe9"));
    struct Case {
        const char* what;
        std::function<Result<void, FileError>()> run;
        FileError::Kind kind;
        const char* text;
    };
    auto read = [](fs::path p) {
        return [p]() -> Result<void, FileError> {
            auto r = read_whole_text_file(p);
            if (!r) return Err{r.error()};
            return {};
        };
    };
    const Case cases[] = {
        {"a missing file", read(dir.path() / "gone.txt"), FileError::Kind::NotFound,
         "No such file or directory (os error 2)"},
        {"a file taken for a folder", read(file / "inner.txt"), FileError::Kind::NotFound,
         "Not a directory (os error 20)"},
        {"a folder", read(dir.path()), FileError::Kind::Io, "Is a directory (os error 21)"},
        {"bytes that are not UTF-8", read(dir.path() / "latin1.txt"), FileError::Kind::NotUtf8,
         "stream did not contain valid UTF-8"},
        {"a write into a missing folder",
         [&] { return write_whole_file(dir.path() / "none" / "a.txt", "x"); },
         FileError::Kind::NotFound, "No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) {
        auto r = c.run();
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().kind, c.kind) << c.what;
        EXPECT_EQ(r.error().text, c.text) << c.what;
    }
    EXPECT_EQ(read_whole_file(file).value(), "kept");
}

}  // namespace
}  // namespace wf
