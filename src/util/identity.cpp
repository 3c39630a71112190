/*
 * Composes the texts that name the engine and describe its build. The version is either the fixed
 * text or digits derived from the build date, and the description is assembled from macros that
 * are set when this file is compiled.
 */
#include "util/identity.h"

#include <iomanip>
#include <sstream>

namespace {

// Empty for development builds, which are named by their date instead.
const std::string VersionText = "";
// versionFromDate needs this form: English three-letter month, day, four-digit year, separated by
// blanks.
const std::string BuildDate = "Feb 16 2021";
const std::string AuthorCredit = "the Tarrowind developers";

// "Feb 16 2021" becomes "160221": day, month number, two-digit year.
std::string versionFromDate(const std::string& date) {
    // Each name and its following blank take four characters, so a name's position divided by
    // four, plus one, is the month number: "Feb" is found at 4, which gives 2.
    const std::string months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec";
    std::string month, day, year;
    std::istringstream parts(date);
    parts >> month >> day >> year;

    std::ostringstream version;
    // The fill character persists but a width applies to one item only, so it is set again for the
    // month.
    version << std::setfill('0') << std::setw(2) << day << std::setw(2)
            << (months.find(month) / 4 + 1) << year.substr(2);
    return version.str();
}

// Clang defines __GNUC__ as well, so it has to be tested for first.
std::string compilerText() {
    std::ostringstream text;
#if defined(__clang__)
    text << "clang++ " << __clang_major__ << '.' << __clang_minor__ << '.' << __clang_patchlevel__;
#elif defined(__GNUC__)
    text << "g++ (GNUC) " << __GNUC__ << '.' << __GNUC_MINOR__ << '.' << __GNUC_PATCHLEVEL__;
#else
    text << "Unknown compiler";
#endif
    return text.str();
}

} // namespace

std::string identityLine(bool forUci) {
    std::string line = "Tarrowind ";
    line += VersionText.empty() ? versionFromDate(BuildDate) : VersionText;
    // The UCI form does not contain the leading "id name", which is left to the caller.
    line += forUci ? "\nid author " : " by ";
    return line + AuthorCredit;
}

std::string buildDescription() {
    std::string text = "\nCompiled by " + compilerText();
#if defined(__linux__)
    text += " on Linux";
#endif
    text += "\nCompilation settings include: ";
    text += " 64bit";
#if defined(USE_PEXT)
    text += " BMI2";
#endif
#if defined(USE_AVX2)
    text += " AVX2";
#endif
#if defined(USE_VNNI)
    text += " VNNI";
#endif
#if defined(__SSE4_1__)
    text += " SSE41";
#endif
#if defined(__SSSE3__)
    text += " SSSE3";
#endif
#if defined(__SSE2__)
    text += " SSE2";
#endif
#if defined(USE_POPCNT)
    text += " POPCNT";
#endif
    text += "\n__VERSION__ macro expands to: ";
#if defined(__VERSION__)
    text += __VERSION__;
#else
    text += "(undefined macro)";
#endif
    return text + "\n";
}
