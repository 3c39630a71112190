// Writes a network that is built, not trained (a material network, kept for comparison with
// the trained default): the first layer counts each side's pieces by type and sums a small
// placement score of the side's own pieces, the first hidden layer weighs those into the
// material balance plus the placement difference from the side to move's view, and the rest
// passes that balance on to the output in the engine's value units.
//
// Usage: netgen OUTPUT_FILE

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "nnue/features.h"
#include "nnue/network_image.h"

using namespace Eval::NNUE;

namespace {

// Piece values in network output units, multiples of 16 so that the balance passes the
// hidden layers exactly; the evaluation driver scales them by roughly 0.7 to 1.25.
constexpr int NetworkPieceValue[PieceTypeNb] = {0, 160, 528, 544, 816, 1600, 0, 0};

// Placement in points of 16 units, for the piece's own side with rank 1 at the bottom,
// symmetric between the wings. Pawns gain as they advance and in the centre; minor pieces
// prefer the centre; rooks the seventh rank.
constexpr int PlacementPoints[PieceTypeNb][SquareNb] = {
    {},
    {0, 0, 0, 0,  0,  0, 0, 0, //
     0, 0, 0, -1, -1, 0, 0, 0, //
     0, 0, 1, 1,  1,  1, 0, 0, //
     0, 0, 1, 2,  2,  1, 0, 0, //
     1, 1, 1, 2,  2,  1, 1, 1, //
     2, 2, 2, 2,  2,  2, 2, 2, //
     3, 3, 3, 3,  3,  3, 3, 3, //
     0, 0, 0, 0,  0,  0, 0, 0},
    {-3, -2, -2, -2, -2, -2, -2, -3, //
     -2, -1, 0,  0,  0,  0,  -1, -2, //
     -1, 0,  1,  1,  1,  1,  0,  -1, //
     -1, 0,  1,  2,  2,  1,  0,  -1, //
     -1, 0,  1,  2,  2,  1,  0,  -1, //
     -1, 0,  1,  1,  1,  1,  0,  -1, //
     -2, -1, 0,  0,  0,  0,  -1, -2, //
     -3, -2, -2, -2, -2, -2, -2, -3},
    {-1, -1, -1, -1, -1, -1, -1, -1, //
     -1, 1,  0,  0,  0,  0,  1,  -1, //
     -1, 0,  1,  1,  1,  1,  0,  -1, //
     -1, 0,  1,  1,  1,  1,  0,  -1, //
     -1, 0,  1,  1,  1,  1,  0,  -1, //
     -1, 0,  0,  1,  1,  0,  0,  -1, //
     -1, 0,  0,  0,  0,  0,  0,  -1, //
     -1, -1, -1, -1, -1, -1, -1, -1},
    {0, 0, 0, 1, 1, 0, 0, 0, //
     0, 0, 0, 0, 0, 0, 0, 0, //
     0, 0, 0, 0, 0, 0, 0, 0, //
     0, 0, 0, 0, 0, 0, 0, 0, //
     0, 0, 0, 0, 0, 0, 0, 0, //
     0, 0, 0, 0, 0, 0, 0, 0, //
     1, 1, 1, 1, 1, 1, 1, 1, //
     0, 0, 0, 0, 0, 0, 0, 0},
    {-1, 0, 0, 0, 0, 0, 0, -1, //
     0,  0, 0, 0, 0, 0, 0, 0,  //
     0,  0, 1, 1, 1, 1, 0, 0,  //
     0,  0, 1, 1, 1, 1, 0, 0,  //
     0,  0, 1, 1, 1, 1, 0, 0,  //
     0,  0, 0, 0, 0, 0, 0, 0,  //
     0,  0, 0, 0, 0, 0, 0, 0,  //
     -1, 0, 0, 0, 0, 0, 0, -1},
};

// A pawn on one of the three files around its own king, one or two ranks in front of it.
constexpr int ShieldPoints = 1;

// Each piece adds CountStep to its count value: ten pieces of a type stay below 127.
constexpr int CountStep = 8;
// Hidden-layer weights stay within +-32, so no group of 8 weights can overflow a 16-bit lane.
constexpr int MaxWeight = 32;
// The placement value sits around 64 so that its sum over 15 pieces (at most 4 points each
// way) never clips.
constexpr int PlacementBase = 64;
constexpr int PlacementCopies = 2;

// The first hidden layer's neurons 0-3 carry the positive part of the balance in steps of 16
// units (127 steps each, chained by their biases), 4-7 the negative part.
constexpr int ChainLength = 4;
constexpr int ChainStep = ActivationMax << WeightShift;

struct TransformerLayout {
    // First neuron and number of copies of each (side, piece type) count; side 0 is own.
    int countFirst[2][PieceTypeNb] = {};
    int countCopies[PieceTypeNb] = {};
    int placementFirst = 0;
    int used = 0;
};

int copiesFor(PieceType pt) {
    // The copies' hidden weights add up to value / 2: CountStep * sum = 4 * value.
    int total = NetworkPieceValue[pt] * 4 / CountStep;
    return (total + MaxWeight - 1) / MaxWeight;
}

TransformerLayout makeLayout() {
    TransformerLayout layout;
    for (int side = 0; side < 2; ++side) {
        for (PieceType pt = Pawn; pt <= Queen; ++pt) {
            layout.countCopies[pt] = copiesFor(pt);
            layout.countFirst[side][pt] = layout.used;
            layout.used += layout.countCopies[pt];
        }
    }
    layout.placementFirst = layout.used;
    layout.used += PlacementCopies;
    return layout;
}

int placement(PieceType pt, Square relative, Square relativeKing) {
    int points = PlacementPoints[pt][relative];
    int fileGap = std::abs(fileOf(relative) - fileOf(relativeKing));
    int rankGap = rankOf(relative) - rankOf(relativeKing);
    if (pt == Pawn && fileGap <= 1 && (rankGap == 1 || rankGap == 2)) points += ShieldPoints;
    return points;
}

void fillTransformer(NetworkImage& image, const TransformerLayout& layout) {
    for (int k = 0; k < PlacementCopies; ++k)
        image.transformerBiases[layout.placementFirst + k] = PlacementBase;

    // Seen from White; the same rows serve Black because features are side-relative and
    // the placement tables are symmetric between the wings.
    for (Square king = SqA1; king <= SqH8; ++king)
        for (Piece pc : AllRealPieces) {
            if (typeOf(pc) == King) continue;
            int side = colorOf(pc) == White ? 0 : 1;
            for (Square s = SqA1; s <= SqH8; ++s) {
                int feature = featureIndex(White, king, pc, s);
                PieceType pt = typeOf(pc);
                for (int k = 0; k < layout.countCopies[pt]; ++k)
                    image.transformerWeight(feature, layout.countFirst[side][pt] + k) = CountStep;
                if (side == 0)
                    for (int k = 0; k < PlacementCopies; ++k)
                        image.transformerWeight(feature, layout.placementFirst + k) =
                            int16_t(placement(pt, s, king));
            }
        }
}

// Spreads a total hidden weight over a run of copies, MaxWeight each and the rest last.
void spreadWeight(int8_t* row, int first, int copies, int total) {
    int sign = total < 0 ? -1 : 1;
    int left = std::abs(total);
    for (int k = 0; k < copies; ++k) {
        int w = std::min(left, MaxWeight);
        row[first + k] = int8_t(sign * w);
        left -= w;
    }
    if (left != 0) {
        std::fprintf(stderr, "netgen: weight %d does not fit %d copies\n", total, copies);
        std::exit(1);
    }
}

void fillLayers(NetworkImage& image, const TransformerLayout& layout) {
    // A point of placement is 16 units: 4 * 16 = 64 in the hidden sum over the copies.
    constexpr int placementTotal = 64;
    for (int neuron = 0; neuron < 2 * ChainLength; ++neuron) {
        int sign = neuron < ChainLength ? 1 : -1;
        int8_t* row = &image.hidden1Weights[size_t(neuron) * InputSize];
        for (PieceType pt = Pawn; pt <= Queen; ++pt) {
            int total = NetworkPieceValue[pt] * 4 / CountStep;
            spreadWeight(row, layout.countFirst[0][pt], layout.countCopies[pt], sign * total);
            spreadWeight(row, layout.countFirst[1][pt], layout.countCopies[pt], -sign * total);
        }
        // Each side's placement comes from its own half of the input (with its own king's
        // pawn shield); the two bases of 64 cancel.
        spreadWeight(row, layout.placementFirst, PlacementCopies, sign * placementTotal);
        spreadWeight(row, TransformedSize + layout.placementFirst, PlacementCopies,
                     -sign * placementTotal);
        image.hidden1Biases[neuron] = -ChainStep * (neuron % ChainLength);
    }

    // Four exact copies of each chain neuron, each sent to the output with weight 64: the
    // output is 16 units per step, the value itself.
    for (int o = 0; o < HiddenSize; ++o) {
        int source = o / 4;
        image.hidden2Weights[size_t(o) * HiddenSize + source] = 64;
        image.outputWeights[o] = int8_t(source < ChainLength ? 64 : -64);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: netgen OUTPUT_FILE\n");
        return 2;
    }
    TransformerLayout layout = makeLayout();
    if (layout.used > TransformedSize || 2 * ChainLength * 4 > 4 * HiddenSize) {
        std::fprintf(stderr, "netgen: layout does not fit\n");
        return 1;
    }
    NetworkImage image;
    fillTransformer(image, layout);
    fillLayers(image, layout);

    std::ofstream out(argv[1], std::ios::binary);
    writeNetworkImage(out, image);
    out.close();
    if (!out) {
        std::fprintf(stderr, "netgen: cannot write %s\n", argv[1]);
        return 1;
    }
    std::cout << "wrote " << argv[1] << " (" << layout.used << " of " << TransformedSize
              << " first-layer values used)\n";
    return 0;
}
