/*
 * Checks the two forms of the identity line against each other, and the directory derived from a
 * program path and a working directory.
 */
#include "util/identity.h"

#include <gtest/gtest.h>

#include "util/program_paths.h"

namespace {

TEST(Identity, BannerAndUciForms) {
    EXPECT_EQ(identityLine(false).rfind("Tarrowind 160221 by ", 0), 0u);
    std::string uci = identityLine(true);
    EXPECT_EQ(uci.rfind("Tarrowind 160221\nid author ", 0), 0u);
    // Skipping the 7 characters of "author " and the 4 of " by " leaves the author text, which
    // both forms must share.
    EXPECT_EQ(uci.substr(uci.find("author ") + 7),
              identityLine(false).substr(identityLine(false).find(" by ") + 4));
}

TEST(ProgramPaths, DirectoryOfTheProgram) {
    EXPECT_EQ(programDirectoryOf("/usr/bin/tarrowind", "/home"), "/usr/bin/");
    EXPECT_EQ(programDirectoryOf("tarrowind", "/home/me"), "/home/me/");
    EXPECT_EQ(programDirectoryOf("./build/tarrowind", "/src"), "/src/build/");
    EXPECT_EQ(programDirectoryOf("C:\\engines\\tarrowind.exe", "/x"), "C:\\engines\\");
    EXPECT_EQ(programDirectoryOf("../tarrowind", "/x"), "../");
}

} // namespace
