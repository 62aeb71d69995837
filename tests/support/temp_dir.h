// A private temporary directory removed when the test ends.
#pragma once

#include <filesystem>
#include <string>

namespace wf::testing {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Sets an environment variable for the lifetime of the guard and restores it afterwards.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value);  // value nullptr unsets
    ~ScopedEnv();

  private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);

}  // namespace wf::testing
