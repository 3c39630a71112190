/*
 * Tunes engine parameters by simultaneous perturbation: all values are shifted at once by random
 * signs, and the score difference between the two shifted sets moves them all. The cycle is
 * `SpsaState::start`, then `spsaPerturb`, games played by the caller, and `spsaUpdate`, which
 * alone advances `k`. The state carries the settings, values, counters and random generator, so a
 * run saved between iterations continues with the same signs and gains. The text form ends in a
 * checksum, and the parser hands over a state only when all of it has been read.
 */
#include "spsa.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// Decay exponents of the step gain and of the perturbation; the larger one makes the steps shrink
// faster than the shifts.
constexpr double Alpha = 0.602, Gamma = 0.101;
// The parser demands this exact first line, so changing it makes existing state files unreadable.
const char* const StateHeader = "tarrowind-tune state 1";

// Seventeen significant digits bring back the identical double: 0.1 is written as
// 0.10000000000000001. Fewer would let a resumed run drift from an uninterrupted one.
std::string number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// The bytes are taken unsigned, so the hash of non-ASCII names does not depend on whether plain
// `char` is signed.
uint64_t fnv1a(const std::string& text) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ULL;
    return h;
}

// Padded to sixteen digits, the width the parser insists on for the generator state.
std::string hex(uint64_t v) {
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

double clampTo(const SpsaParam& p, double v) {
    return std::clamp(v, double(p.minValue), double(p.maxValue));
}

// The rest of a line after its keyword and one blank.
bool field(const std::string& line, const std::string& key, std::string& rest) {
    // The blank belongs to the comparison, which keeps "pairs" from matching a "pairs-scored"
    // line.
    if (line.compare(0, key.size() + 1, key + " ") != 0) return false;
    rest = line.substr(key.size() + 1);
    return true;
}

bool toDouble(const std::string& text, double& v) {
    if (text.empty()) return false;
    char* end = nullptr;
    // `strtod` sets `errno` on a range error but does not clear it on success. The end check
    // refuses "1.5x", and `isfinite` refuses "inf" and "nan", which `strtod` accepts.
    errno = 0;
    v = std::strtod(text.c_str(), &end);
    return *end == '\0' && errno == 0 && std::isfinite(v);
}

bool toInt64(const std::string& text, int64_t& v) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtoll(text.c_str(), &end, 10);
    return *end == '\0' && errno == 0;
}

} // namespace

// Works backwards from the last iteration n, where the shift is to be `cEnd` and the step gain
// `rEnd * cEnd * cEnd`. With `cEnd` 4 and `rEnd` 0.002 the run ends at a shift of 4 and a gain of
// 0.032; earlier iterations use larger ones.
SpsaGains spsaGains(const SpsaParam& param, int iterations, double stabilityA) {
    const double n = iterations;
    SpsaGains g;
    g.c = param.cEnd * std::pow(n, Gamma);
    g.a = param.rEnd * param.cEnd * param.cEnd * std::pow(stabilityA + n, Alpha);
    return g;
}

// `k` counts from 1, where the shift is `gains.c` itself; 0 would divide by zero.
double spsaPerturbation(const SpsaGains& gains, int k) { return gains.c / std::pow(k, Gamma); }

// `stabilityA` tames the early steps. Over 10000 iterations the first gain is about 256 times the
// last with 0, but only about 4.2 times with 1000.
double spsaStepSize(const SpsaGains& gains, double stabilityA, int k) {
    return gains.a / std::pow(stabilityA + k, Alpha);
}

// The one word `state` is all the generator remembers, so saving it is enough to continue the
// sequence.
uint64_t SplitMix64::next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Values are kept in the order of `settings.params`; the other functions pair the two by index.
SpsaState SpsaState::start(const SpsaSettings& settings) {
    SpsaState s;
    s.settings = settings;
    s.rng.state = settings.seed;
    for (const SpsaParam& p : settings.params) s.theta.push_back(clampTo(p, p.start));
    return s;
}

// Draws one random number per parameter but leaves `theta` and `k` alone. A second call before the
// update works on the same iteration with fresh signs.
SpsaPerturbation spsaPerturb(SpsaState& state) {
    SpsaPerturbation p;
    p.k = state.k + 1;
    const SpsaSettings& run = state.settings;
    for (size_t i = 0; i < run.params.size(); ++i) {
        const SpsaParam& param = run.params[i];
        const int sign = (state.rng.next() >> 63) ? 1 : -1;
        const double c = spsaPerturbation(spsaGains(param, run.iterations, run.stabilityA), p.k);
        p.delta.push_back(sign);
        // Near a bound the two shifts become uneven: at 99 with a maximum of 100 and `c` of 4, the
        // sets get 100 and 95.
        p.plus.push_back(clampTo(param, state.theta[i] + c * sign));
        p.minus.push_back(clampTo(param, state.theta[i] - c * sign));
    }
    return p;
}

