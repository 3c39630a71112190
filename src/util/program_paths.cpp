/*
 * Derives the program's directory from argument 0 and the working directory, and records all
 * three.
 */
#include "util/program_paths.h"

#include <unistd.h>

#include <vector>

ProgramPaths programPaths;

std::string programDirectoryOf(const std::string& programPath,
                               const std::string& workingDirectory) {
    size_t cut = programPath.find_last_of("\\/");
    std::string directory = cut == std::string::npos ? "./" : programPath.substr(0, cut + 1);
    // Only the dot is replaced: "./engine" run in "/opt/x" is cut to "./" and becomes "/opt/x/". A
    // name without a separator takes the same route.
    if (directory.rfind("./", 0) == 0) directory = workingDirectory + directory.substr(1);
    return directory;
}

void recordProgramPaths(int argc, char* argv[]) {
    programPaths.programPath = argc > 0 && argv[0] ? argv[0] : "";

    std::vector<char> buffer(40000);
    programPaths.workingDirectory = getcwd(buffer.data(), buffer.size()) ? buffer.data() : "";

    programPaths.programDirectory =
        programDirectoryOf(programPaths.programPath, programPaths.workingDirectory);
}
