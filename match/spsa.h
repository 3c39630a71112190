#pragma once

// Simultaneous perturbation stochastic approximation over engine options: every iteration
// plays game pairs between the engine at theta + c·delta and at theta − c·delta (delta a random
// ±1 per parameter) and moves theta along delta by the plus side's score difference. The whole
// run lives in a state that is written after every iteration and resumes exactly.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct SpsaParam {
    std::string name;
    int minValue = 0, maxValue = 0;
    double start = 0;
    // The perturbation and the learning rate at the last iteration (option units).
    double cEnd = 1, rEnd = 0.002;
};

// What defines a run: a state file belongs to the run whose settings it holds.
struct SpsaSettings {
    std::string engine;
    std::vector<std::pair<std::string, std::string>> options; // set on both sides, untuned
    std::string limit;     // "tc 8+0.08", "nodes 5000" or "depth 6"
    std::string openings;  // the opening file
    int pairs = 1;         // game pairs per iteration
    int iterations = 1;    // N, the planned number of iterations
    double stabilityA = 0; // A of the gain schedule
    uint64_t seed = 1;
    int maxPlies = 0;
    std::vector<SpsaParam> params;
};

// The standard gain schedule: a_k = a / (A + k)^0.602 and c_k = c / k^0.101 for k = 1..N, with
// c = cEnd·N^0.101 and a = rEnd·cEnd²·(A + N)^0.602, so that at k = N the perturbation is cEnd
// and the step per game of difference is rEnd·cEnd.
struct SpsaGains {
    double a, c;
};
SpsaGains spsaGains(const SpsaParam& param, int iterations, double stabilityA);
double spsaPerturbation(const SpsaGains& gains, int k);
double spsaStepSize(const SpsaGains& gains, double stabilityA, int k);

// A small generator whose whole state is one word, so that the state file can hold it.
struct SplitMix64 {
    uint64_t state = 0;
    uint64_t next();
};

struct SpsaState {
    SpsaSettings settings;
    int k = 0; // iterations completed
    SplitMix64 rng;
    std::vector<double> theta;
    // The plus side's games over all iterations, and its game pairs scored 0, ½, 1, 1½, 2.
    int64_t wins = 0, draws = 0, losses = 0;
    std::array<int64_t, 5> pairs{};

    // A new run: theta at the parameters' starting values.
    static SpsaState start(const SpsaSettings& settings);
    bool finished() const { return k >= settings.iterations; }
};

// One iteration's perturbation: the signs and both sides' values, clamped to the ranges.
struct SpsaPerturbation {
    int k = 0; // the iteration's number, 1-based
    std::vector<int> delta;
    std::vector<double> plus, minus;
};

// Draws the next iteration's signs from the state's generator.
SpsaPerturbation spsaPerturb(SpsaState& state);
// Moves theta by the plus side's score difference (wins − losses, in games) and counts the
// iteration.
void spsaUpdate(SpsaState& state, const SpsaPerturbation& p, double scoreDifference);

// The value the engine is sent for a theta: rounded to the option's integers.
int optionValue(const SpsaParam& param, double value);

// The state as text, ending in a checksum line, and back. Reading refuses text that is
// truncated, altered or of another format, with the reason in `error`.
std::string spsaStateText(const SpsaState& state);
// The text followed by the checksum line that covers it.
std::string spsaSealed(const std::string& body);
bool parseSpsaState(const std::string& text, SpsaState& state, std::string& error);
// The lines of the settings alone: two runs are the same when these agree.
std::string spsaSettingsText(const SpsaSettings& settings);

// Writes the state atomically (a temporary file in the same folder, synced, renamed over the
// old one); a failure leaves the old file as it was.
bool saveSpsaState(const std::string& path, const SpsaState& state, std::string& error);
bool loadSpsaState(const std::string& path, SpsaState& state, std::string& error);
