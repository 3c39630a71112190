#pragma once

// The registry of the tablebase files found on the search path: one WDL and one DTZ record
// per material signature, found by material key, mapped into memory on first use.

#include <cstdint>
#include <string>

#include "tablebases/table.h"

class Position;

struct TablebaseSlot {
    Key key;
    TablebaseTable<TableWdl>* wdl;
    TablebaseTable<TableDtz>* dtz;
};

// An open-addressing hash from material key to records. Entries are kept sorted by home slot
// along each run, so a lookup stops at the first empty slot.
class TablebaseHash {
  public:
    static constexpr int HomeSlots = 4096;

    void clear();
    void insert(Key key, TablebaseTable<TableWdl>* wdl, TablebaseTable<TableDtz>* dtz);
    const TablebaseSlot* find(Key key) const;

  private:
    TablebaseSlot slots[HomeSlots + 1] = {};
};

// Re-reads the registry from a ':'-separated list of directories ("<empty>" for none).
void initTablebases(const std::string& paths);

// The largest piece count of any registered table; 0 when there are none.
extern int largestTablebase;

const TablebaseSlot* findTablebase(Key materialKey);

// The mapped data of the record (after the magic), mapping the file on the first call; null
// when the file is missing or rejected.
template <TableKind Kind> const uint8_t* mapTable(TablebaseTable<Kind>& table, const Position& pos);