// A positive `scoreDifference` moves each value towards its plus side, a negative one towards its
// minus side. `p` must come from `spsaPerturb` on this state, since its signs and `k` must be
// those the games were played with.
void spsaUpdate(SpsaState& state, const SpsaPerturbation& p, double scoreDifference) {
    const SpsaSettings& run = state.settings;
    for (size_t i = 0; i < run.params.size(); ++i) {
        const SpsaParam& param = run.params[i];
        const SpsaGains g = spsaGains(param, run.iterations, run.stabilityA);
        // Step gain over shift; with the figures given at `spsaGains` the last iteration has 0.032
        // / 4 = 0.008. A difference of 2 with sign -1 then moves the value by -0.016.
        const double step = spsaStepSize(g, run.stabilityA, p.k) / spsaPerturbation(g, p.k);
        state.theta[i] = clampTo(param, state.theta[i] + step * scoreDifference * p.delta[i]);
    }
    state.k = p.k;
}

// Rounding happens only here, on the way to an engine option. `theta` stays fractional, or steps
// far below 1 would be lost instead of adding up.
int optionValue(const SpsaParam& param, double value) {
    return int(std::lround(clampTo(param, value)));
}

std::string spsaSettingsText(const SpsaSettings& s) {
    std::ostringstream os;
    os << "engine " << s.engine << "\n";
    for (const auto& [name, value] : s.options) os << "option " << name << "=" << value << "\n";
    os << "limit " << s.limit << "\n"
       << "openings " << s.openings << "\n"
       << "pairs " << s.pairs << "\n"
       << "iterations " << s.iterations << "\n"
       << "A " << number(s.stabilityA) << "\n"
       << "seed " << s.seed << "\n"
       << "maxplies " << s.maxPlies << "\n";
    // The name comes last because it may contain blanks; the parser takes the rest of the line.
    for (const SpsaParam& p : s.params)
        os << "param " << p.minValue << " " << p.maxValue << " " << number(p.start) << " "
           << number(p.cEnd) << " " << number(p.rEnd) << " " << p.name << "\n";
    return os.str();
}

std::string spsaStateText(const SpsaState& state) {
    std::ostringstream os;
    os << StateHeader << "\n" << spsaSettingsText(state.settings);
    os << "k " << state.k << "\n"
       << "rng " << hex(state.rng.state) << "\n"
       << "games " << state.wins << " " << state.draws << " " << state.losses << "\n"
       << "pairs-scored";
    for (int64_t n : state.pairs) os << " " << n;
    os << "\n";
    // These lines must follow the "param" lines, as the parser checks each name against the
    // parameter at the same index.
    for (size_t i = 0; i < state.theta.size(); ++i)
        os << "theta " << number(state.theta[i]) << " " << state.settings.params[i].name << "\n";
    return spsaSealed(os.str());
}

// `body` has to end in a newline: the parser accepts the checksum only at the start of a line.
std::string spsaSealed(const std::string& body) {
    return body + "checksum " + hex(fnv1a(body)) + "\n";
}

