// Where the program keeps its files. Nothing is cached: each call looks the folder up again
// and creates what is missing, so a directory removed while running comes back on next use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace wf::core {

// $XDG_DATA_HOME (when absolute), else ~/.local/share; none when neither can be determined.
std::optional<std::filesystem::path> local_data_folder();

// local data folder (or ".") + "wrenfold", created with mode 0700 when missing.
std::filesystem::path data_dir_path();
// The command layer's name for the same directory.
inline std::filesystem::path app_data_dir() {
    return data_dir_path();
}
// data directory + "logs", created when missing.
std::filesystem::path log_dir_path();
// data directory + "wrenfold.db"; creates the directory, never the file.
std::filesystem::path app_database_path();
// local data folder (or ".") + "wrenfold" + "search_index"; creates nothing.
std::filesystem::path search_index_dir();

// Makes what the program keeps the user's alone, once at start before anything is written: the
// process creates files and folders without any access for others (umask 077); the data
// directory becomes 0700 (also one an older version, or the user, made 0755), and the
// database's files lose any access for others (SQLite gives the journals it creates beside the
// database the database's own mode). Gives what could not be changed, as texts to log.
std::vector<std::string> keep_data_private();

}  // namespace wf::core
