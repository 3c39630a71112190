/*
 * Keeps the option table and checks the values assigned to it. Values are stored as text whatever
 * the kind, and the kind decides how assign validates them and how asNumber reads them. An
 * accepted assignment is stored first and then passed to the option's handler. The map orders
 * names alphabetically, so a separate index preserves the registration order for the listing.
 */
#include "util/options.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>
#include <vector>

#include "util/fatal.h"

OptionTable Options;

namespace {

// The cast matters because std::tolower is undefined for negative char values.
char lowerCase(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

bool equalNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerCase(x) == lowerCase(y);
           });
}

// A spin value reads as the longest number prefix after leading blanks, in single precision.
float readSpinNumber(const std::string& text) { return std::strtof(text.c_str(), nullptr); }

// A spin created with 16 holds "16.000000" until it is assigned, then the assigned text as given.
std::string fixedSixDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

} // namespace

// Names that differ only in case are equivalent under this order, so the map treats them as one
// key.
bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lowerCase(x) < lowerCase(y); });
}

EngineOption::EngineOption(Handler handler)
    : kindText("button"), changeHandler(std::move(handler)) {}

EngineOption::EngineOption(const char* text, Handler handler)
    : defaultValue(text), currentValue(text), kindText("string"),
      changeHandler(std::move(handler)) {}

EngineOption::EngineOption(bool value, Handler handler)
    : defaultValue(value ? "true" : "false"), currentValue(defaultValue), kindText("check"),
      changeHandler(std::move(handler)) {}

EngineOption::EngineOption(double value, int min, int max, Handler handler)
    : defaultValue(fixedSixDecimals(value)), currentValue(defaultValue), kindText("spin"),
      minValue(min), maxValue(max), changeHandler(std::move(handler)) {}

// For a combo defaultValue holds the whole choice list, with the default first and "var" before
// each choice, as in "A var A var B". The current choice is kept apart from it.
EngineOption::EngineOption(const char* choices, const char* choice, Handler handler)
    : defaultValue(choices), currentValue(choice), kindText("combo"),
      changeHandler(std::move(handler)) {}

double EngineOption::asNumber() const {
    if (kindText == "spin") return double(readSpinNumber(currentValue));
    return currentValue == "true" ? 1 : 0;
}

bool EngineOption::equals(const std::string& text) const { return equalNoCase(currentValue, text); }

void EngineOption::assign(const std::string& value) {
    // Buttons carry no value, so an empty one must still get through to the handler.
    if (kindText != "button" && value.empty()) return;
    if (kindText == "check" && value != "true" && value != "false") return;
    if (kindText == "spin") {
        // A value that is not a number at all (such as "nan") would give callers an integer
        // conversion without meaning, so it is refused like an out-of-range one.
        float number = readSpinNumber(value);
        if (std::isnan(number) || number < minValue || number > maxValue) return;
    }
    // The value must match one whole word of the list, ignoring case. With "A var A var B", "b" is
    // accepted and "C" is not. The separator "var" is itself a word of the list, so it is refused
    // separately.
    if (kindText == "combo") {
        std::istringstream words(defaultValue);
        std::string word;
        bool known = false;
        while (words >> word) known = known || equalNoCase(word, value);
        if (!known || value == "var") return;
    }
    if (kindText != "button") currentValue = value;
    // Runs after the store, so the handler reads the new value from the option it is given. For a
    // button this call is the only effect.
    if (changeHandler) changeHandler(*this);
}

void OptionTable::add(const std::string& name, const EngineOption& prototype) {
    // Adding a name again replaces the option but keeps the key's first spelling, and the new
    // index moves it to the end of the listing.
    EngineOption& option = options.insert_or_assign(name, prototype).first->second;
    option.insertionIndex = nextIndex++;
}

bool OptionTable::contains(const std::string& name) const { return options.count(name) != 0; }

const EngineOption& OptionTable::lookup(const std::string& name) const {
    auto found = options.find(name);
    assert(found != options.end() && "option name not registered");
    // Takes over where NDEBUG has removed the assertion, so the end iterator is never
    // dereferenced.
    if (found == options.end()) fatalExit("Option not registered: " + name);
    return found->second;
}

EngineOption& OptionTable::lookup(const std::string& name) {
    return const_cast<EngineOption&>(std::as_const(*this).lookup(name));
}

void OptionTable::writeUciListing(std::ostream& os) const {
    // Sorts pointers into the map, which avoids copying the options and their handlers.
    std::vector<const std::pair<const std::string, EngineOption>*> ordered;
    for (const auto& entry : options) ordered.push_back(&entry);
    std::sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
        return a->second.insertionIndex < b->second.insertionIndex;
    });

    for (const auto* entry : ordered) {
        const EngineOption& o = entry->second;
        os << "\noption name " << entry->first << " type " << o.kindText;
        if (o.kindText == "string" || o.kindText == "check" || o.kindText == "combo")
            os << " default " << o.defaultValue;
        // The stored default has six decimals, so it is converted to print "16" and not
        // "16.000000".
        if (o.kindText == "spin")
            os << " default " << int(readSpinNumber(o.defaultValue)) << " min " << o.minValue
               << " max " << o.maxValue;
    }
}
