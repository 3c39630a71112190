#pragma once

// The engine's name and build as it reports them: the start-up banner, the "id" lines of the
// "uci" reply and the text of the "compiler" command.

#include <string>

// "Tarrowind <version> by <credit>", or with forUci the "id name" text, a line break and
// "id author <credit>".
std::string identityLine(bool forUci);

// The compiler, platform and instruction sets of this build, starting and ending with "\n".
std::string buildDescription();
