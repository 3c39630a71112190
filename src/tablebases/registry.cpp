/*
 * Tries each material signature against the search path and registers a WDL and a DTZ record
 * wherever the WDL file opens, under the keys of both colourings. The records live in deques
 * because the hash keeps raw pointers to them, and emplace_back on a deque moves no element. Files
 * are mapped later, by the first mapTable call for a record, which several threads may make at
 * once. initTablebases takes no lock and destroys the records, so no probe may run alongside it.
 */
#include "tablebases/registry.h"

#include <deque>
#include <mutex>
#include <vector>

#include "board/position.h"
#include "tablebases/format.h"
#include "util/console.h"
#include "util/fatal.h"

int largestTablebase = 0;

template <> TablebaseTable<TableWdl>::TablebaseTable(const std::string& code) {
    PositionState st;
    Position pos;

    pos.set(code, White, &st);
    key = pos.materialKey();
    pieceCount = popcount(pos.pieces());
    hasPawns = pos.pieces(Pawn);
    for (Color c : {White, Black})
        for (PieceType pt = Pawn; pt <= Queen; ++pt)
            if (pos.count(makePiece(c, pt)) == 1) hasUniquePieces = true;

    // The pawns of the leading colour are numbered first: the side with fewer pawns (White on
    // a tie) if both have some, else the side that has them.
    int whitePawns = pos.count<Pawn>(White), blackPawns = pos.count<Pawn>(Black);
    // KPPvKP has two white pawns and one black, so Black leads and pawnCount becomes {1, 2}; in
    // KRPvKR only White has a pawn, giving {1, 0}.
    bool blackLeads = blackPawns && (!whitePawns || whitePawns > blackPawns);
    pawnCount[0] = uint8_t(blackLeads ? blackPawns : whitePawns);
    pawnCount[1] = uint8_t(blackLeads ? whitePawns : blackPawns);

    // Setting the same code for Black gives the key of the mirrored material, so a position with
    // the colours exchanged finds this record too.
    key2 = pos.set(code, Black, &st).materialKey();
}

namespace {

TablebaseHash hashTable;
std::deque<TablebaseTable<TableWdl>> wdlTables;
std::deque<TablebaseTable<TableDtz>> dtzTables;
std::mutex mappingMutex;

void addTable(const std::vector<PieceType>& signature) {
    std::string code;
    int kings = 0;
    for (PieceType pt : signature) {
        if (pt == King && kings++ == 1) code += 'v';
        code += PieceLetters[pt];
    }

    // A missing DTZ file does not matter here; it shows later, when mapTable returns null for the
    // DTZ record.
    TBFile file(code + ".rtbw");
    if (!file.is_open()) return;
    file.close();

    largestTablebase = std::max(largestTablebase, int(signature.size()));
    TablebaseTable<TableWdl>& wdl = wdlTables.emplace_back(code);
    TablebaseTable<TableDtz>& dtz = dtzTables.emplace_back(wdl);
    hashTable.insert(wdl.key, &wdl, &dtz);
    hashTable.insert(wdl.key2, &wdl, &dtz);
}

// Every material signature of up to seven pieces that a table file may cover.
void addAllSignatures() {
    using S = std::vector<PieceType>;
    constexpr PieceType K = King;
    auto pt = [](int i) { return PieceType(i); };
    for (int p1 = 1; p1 <= 5; ++p1) {
        addTable(S{K, pt(p1), K});
        // Types on one side run in non-increasing order, so each combination is tried once and not
        // in every permutation.
        for (int p2 = 1; p2 <= p1; ++p2) {
            addTable(S{K, pt(p1), pt(p2), K});
            addTable(S{K, pt(p1), K, pt(p2)});
            for (int p3 = 1; p3 <= 5; ++p3) addTable(S{K, pt(p1), pt(p2), K, pt(p3)});
            for (int p3 = 1; p3 <= p2; ++p3) {
                addTable(S{K, pt(p1), pt(p2), pt(p3), K});
                for (int p4 = 1; p4 <= p3; ++p4) {
                    addTable(S{K, pt(p1), pt(p2), pt(p3), pt(p4), K});
                    for (int p5 = 1; p5 <= p4; ++p5)
                        addTable(S{K, pt(p1), pt(p2), pt(p3), pt(p4), pt(p5), K});
                    for (int p5 = 1; p5 <= 5; ++p5)
                        addTable(S{K, pt(p1), pt(p2), pt(p3), pt(p4), K, pt(p5)});
                }
                for (int p4 = 1; p4 <= 5; ++p4) {
                    addTable(S{K, pt(p1), pt(p2), pt(p3), K, pt(p4)});
                    for (int p5 = 1; p5 <= p4; ++p5)
                        addTable(S{K, pt(p1), pt(p2), pt(p3), K, pt(p4), pt(p5)});
                }
            }
            // With two pieces each, the second side may not outrank the first, or one material
            // would be tried in both orders: for p1 = 4 and p2 = 2, p3 = 4 lets p4 reach 2, and p3
            // = 3 lets it reach 3.
            for (int p3 = 1; p3 <= p1; ++p3)
                for (int p4 = 1; p4 <= (p3 == p1 ? p2 : p3); ++p4)
                    addTable(S{K, pt(p1), pt(p2), K, pt(p3), pt(p4)});
        }
    }
}

} // namespace

