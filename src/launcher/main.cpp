// The installed "tarrowind": starts the fastest engine build that this processor runs, with
// the arguments unchanged. The builds lie in a directory fixed relative to the launcher's own
// file, found through the kernel, never through PATH or the current directory.

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "launcher/engine_builds.h"

namespace {

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "tarrowind: " << message << std::endl;
    std::exit(1);
}

std::string launcherPath() {
    std::vector<char> buffer(4096);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || size_t(length) >= buffer.size())
        fail("cannot read /proc/self/exe: " + std::string(std::strerror(errno)));
    return std::string(buffer.data(), size_t(length));
}

} // namespace

int main(int, char* argv[]) {
    // Tests force the portable build with TARROWIND_TEST_ARCH=x86-64; only the builds' own
    // names are recognised, and none of them is started on a processor that lacks its features.
    const char* forced = std::getenv("TARROWIND_TEST_ARCH");
    if (forced && !isEngineBuildName(forced))
        std::cerr << "tarrowind: ignoring unknown TARROWIND_TEST_ARCH " << forced << std::endl;

    const std::string self = launcherPath();
    std::string tried;
    for (const EngineBuild* build : runnableBuilds(detectProcessorFeatures(), forced)) {
        const std::string path = engineProgramPath(self, TARROWIND_ENGINE_DIR, *build);
        execv(path.c_str(), argv);
        // A build that is not installed makes way for the next one; any other failure is real.
        if (errno != ENOENT) fail("cannot start " + path + ": " + std::strerror(errno));
        tried += " " + path;
    }
    fail("no engine build for this processor found:" + tried);
}
