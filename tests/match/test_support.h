#pragma once

// What the tests of the programs share: a fresh folder under the system's temporary folder for
// each test, removed after it; the whole text of a file; a program started with its output in
// files.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

class ScratchFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarrowind-match-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::filesystem::path dir;
};

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts the program (the first word) with its standard output into `out` and its standard error
// into `err` (both into `out` when `err` is empty), emptied before it starts; `path` replaces
// PATH.
inline pid_t startProgram(std::vector<std::string> words, const std::filesystem::path& out,
                          const std::filesystem::path& err = {}, const char* path = nullptr) {
    std::ofstream(out, std::ios::trunc);
    if (!err.empty()) std::ofstream(err, std::ios::trunc);
    pid_t pid = fork();
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = err.empty() ? o : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, STDOUT_FILENO);
        dup2(e, STDERR_FILENO);
        if (path) setenv("PATH", path, 1);
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}
