/*
 * Declares the options in a table, applies "setoption" lines to them and gathers their current
 * values into typed settings for a search. Registration has to come first, because the other
 * functions look options up by name in the global Options table. The settings are a snapshot: the
 * numbers are read once per call, so a later change shows only in the next SearchSettings built.
 */
#include "protocol/engine_options.h"

#include "nnue/architecture.h"
#include "util/console.h"
#include "util/debug_log.h"

void registerEngineOptions(OptionTable& table, const OptionHandlers& handlers) {
    table.add("Debug Log File",
              EngineOption("", [](const EngineOption& o) { DebugLog::start(o.asText()); }));
    table.add("Contempt", EngineOption(24, -100, 100));
    table.add("Analysis Contempt",
              EngineOption("Both var Off var White var Black var Both", "Both"));
    table.add("Threads", EngineOption(1, 1, 512, handlers.threads));
    table.add("Hash", EngineOption(16, 1, 33554432, handlers.hash));
    table.add("Clear Hash", EngineOption(handlers.clearHash));
    table.add("Ponder", EngineOption(false));
    table.add("MultiPV", EngineOption(1, 1, 500));
    table.add("Skill Level", EngineOption(20, 0, 20));
    table.add("Move Overhead", EngineOption(10, 0, 5000));
    table.add("Slow Mover", EngineOption(100, 10, 1000));
    table.add("nodestime", EngineOption(0, 0, 10000));
    table.add("UCI_Chess960", EngineOption(false));
    table.add("UCI_AnalyseMode", EngineOption(false));
    table.add("UCI_LimitStrength", EngineOption(false));
    table.add("UCI_Elo", EngineOption(1350, 1350, 2850));
    table.add("UCI_ShowWDL", EngineOption(false));
    table.add("SyzygyPath", EngineOption("<empty>", handlers.syzygyPath));
    table.add("SyzygyProbeDepth", EngineOption(1, 1, 100));
    table.add("Syzygy50MoveRule", EngineOption(true));
    table.add("SyzygyProbeLimit", EngineOption(7, 0, 7));
    table.add("Use NNUE", EngineOption(true, handlers.useNnue));
    table.add("EvalFile", EngineOption(Eval::NNUE::DefaultNetworkName, handlers.evalFile));

    if (!TunableBuild) return;
    size_t count = 0;
    const TunableSpec* tunables = tunableList(count);
    for (size_t i = 0; i < count; ++i) {
        // The handler below keeps a reference to this list entry, so the array behind tunableList
        // must live as long as the table. The tunable function itself is copied into the lambda,
        // since handlers may be a temporary that is gone after registration.
        const TunableSpec& t = tunables[i];
        table.add(t.name, EngineOption(t.defaultValue, t.minValue, t.maxValue,
                                       [&t, apply = handlers.tunable](const EngineOption& o) {
                                           // Calling an empty std::function would throw, so
                                           // without a handler the change is ignored here.
                                           if (apply) apply(t, o.asNumber());
                                       }));
    }
}

SearchSettings searchSettings() {
    SearchSettings s;
    s.contempt = int(Options["Contempt"].asNumber());
    const EngineOption& analysis = Options["Analysis Contempt"];
    // Both is the fallback rather than a tested case: text other than the three names compared
    // here selects it.
    s.analysisContempt = analysis.equals("Off")     ? AnalysisContempt::Off
                         : analysis.equals("White") ? AnalysisContempt::White
                         : analysis.equals("Black") ? AnalysisContempt::Black
                                                    : AnalysisContempt::Both;
    s.analyseMode = Options["UCI_AnalyseMode"].asNumber() != 0;
    s.multiPV = size_t(Options["MultiPV"].asNumber());
    s.showWdl = Options["UCI_ShowWDL"].asNumber() != 0;

    s.time.moveOverhead = int64_t(Options["Move Overhead"].asNumber());
    s.time.slowMover = int64_t(Options["Slow Mover"].asNumber());
    s.time.nodesTime = int64_t(Options["nodestime"].asNumber());
    s.time.ponder = Options["Ponder"].asNumber() != 0;

    s.strength.skillLevel = Options["Skill Level"].asNumber();
    s.strength.limitStrength = Options["UCI_LimitStrength"].asNumber() != 0;
    s.strength.elo = Options["UCI_Elo"].asNumber();

    s.tablebases.useRule50 = Options["Syzygy50MoveRule"].asNumber() != 0;
    s.tablebases.probeDepth = int(Options["SyzygyProbeDepth"].asNumber());
    s.tablebases.probeLimit = int(Options["SyzygyProbeLimit"].asNumber());

    // Uses the same function as loadNetwork, so the network a search verifies is named by the same
    // two options as the one loaded.
    s.network = networkSettings();
    return s;
}

Eval::NNUE::NetworkSettings networkSettings() {
    return {Options["Use NNUE"].asNumber() != 0, Options["EvalFile"].asText()};
}

void handleSetOption(std::istream& tokens) {
    std::string token, name, value;
    // Consumes the word "name". The words up to "value" are then joined with single spaces: "name
    // Clear Hash" gives the name "Clear Hash" and an empty value, and a run of spaces inside a
    // value shrinks to one.
    tokens >> token;

    while (tokens >> token && token != "value") name += (name.empty() ? "" : " ") + token;
    while (tokens >> token) value += (value.empty() ? "" : " ") + token;

    if (Options.contains(name))
        Options[name].assign(value);
    else
        writeLine("No such option: " + name);
}
