/*
 * Checks how table files are located, verified and mapped, using small files with a chosen head
 * and zeros behind it. A test writes files into one or both temporary directories, sets the search
 * path, and then opens a file by its bare name. Missing files fail quietly, a wrong magic gives a
 * message and no mapping, and an impossible size ends the program.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tablebases/tbfile.h"

namespace {

const std::string WdlMagic = "\x71\xE8\x23\x5D";
const std::string DtzMagic = "\xD7\x66\x0C\xA5";

// Writes small crafted table files into fresh temporary directories.
class CraftedFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (std::string* dir : {&dirA, &dirB}) {
            char pattern[] = "/tmp/tarrowind-tb-XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            *dir = pattern;
        }
    }
    void TearDown() override {
        std::filesystem::remove_all(dirA);
        std::filesystem::remove_all(dirB);
    }
    // Pads the head with zeros, or cuts it off when size is smaller, so size 0 gives an empty
    // file. The stream closes with the statement, so the bytes are in place on return.
    static void write(const std::string& path, const std::string& head, size_t size) {
        std::string bytes = head;
        bytes.resize(size, '\0');
        std::ofstream(path, std::ios::binary) << bytes;
    }

    std::string dirA, dirB;
};

TEST_F(CraftedFilesTest, DirectoriesAreSearchedInOrder) {
    write(dirB + "/KQvK.rtbw", WdlMagic, 80);
    TBFile::setSearchPath(dirA + ":" + dirB);
    EXPECT_TRUE(TBFile("KQvK.rtbw").is_open());
    EXPECT_EQ(TBFile("KQvK.rtbw").path(), dirB + "/KQvK.rtbw");

    // The copy in the second directory still exists, but the earlier directory wins.
    write(dirA + "/KQvK.rtbw", WdlMagic, 80);
    EXPECT_EQ(TBFile("KQvK.rtbw").path(), dirA + "/KQvK.rtbw");

    TBFile missing("KRvK.rtbw");
    EXPECT_FALSE(missing.is_open());
    // After a failed search the path is that of the last directory tried.
    EXPECT_EQ(missing.path(), dirB + "/KRvK.rtbw");
}

TEST_F(CraftedFilesTest, MappingChecksMagicOfTheKind) {
    write(dirA + "/KQvK.rtbw", WdlMagic, 80);
    // A valid WDL magic under a DTZ name: the kind asked for decides which magic is right.
    write(dirA + "/KQvK.rtbz", WdlMagic, 144);
    TBFile::setSearchPath(dirA);

    void* base = nullptr;
    uint64_t length = 0;
    const uint8_t* data = TBFile("KQvK.rtbw").map(TableWdl, base, length);
    ASSERT_NE(data, nullptr);
    // The data begins behind the four magic bytes, while unmapping needs the true start, so map()
    // returns both.
    EXPECT_EQ(data, static_cast<const uint8_t*>(base) + 4);
    EXPECT_EQ(length, 80u);
    TBFile::unmap(base, length);

    ::testing::internal::CaptureStderr();
    data = TBFile("KQvK.rtbz").map(TableDtz, base, length);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(base, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Corrupted table in file " + dirA + "/KQvK.rtbz\n");
}

TEST_F(CraftedFilesTest, MissingFileMapsToNothingSilently) {
    TBFile::setSearchPath(dirA);
    void* base = nullptr;
    uint64_t length = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(TBFile("KQvK.rtbw").map(TableWdl, base, length), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(CraftedFilesTest, SizeThatNoTableHasEndsTheProgram) {
    // The sizes accepted above, 80 and 144, are 16 more than a multiple of 64; none of these are.
    // The magic is right where it fits, so the size alone causes the exit.
    for (size_t size : {64, 81, 0}) {
        write(dirA + "/KQvK.rtbw", WdlMagic, size);
        TBFile::setSearchPath(dirA);
        EXPECT_EXIT(
            {
                void* base;
                uint64_t length;
                TBFile("KQvK.rtbw").map(TableWdl, base, length);
            },
            ::testing::ExitedWithCode(1), "^Corrupt tablebase file " + dirA + "/KQvK.rtbw\n$")
            << size;
    }
}

} // namespace
