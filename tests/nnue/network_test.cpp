/*
 * Checks how network files are read and found: which byte streams are accepted, which name is
 * recorded as loaded, and in what order directories are searched. The tests build small images in
 * memory, write them to a temporary directory, load them and look for a marker, the output bias,
 * in layerParameters. The loaded name and the parameters are globals that outlive a test, so each
 * test loads what it needs before checking them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "nnue/architecture.h"
#include "nnue/network.h"
#include "test_network.h"

using namespace Eval::NNUE;
namespace fs = std::filesystem;

namespace {

// A small network (only biases set) whose output bias tells the files apart.
NnueTest::NetworkImage markedNetwork(int32_t mark) {
    NnueTest::NetworkImage image;
    image.transformerBiases[0] = 7;
    image.outputBias = mark;
    return image;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Overwrites four bytes in the host's byte order without growing the string, so offset + 4 must
// not exceed its size.
void putWord(std::string& bytes, size_t offset, uint32_t word) {
    std::memcpy(bytes.data() + offset, &word, 4);
}

class NetworkFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        good = NnueTest::imageBytes(markedNetwork(1600));
        // markedNetwork leaves the default description as it is, so this length also holds for
        // good and gives the offsets of everything after the description.
        descriptionLength = NnueTest::NetworkImage().description.size();
        previousDirectory = fs::current_path();
    }
    // The working directory belongs to the whole process; dir is removed later, when the fixture
    // is destroyed, so the process has left it by then.
    void TearDown() override { fs::current_path(previousDirectory); }

    // Goes through a real file: writeFile closes its stream on return, so the whole content is
    // written before the file is opened for reading.
    bool readFile(const std::string& bytes) {
        writeFile(dir.path() / "net.nnue", bytes);
        std::ifstream in(dir.path() / "net.nnue", std::ios::binary);
        return readNetwork("net.nnue", in);
    }

    NnueTest::TemporaryDirectory dir;
    std::string good;
    size_t descriptionLength = 0;
    fs::path previousDirectory;
};

} // namespace

TEST_F(NetworkFiles, ReadsAWholeFileAndRecordsItsName) {
    ASSERT_EQ(good.size(), 21022520u + descriptionLength);
    ASSERT_TRUE(readFile(good));
    EXPECT_EQ(loadedNetworkName, "net.nnue");
    EXPECT_EQ(featureTransformer->biases[0], 7);
    EXPECT_EQ(layerParameters->outputBias, 1600);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(featureTransformer) % (2 << 20), 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(layerParameters) % 64, 0u);
}

TEST_F(NetworkFiles, RejectsEveryMalformedFileAndForgetsTheOldName) {
    // The header words sit at 0 (version), 4 (network hash) and 8 (description length), and the n
    // description bytes start at 12. So the transformer's hash is at 12 + n and the layers' hash
    // at 21004816 + n, 17704 bytes before the end.
    const size_t n = descriptionLength;
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"one byte short", good.substr(0, good.size() - 1)},
        {"cut after the header", good.substr(0, 12)},
        {"cut inside the first layer", good.substr(0, 1000000)},
        {"one byte more", good + '\0'},
        {"wrong version",
         [&] {
             auto b = good;
             putWord(b, 0, NetworkVersion + 1);
             return b;
         }()},
        {"wrong network hash",
         [&] {
             auto b = good;
             putWord(b, 4, 0x3E5AA6EF);
             return b;
         }()},
        {"transformer hash",
         [&] {
             auto b = good;
             putWord(b, 12 + n, 0);
             return b;
         }()},
        {"layers hash",
         [&] {
             auto b = good;
             putWord(b, 21004816 + n, 0);
             return b;
         }()},
        {"description longer than the file",
         [&] {
             auto b = good;
             putWord(b, 8, 0xFFFFFFF0u);
             return b;
         }()},
    };
    for (const Case& c : cases) {
        // A good load first sets the name to net.nnue again, so the None below comes from this
        // case's failure and not from the one before.
        ASSERT_TRUE(readFile(good));
        EXPECT_FALSE(readFile(c.bytes)) << c.what;
        EXPECT_EQ(loadedNetworkName, "None") << c.what;
    }
    std::ifstream missing(dir.path() / "missing.nnue", std::ios::binary);
    EXPECT_FALSE(readNetwork("missing.nnue", missing));
}

TEST_F(NetworkFiles, AcceptsAnyDescription) {
    NnueTest::NetworkImage image = markedNetwork(5);
    image.description = "a network of another description";
    EXPECT_TRUE(readFile(NnueTest::imageBytes(image)));
    // A length of zero is valid too: the transformer's hash then follows the header directly, at
    // offset 12.
    image.description.clear();
    EXPECT_TRUE(readFile(NnueTest::imageBytes(image)));
}

// After a failed attempt the parameters belong to no network, so asking again for the
// network that was loaded before really reads it again.
TEST_F(NetworkFiles, AFailedLoadDoesNotLeaveTheOldNetworkClaimed) {
    writeFile(dir.path() / "a.nnue", good);
    writeFile(dir.path() / "broken.nnue", good.substr(0, 5000));
    const std::vector<std::string> dirs = {dir.path().string() + "/"};
    loadNetwork("a.nnue", dirs);
    ASSERT_EQ(loadedNetworkName, "a.nnue");
    loadNetwork("broken.nnue", dirs);
    EXPECT_EQ(loadedNetworkName, "None");
    // The 5000 bytes end far before the output bias, yet its old value must be gone too.
    EXPECT_NE(layerParameters->outputBias, 1600);
    loadNetwork("a.nnue", dirs);
    EXPECT_EQ(loadedNetworkName, "a.nnue");
    EXPECT_EQ(layerParameters->outputBias, 1600);
}

TEST_F(NetworkFiles, SearchesTheWorkingDirectoryBeforeTheProgramDirectory) {
    fs::create_directory(dir.path() / "work");
    fs::create_directory(dir.path() / "program");
    const std::string programDir = (dir.path() / "program").string() + "/";
    // The empty entry in the list stands for the working directory, so the files under work are
    // found only while the process is there.
    fs::current_path(dir.path() / "work");
    const auto directories = networkDirectories(programDir);
    ASSERT_EQ(directories, (std::vector<std::string>{"<internal>", "", programDir}));

    // Only in the program's directory.
    writeFile(dir.path() / "program" / "only.nnue", NnueTest::imageBytes(markedNetwork(11)));
    loadNetwork("only.nnue", directories);
    EXPECT_EQ(loadedNetworkName, "only.nnue");
    EXPECT_EQ(layerParameters->outputBias, 11);

    // In both: the working directory wins.
    writeFile(dir.path() / "program" / "both.nnue", NnueTest::imageBytes(markedNetwork(21)));
    writeFile(dir.path() / "work" / "both.nnue", NnueTest::imageBytes(markedNetwork(22)));
    loadNetwork("both.nnue", directories);
    EXPECT_EQ(loadedNetworkName, "both.nnue");
    EXPECT_EQ(layerParameters->outputBias, 22);

    // The name already loaded is not read again, whatever the files now hold.
    writeFile(dir.path() / "work" / "both.nnue", "");
    loadNetwork("both.nnue", directories);
    EXPECT_EQ(loadedNetworkName, "both.nnue");
    EXPECT_EQ(layerParameters->outputBias, 22);

    // Nowhere.
    loadNetwork("nowhere.nnue", directories);
    EXPECT_EQ(loadedNetworkName, "None");
}

TEST_F(NetworkFiles, TheDefaultNameIsReadFromTheProgramImageFirst) {
    // The fixed part takes 21022520 bytes, as the first test shows, which leaves 177 for this
    // network's description.
    EXPECT_EQ(embeddedNetworkSize(), 21022697u);
    fs::current_path(dir.path());
    // A file of the default name in the working directory is not needed and not read.
    writeFile(dir.path() / DefaultNetworkName, NnueTest::imageBytes(markedNetwork(33)));
    loadNetwork(DefaultNetworkName, networkDirectories(""));
    EXPECT_EQ(loadedNetworkName, DefaultNetworkName);
    EXPECT_NE(layerParameters->outputBias, 33);

    // Any other name never comes from the image.
    loadNetwork("other.nnue", {"<internal>"});
    // With only the internal entry there is no file to try for this name, so the earlier network
    // stays claimed; a search that fails in real directories ends in None, as in the test above.
    EXPECT_EQ(loadedNetworkName, DefaultNetworkName);
    writeFile(dir.path() / "other.nnue", NnueTest::imageBytes(markedNetwork(44)));
    loadNetwork("other.nnue", {"<internal>", ""});
    EXPECT_EQ(layerParameters->outputBias, 44);
}