void TablebaseHash::clear() {
    for (TablebaseSlot& slot : slots) slot = TablebaseSlot{0, nullptr, nullptr};
}

void TablebaseHash::insert(Key key, TablebaseTable<TableWdl>* wdl, TablebaseTable<TableDtz>* dtz) {
    TablebaseSlot entry{key, wdl, dtz};
    int i = int(key & (HomeSlots - 1));
    if (slots[i].wdl && slots[i].key == key) {
        slots[i] = entry;
        return;
    }
    // Robin Hood order: an entry never stands after one whose home slot is later.
    while (slots[i].wdl) {
        // With homes 5 and 6 in slots 5 and 6, a new entry of home 5 passes slot 5, takes slot 6
        // and sends the home 6 entry on to slot 7.
        if (int(slots[i].key & (HomeSlots - 1)) > int(entry.key & (HomeSlots - 1)))
            std::swap(entry, slots[i]);
        // Stopping here keeps the extra slot past HomeSlots empty, which guarantees that the loop
        // in find ends.
        if (i == HomeSlots - 1) fatalExit("TB hash table size too low!");
        ++i;
        if (slots[i].wdl && slots[i].key == entry.key) break;
    }
    slots[i] = entry;
}

const TablebaseSlot* TablebaseHash::find(Key key) const {
    for (int i = int(key & (HomeSlots - 1));; ++i) {
        // A cleared slot holds key 0, so the key alone would not prove a match.
        if (slots[i].key == key && slots[i].wdl) return &slots[i];
        if (!slots[i].wdl) return nullptr;
    }
}

void initTablebases(const std::string& paths) {
    hashTable.clear();
    wdlTables.clear();
    dtzTables.clear();
    largestTablebase = 0;
    TBFile::setSearchPath(paths);

    if (paths.empty() || paths == "<empty>") return;

    initEncodingTables();
    addAllSignatures();

    writeLine("info string Found " + std::to_string(wdlTables.size()) + " tablebases");
}

const TablebaseSlot* findTablebase(Key materialKey) { return hashTable.find(materialKey); }

namespace {

template <TableKind Kind> const uint8_t* mappedData(const TablebaseTable<Kind>& table) {
    return table.baseAddress ? static_cast<const uint8_t*>(table.baseAddress) + 4 : nullptr;
}

} // namespace

template <TableKind Kind>
const uint8_t* mapTable(TablebaseTable<Kind>& table, const Position& pos) {
    // Acquire pairs with the release store below: a thread that sees ready set also sees the
    // address and header fields written before it.
    if (table.ready.load(std::memory_order_acquire)) return mappedData(table);

    std::lock_guard<std::mutex> lock(mappingMutex);
    if (!table.ready.load(std::memory_order_relaxed)) {
        std::string white, black;
        for (PieceType pt = King; pt >= Pawn; --pt) {
            white.append(pos.count(makePiece(White, pt)), PieceLetters[pt]);
            black.append(pos.count(makePiece(Black, pt)), PieceLetters[pt]);
        }
        // A black KR against a white K matches key2, so the black pieces are named first and the
        // file is still KRvK.
        std::string name =
            pos.materialKey() == table.key ? white + "v" + black : black + "v" + white;
        TBFile file(name + (Kind == TableWdl ? ".rtbw" : ".rtbz"));
        const uint8_t* data = file.map(Kind, table.baseAddress, table.mappingLength);
        const uint8_t* end = static_cast<const uint8_t*>(table.baseAddress) + table.mappingLength;
        // A file cut short is refused like one of the wrong kind.
        if (data && !readHeader(table, data, end))
            file.reject(table.baseAddress, table.mappingLength);
        // Set after a failure as well, so a missing or rejected file is tried once and later calls
        // return null without touching the disk.
        table.ready.store(true, std::memory_order_release);
    }
    return mappedData(table);
}

template const uint8_t* mapTable(TablebaseTable<TableWdl>&, const Position&);
template const uint8_t* mapTable(TablebaseTable<TableDtz>&, const Position&);