bool parseSpsaState(const std::string& text, SpsaState& state, std::string& error) {
    // The checksum line covers everything before it and must end the text.
    const size_t at = text.rfind("checksum ");
    // Tested first so that a foreign file is named as such. It also turns away empty text before
    // `text.back()` is reached.
    if (text.compare(0, std::strlen(StateHeader) + 1, std::string(StateHeader) + "\n") != 0) {
        error = "not a tarrowind-tune state file";
        return false;
    }
    if (at == std::string::npos || (at > 0 && text[at - 1] != '\n') || text.back() != '\n' ||
        text.find('\n', at) != text.size() - 1) {
        error = "truncated (no checksum at its end)";
        return false;
    }
    const std::string body = text.substr(0, at);
    // 9 is the length of "checksum ", and 10 adds the closing newline, which leaves just the
    // digits.
    if (text.substr(at + 9, text.size() - at - 10) != hex(fnv1a(body))) {
        error = "damaged (its checksum does not match)";
        return false;
    }

    // Filled apart from the caller's `state`, which stays as it was on every failure.
    SpsaState s;
    std::istringstream in(body);
    std::string line, rest;
    std::getline(in, line);
    bool haveK = false, haveRng = false, haveGames = false;
    auto bad = [&](const std::string& what) {
        error = "unreadable at the line \"" + what + "\"";
        return false;
    };
    while (std::getline(in, line)) {
        std::istringstream words;
        int64_t n = 0;
        double d = 0;
        if (field(line, "engine", rest))
            s.settings.engine = rest;
        else if (field(line, "option", rest)) {
            // Split at the first equals sign, so a value may contain more of them but a name may
            // not.
            const size_t eq = rest.find('=');
            if (eq == std::string::npos) return bad(line);
            s.settings.options.emplace_back(rest.substr(0, eq), rest.substr(eq + 1));
        } else if (field(line, "limit", rest))
            s.settings.limit = rest;
        else if (field(line, "openings", rest))
            s.settings.openings = rest;
        else if (field(line, "pairs", rest)) {
            if (!toInt64(rest, n) || n < 1) return bad(line);
            s.settings.pairs = int(n);
        } else if (field(line, "iterations", rest)) {
            if (!toInt64(rest, n) || n < 1) return bad(line);
            s.settings.iterations = int(n);
        } else if (field(line, "A", rest)) {
            if (!toDouble(rest, s.settings.stabilityA)) return bad(line);
        } else if (field(line, "seed", rest)) {
            char* end = nullptr;
            s.settings.seed = std::strtoull(rest.c_str(), &end, 10);
            if (rest.empty() || *end) return bad(line);
        } else if (field(line, "maxplies", rest)) {
            if (!toInt64(rest, n)) return bad(line);
            s.settings.maxPlies = int(n);
        } else if (field(line, "param", rest)) {
            SpsaParam p;
            std::istringstream is(rest);
            std::string start, cEnd, rEnd;
            is >> p.minValue >> p.maxValue >> start >> cEnd >> rEnd;
            // Takes the single blank before the name.
            is.get();
            std::getline(is, p.name);
            if (!is.eof() && is.fail()) return bad(line);
            if (p.name.empty() || !toDouble(start, p.start) || !toDouble(cEnd, p.cEnd) ||
                !toDouble(rEnd, p.rEnd) || p.minValue > p.maxValue)
                return bad(line);
            s.settings.params.push_back(p);
        } else if (field(line, "k", rest)) {
            if (!toInt64(rest, n) || n < 0) return bad(line);
            s.k = int(n);
            haveK = true;
        } else if (field(line, "rng", rest)) {
            char* end = nullptr;
            s.rng.state = std::strtoull(rest.c_str(), &end, 16);
            if (rest.size() != 16 || *end) return bad(line);
            haveRng = true;
        } else if (field(line, "games", rest)) {
            std::istringstream is(rest);
            if (!(is >> s.wins >> s.draws >> s.losses)) return bad(line);
            haveGames = true;
        } else if (field(line, "pairs-scored", rest)) {
            std::istringstream is(rest);
            for (int64_t& v : s.pairs)
                if (!(is >> v)) return bad(line);
        } else if (field(line, "theta", rest)) {
            const size_t blank = rest.find(' ');
            if (blank == std::string::npos || !toDouble(rest.substr(0, blank), d)) return bad(line);
            // The next value belongs to the parameter at this index and must carry its name; a
            // line missing or out of order is refused instead of landing on another parameter.
            const size_t i = s.theta.size();
            if (i >= s.settings.params.size() ||
                s.settings.params[i].name != rest.substr(blank + 1))
                return bad(line);
            s.theta.push_back(d);
        } else
            return bad(line);
    }
    // Zero is a valid count, so flags and not values tell whether these lines were there.
    if (!haveK || !haveRng || !haveGames || s.settings.params.empty() ||
        s.theta.size() != s.settings.params.size() || s.settings.engine.empty()) {
        error = "incomplete";
        return false;
    }
    state = s;
    return true;
}

// Writes a temporary file beside the target and renames it over the old one, so an interrupted
// save leaves the previous state readable. Being in the same folder keeps the rename within one
// file system.
bool saveSpsaState(const std::string& path, const SpsaState& state, std::string& error) {
    const std::string text = spsaStateText(state);
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    size_t written = 0;
    while (written < text.size()) {
        // A write may take only part of the text; the loop goes on from where it stopped.
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += size_t(n);
    }
    // The data must reach the disk before the rename, or a power failure could leave the final
    // name on an incomplete file.
    const bool ok = written == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    // The rename itself is durable once the folder is synced.
    const size_t slash = path.rfind('/');
    // The slash is kept so that a file directly under the root gives "/" and not an empty name.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place, so failing to open the folder does not fail the save.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool loadSpsaState(const std::string& path, SpsaState& state, std::string& error) {
    // Binary mode, since the checksum covers the exact bytes.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    if (!parseSpsaState(text.str(), state, error)) {
        error = "refusing the state file " + path + ": " + error;
        return false;
    }
    return true;
}
