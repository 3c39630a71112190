#include "protocol/engine_options.h"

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
    table.add("EvalFile", EngineOption("nn-62ef826d1a6d.nnue", handlers.evalFile));
}
