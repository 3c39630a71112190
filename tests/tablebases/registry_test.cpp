/*
 * Tests the hash that maps material keys to tables, and the registry that fills it from
 * directories. Registration only notes which files exist; a file is opened, checked and mapped
 * when a probe first needs it, so damage shows up at the probe and not at loading. The registry is
 * shared by the whole process, so each registry test works with its own temporary directory and
 * unloads everything before deleting it. Tests that expect the program to end run that step in a
 * child process.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tablebase_fixture.h"
#include "tablebases/probe.h"

namespace {

namespace fs = std::filesystem;

TEST(TablebaseHashTest, CollidingKeysAreAllFound) {
    static TablebaseHash hash;
    hash.clear();
    // Made-up addresses serve as labels: the hash stores and compares these pointers, and nothing
    // here dereferences them.
    auto* wdl = reinterpret_cast<TablebaseTable<TableWdl>*>(0x1000);
    auto* dtz = reinterpret_cast<TablebaseTable<TableDtz>*>(0x2000);
    auto* other = reinterpret_cast<TablebaseTable<TableWdl>*>(0x3000);

    // Three keys share home slot 7, one is at home in slot 8 and is displaced by them.
    const Key keys[] = {0x8, 0x7, 0x1007, 0x2007};
    // The home slot is the low 12 bits of the key, so 0x7, 0x1007 and 0x2007 collide. The four
    // keys fill slots 7 to 10 without a gap.
    for (Key k : keys) hash.insert(k, wdl, dtz);
    for (Key k : keys) {
        const TablebaseSlot* slot = hash.find(k);
        ASSERT_NE(slot, nullptr) << k;
        EXPECT_EQ(slot->key, k);
    }
    // This key has home slot 7 too but was never inserted, so the search must get through the run
    // and still report a miss. Key 0x9 below starts on a slot that another key occupies.
    EXPECT_EQ(hash.find(0x3007), nullptr);
    EXPECT_EQ(hash.find(0x9), nullptr);

    // Inserting a known key replaces its tables in place and leaves its neighbours in the run
    // alone.
    hash.insert(0x1007, other, dtz);
    EXPECT_EQ(hash.find(0x1007)->wdl, other);
    EXPECT_EQ(hash.find(0x2007)->wdl, wdl);
}

TEST(TablebaseHashTest, RunPastTheLastHomeSlotEndsTheProgram) {
    static TablebaseHash hash;
    hash.clear();
    auto* wdl = reinterpret_cast<TablebaseTable<TableWdl>*>(0x1000);
    hash.insert(0xFFF, wdl, nullptr);
    // Both keys have the last home slot, 0xFFF, and the second finds no room behind it. The exit
    // happens in the child process, so the test run continues.
    EXPECT_EXIT(hash.insert(0x1FFF, wdl, nullptr), ::testing::ExitedWithCode(1),
                "^TB hash table size too low!\n$");
}

class RegistryTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { initBoardOnce(); }
    void SetUp() override {
        // mkdtemp() writes the final name over the X characters, so this has to be a writable
        // array.
        char pattern[] = "/tmp/tarrowind-tb-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // Unloads first, so that the registry no longer refers to files in the directory and the
        // next test starts with nothing registered.
        loadTablebases("<empty>");
        fs::remove_all(dir);
    }
    static std::string initCapturingOutput(const std::string& paths) {
        ::testing::internal::CaptureStdout();
        initTablebases(paths);
        return ::testing::internal::GetCapturedStdout();
    }
    // Builds the position from a material code such as KQvK, with the first group of pieces given
    // to strongSide.
    static Key materialKey(const std::string& code, Color strongSide) {
        PositionState st;
        Position pos;
        return pos.set(code, strongSide, &st).materialKey();
    }
    static WdlScore probe(const std::string& fen, ProbeStatus& status) {
        PositionState st;
        Position pos;
        pos.set(fen, false, &st);
        return probeWdl(pos, status);
    }

    std::string dir;
};

TEST_F(RegistryTest, EmptyPathRegistersNothingSilently) {
    for (const char* paths : {"<empty>", ""}) {
        // The full set is loaded again in each round, so an empty path has to drop earlier tables
        // and not merely add none.
        EXPECT_EQ(initCapturingOutput(fixture("syzygy")), "info string Found 35 tablebases\n");
        EXPECT_EQ(largestTablebase, 4);
        EXPECT_EQ(initCapturingOutput(paths), "") << paths;
        EXPECT_EQ(largestTablebase, 0);
        EXPECT_EQ(findTablebase(materialKey("KQvK", White)), nullptr);
    }
}

TEST_F(RegistryTest, SignaturesAreFoundUnderBothColourings) {
    fs::copy_file(fixture("syzygy/KQvK.rtbw"), dir + "/KQvK.rtbw");
    // A directory that does not exist is passed over, and the search goes on to the next one in
    // the list.
    EXPECT_EQ(initCapturingOutput("/nonexistent:" + dir), "info string Found 1 tablebases\n");
    EXPECT_EQ(largestTablebase, 3);
    const TablebaseSlot* white = findTablebase(materialKey("KQvK", White));
    ASSERT_NE(white, nullptr);
    const TablebaseSlot* black = findTablebase(materialKey("KQvK", Black));
    ASSERT_NE(black, nullptr);
    EXPECT_NE(black, white) << "one slot per colouring";
    EXPECT_EQ(black->wdl, white->wdl);
    EXPECT_EQ(black->dtz, white->dtz);
    EXPECT_EQ(findTablebase(materialKey("KRvK", White)), nullptr);

    loadTablebases(fixture("syzygy"));
    const TablebaseSlot* symmetric = findTablebase(materialKey("KRvKR", White));
    ASSERT_NE(symmetric, nullptr);
    // With equal material on both sides, swapping the colours changes nothing, so the two keys
    // coincide.
    EXPECT_EQ(symmetric->wdl->key, symmetric->wdl->key2);
    EXPECT_NE(white->wdl, nullptr);
}

TEST_F(RegistryTest, RejectedOrMissingFilesFailTheirProbes) {
    // Right size, but the wrong magic, or the right one and a header whose layout does not
    // fit in the file: one message each, then every probe of the table fails.
    std::ofstream(dir + "/KQvK.rtbw", std::ios::binary) << std::string(80, '\x55');
    std::ofstream(dir + "/KBvK.rtbw", std::ios::binary)
        << std::string("\x71\xE8\x23\x5D") + std::string(76, '\0');
    std::ofstream(dir + "/KRvK.rtbw", std::ios::binary) << std::string(80, '\x55');
    loadTablebases(dir);

    ProbeStatus status;
    ::testing::internal::CaptureStderr();
    // KQvK and KBvK are probed twice each, with colours or side to move changed. Four failures but
    // two messages show that a rejected table is remembered and not read again.
    for (const char* fen : {"8/8/8/3k4/8/8/8/Q3K3 w - - 0 1", "8/8/8/3K4/8/8/8/q3k3 b - - 0 1",
                            "8/8/8/3k4/8/8/8/B3K3 w - - 0 1", "8/8/8/3k4/8/8/8/B3K3 b - - 0 1"}) {
        probe(fen, status);
        EXPECT_EQ(status, ProbeFail) << fen;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Corrupted table in file " + dir + "/KQvK.rtbw\n" + "Corrupted table in file " + dir +
                  "/KBvK.rtbw\n");

    // Registered, then gone before the first probe: no message.
    fs::remove(dir + "/KRvK.rtbw");
    ::testing::internal::CaptureStderr();
    probe("8/8/8/3k4/8/8/8/R3K3 w - - 0 1", status);
    EXPECT_EQ(status, ProbeFail);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(RegistryTest, CorruptSizeEndsTheProgramOnFirstProbe) {
    // The size is wrong, unlike the 80 bytes of the test above. Loading still succeeds, because
    // only the probe looks inside the file.
    std::ofstream(dir + "/KQvK.rtbw", std::ios::binary) << std::string(64, '\0');
    loadTablebases(dir);
    EXPECT_EXIT(
        {
            ProbeStatus status;
            probe("8/8/8/3k4/8/8/8/Q3K3 w - - 0 1", status);
        },
        ::testing::ExitedWithCode(1), "^Corrupt tablebase file " + dir + "/KQvK.rtbw\n$");
}

// Counts the mappings of a file in this process.
int mappingsOf(const std::string& path) {
    // The kernel lists one mapping per line, with the path of the mapped file at its end.
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int n = 0;
    while (std::getline(maps, line)) n += line.find(path) != std::string::npos;
    return n;
}

TEST_F(RegistryTest, TableProbedByManyThreadsAtOnceIsMappedOnce) {
    fs::copy_file(fixture("syzygy/KRvK.rtbw"), dir + "/KRvK.rtbw");
    loadTablebases(dir);
    EXPECT_EQ(mappingsOf(dir + "/KRvK.rtbw"), 0) << "mapping waits for the first probe";

    std::vector<std::thread> threads;
    std::atomic<int> answers{0};
    for (int t = 0; t < 16; ++t)
        threads.emplace_back([&, t] {
            PositionState st;
            Position pos;
            // Odd and even threads use opposite colours of the same ending, so both reach one
            // table through different keys.
            pos.set(t % 2 ? "8/8/8/3k4/8/8/8/R3K3 w - - 0 1" : "8/8/8/3K4/8/8/8/r3k3 b - - 0 1",
                    false, &st);
            ProbeStatus status;
            // The && guarantees that status is read only after the probe has set it.
            answers += probeWdl(pos, status) == WdlWin && status == ProbeOk;
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(answers, 16);
    // Threads that arrive while the table is being mapped must wait for it and not map it again.
    EXPECT_EQ(mappingsOf(dir + "/KRvK.rtbw"), 1);
}

} // namespace
