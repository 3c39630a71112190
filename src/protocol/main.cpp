/*
 * Brings the engine up, runs the command loop and empties the thread pool before exit.
 */
#include <cstddef>

#include "protocol/engine_options.h"
#include "protocol/subsystems.h"
#include "protocol/tables.h"
#include "protocol/uci.h"
#include "util/console.h"
#include "util/identity.h"
#include "util/options.h"
#include "util/program_paths.h"

int main(int argc, char* argv[]) {
    if (answerProgramFlag(argc, argv)) return 0;

    writeLine(identityLine(false));
    recordProgramPaths(argc, argv);
    // Must precede the calls below: pool size, hash size, tablebase path and network come from
    // Options.
    registerEngineOptions(Options, subsystemOptionHandlers());
    initTables();
    sizeThreadPool(size_t(Options["Threads"].asNumber()));
    clearSearchState();
    loadNetwork();

    runCommandLoop(argc, argv);

    sizeThreadPool(0);
    return 0;
}
