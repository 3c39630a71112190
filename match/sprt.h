#pragma once

// The sequential probability ratio test on game pairs: after every whole pair the
// log-likelihood ratio of "the first engine is ELO1 stronger" (H1) against "ELO0 stronger"
// (H0) is compared with two bounds, and the match stops as soon as it leaves them. Both
// hypotheses are taken as logistic Elo, that is as an expected score per game. The ratio is
// the generalised one: each hypothesis is represented by the pentanomial distribution of pair
// scores (0, 0.5, 1, 1.5, 2 points) most likely to have produced the counts among those with
// the hypothesis' expected score.

#include <array>
#include <cstdint>
#include <string>

struct SprtConfig {
    double elo0 = 0, elo1 = 5;
    double alpha = 0.05, beta = 0.05; // the error rates of accepting H1 and H0 wrongly

    // The ratio at or below which H0 is accepted, log(beta / (1 - alpha)).
    double lowerBound() const;
    // The ratio at or above which H1 is accepted, log((1 - beta) / alpha).
    double upperBound() const;
};

enum class SprtDecision { None, AcceptH0, AcceptH1 };

// pairs[k]: pairs in which the first engine scored k half-points (0 .. 4).
double sprtLlr(const std::array<int64_t, 5>& pairs, double elo0, double elo1);

SprtDecision sprtDecide(double llr, const SprtConfig& config);

// "2.97 (-2.94, 2.94)": the ratio and its bounds.
std::string llrText(double llr, const SprtConfig& config);

// "SPRT: H1 accepted, LLR 2.97 (-2.94, 2.94)" and likewise for H0 and no decision.
std::string sprtLine(SprtDecision decision, double llr, const SprtConfig& config);
