/*
 * Finds table files along a list of directories and maps them read-only. The constructor settles
 * on a full path by opening the stream; map then closes that stream and works from the remembered
 * name through its own descriptor.
 */
#include "tablebases/tbfile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <vector>

#include "util/fatal.h"

namespace {

std::vector<std::string> searchDirectories;

constexpr uint8_t Magic[2][4] = {{0x71, 0xE8, 0x23, 0x5D}, {0xD7, 0x66, 0x0C, 0xA5}};

} // namespace

void TBFile::setSearchPath(const std::string& paths) {
    searchDirectories.clear();
    std::string::size_type start = 0;
    while (true) {
        auto end = paths.find(':', start);
        // For the last directory end is npos, and substr cuts the oversized length at the end of
        // the string.
        searchDirectories.push_back(paths.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

TBFile::TBFile(const std::string& name) {
    for (const std::string& dir : searchDirectories) {
        fileName = dir + "/" + name;
        open(fileName);
        if (is_open()) return;
    }
}

const uint8_t* TBFile::map(TableKind kind, void*& baseAddress, uint64_t& mappingLength) {
    if (is_open()) close();
    // Cleared first, so a file that cannot be opened leaves the caller with a null address that
    // unmap ignores.
    baseAddress = nullptr;
    mappingLength = 0;

    int fd = ::open(fileName.c_str(), O_RDONLY);
    if (fd == -1) return nullptr;

    struct stat info;
    fstat(fd, &info);
    // Every table file ends 16 bytes past a multiple of 64 (the data blocks are 64-aligned).
    if (info.st_size % 64 != 16) fatalExit("Corrupt tablebase file " + fileName);

    void* data = mmap(nullptr, info.st_size, PROT_READ, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) fatalExit("Could not mmap() " + fileName);
    // Probes jump around the file, so read-ahead would mostly load unused pages. The mapping
    // outlives the descriptor closed next.
    madvise(data, info.st_size, MADV_RANDOM);
    ::close(fd);

    baseAddress = data;
    mappingLength = uint64_t(info.st_size);
    if (std::memcmp(data, Magic[kind], 4) != 0) {
        reject(baseAddress, mappingLength);
        return nullptr;
    }
    return static_cast<const uint8_t*>(data) + 4;
}

// The caller's fields are reset too, otherwise the record's destructor would unmap the same range
// again.
void TBFile::reject(void*& baseAddress, uint64_t& mappingLength) const {
    std::cerr << "Corrupted table in file " << fileName << std::endl;
    unmap(baseAddress, mappingLength);
    baseAddress = nullptr;
    mappingLength = 0;
}

void TBFile::unmap(void* baseAddress, uint64_t mappingLength) {
    if (baseAddress) munmap(baseAddress, mappingLength);
}
