#include "sprt.h"

#include <cmath>
#include <iomanip>
#include <sstream>

#include "elo.h"

namespace {

// A pair outcome never seen would make every hypothesis outside the observed scores
// impossible (a ratio of zero to zero after the first pairs); a small fraction of a pair in
// each empty class keeps both likelihoods finite and weighs nothing against real counts.
constexpr double EmptyClassCount = 1e-3;

// The log-likelihood per pair, relative to the empirical distribution, of the distribution q
// with expected pair score `score` (per game, 0 .. 1) that is most likely to have produced the
// frequencies p. Maximising sum p_i log q_i under sum q_i = 1 and sum q_i a_i = score gives
// q_i = p_i / (1 + lambda (a_i - score)), where lambda maximises the concave function
// sum p_i log(1 + lambda (a_i - score)); its derivative falls strictly from plus to minus
// infinity across the interval where every 1 + lambda (a_i - score) stays positive, so the
// root is found by halving that interval.
double constrainedLogLikelihood(const std::array<double, 5>& p, double score) {
    double lo = -1.0 / (1.0 - score), hi = 1.0 / score;
    auto slope = [&](double lambda) {
        double d = 0;
        for (int k = 0; k < 5; ++k) {
            double a = k / 4.0 - score;
            d += p[k] * a / (1 + lambda * a);
        }
        return d;
    };
    for (int i = 0; i < 100; ++i) {
        double mid = lo + (hi - lo) / 2;
        if (mid <= lo || mid >= hi) break;
        (slope(mid) > 0 ? lo : hi) = mid;
    }
    const double lambda = lo + (hi - lo) / 2;
    double g = 0;
    for (int k = 0; k < 5; ++k) g += p[k] * std::log1p(lambda * (k / 4.0 - score));
    return -g;
}

} // namespace

double SprtConfig::lowerBound() const { return std::log(beta / (1 - alpha)); }

double SprtConfig::upperBound() const { return std::log((1 - beta) / alpha); }

double sprtLlr(const std::array<int64_t, 5>& pairs, double elo0, double elo1) {
    int64_t total = 0;
    for (int64_t n : pairs) total += n;
    if (total == 0) return 0;
    std::array<double, 5> p{};
    double count = 0;
    for (int k = 0; k < 5; ++k) count += p[k] = pairs[k] > 0 ? double(pairs[k]) : EmptyClassCount;
    for (double& x : p) x /= count;
    return count * (constrainedLogLikelihood(p, scoreFromElo(elo1)) -
                    constrainedLogLikelihood(p, scoreFromElo(elo0)));
}

SprtDecision sprtDecide(double llr, const SprtConfig& config) {
    if (llr >= config.upperBound()) return SprtDecision::AcceptH1;
    if (llr <= config.lowerBound()) return SprtDecision::AcceptH0;
    return SprtDecision::None;
}

std::string llrText(double llr, const SprtConfig& config) {
    std::ostringstream os;
    os << std::fixed << std::setprecision(2) << llr << " (" << config.lowerBound() << ", "
       << config.upperBound() << ")";
    return os.str();
}

std::string sprtLine(SprtDecision decision, double llr, const SprtConfig& config) {
    const char* verdict = decision == SprtDecision::AcceptH1   ? "H1 accepted"
                          : decision == SprtDecision::AcceptH0 ? "H0 accepted"
                                                               : "no decision";
    return std::string("SPRT: ") + verdict + ", LLR " + llrText(llr, config);
}
