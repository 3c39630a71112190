#pragma once

// Where the program lives, recorded once at start-up from the command line and read by the
// loaders that look for files beside the program (the network).

#include <string>

struct ProgramPaths {
    std::string programPath;      // argument 0, unchanged
    std::string workingDirectory; // the current directory at start-up, empty if unreadable
    std::string programDirectory; // programPath up to its last separator, "./" made absolute
};

extern ProgramPaths programPaths;

// Fills programPaths from the argument vector and the current directory.
void recordProgramPaths(int argc, char* argv[]);

// The directory part of a program path, as recordProgramPaths derives it.
std::string programDirectoryOf(const std::string& programPath, const std::string& workingDirectory);
