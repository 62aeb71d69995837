#include "platform/shell/window_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>

#include "util/strings.h"

namespace wf::platform::shell {

std::string format_window_state(const WindowState& s) {
    std::string out = fmt("width={}\nheight={}\n", s.width, s.height);
    if (s.position) out += fmt("x={}\ny={}\n", s.position->x, s.position->y);
    out += s.maximized ? "maximized=true\n" : "maximized=false\n";
    return out;
}

namespace {

std::optional<int> parse_int(std::string_view v) {
    int n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return n;
}

}  // namespace

std::optional<WindowState> parse_window_state(std::string_view text) {
    std::optional<int> width, height, x, y;
    bool maximized = false;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "width")
            width = parse_int(value);
        else if (key == "height")
            height = parse_int(value);
        else if (key == "x")
            x = parse_int(value);
        else if (key == "y")
            y = parse_int(value);
        else if (key == "maximized")
            maximized = value == "true";
    }
    if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    WindowState s;
    s.width = *width;
    s.height = *height;
    if (x && y) s.position = WindowPosition{*x, *y};
    s.maximized = maximized;
    return s;
}

WindowState clamp_window_state(WindowState s, int min_width, int min_height) {
    s.width = std::max(s.width, min_width);
    s.height = std::max(s.height, min_height);
    return s;
}

std::filesystem::path window_state_file(const std::filesystem::path& data_dir,
                                        std::string_view label) {
    return data_dir / ("window-" + std::string(label) + ".state");
}

std::optional<WindowState> load_window_state(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > 4096) return std::nullopt;
    return parse_window_state(text);
}

Result<void, FileError> save_window_state(const std::filesystem::path& file,
                                          const WindowState& state) {
    const std::string text = format_window_state(state);
    const std::filesystem::path tmp = file.string() + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Err{FileError{file_error_of(errno).kind,
                             fmt("cannot write {}: {}", tmp.string(), std::strerror(errno))}};
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), file.c_str()) != 0) {
        const int failed = errno;
        ::unlink(tmp.c_str());
        return Err{FileError{file_error_of(failed).kind,
                             fmt("cannot write {}: {}", file.string(), std::strerror(failed))}};
    }
    return {};
}

}  // namespace wf::platform::shell
