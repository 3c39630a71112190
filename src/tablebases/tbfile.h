#pragma once

// A table file found on the tablebase search path, and its read-only memory mapping.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

enum TableKind : int { TableWdl = 0, TableDtz = 1 };

class TBFile : public std::ifstream {
  public:
    // Looks for the file in each directory of the search path in order and stays open on the
    // first one found; the remembered name is then that full path (else the last one tried).
    explicit TBFile(const std::string& name);

    // Maps the whole file and checks its magic. Returns the address just after the magic, or
    // null when the file cannot be opened or holds another kind of table. A size that no table
    // file can have and a failed mapping end the program.
    const uint8_t* map(TableKind kind, void*& baseAddress, uint64_t& mappingLength);

    static void unmap(void* baseAddress, uint64_t mappingLength);

    // Reports the mapped file as corrupt and unmaps it.
    void reject(void*& baseAddress, uint64_t& mappingLength) const;

    // The ':'-separated list of directories searched by every later construction.
    static void setSearchPath(const std::string& paths);

    const std::string& path() const { return fileName; }

  private:
    std::string fileName;
};
