#pragma once

// The engine's settings: an ordered table from option name (compared without regard to case)
// to its kind, default, bounds, current value and change handler. The front end registers the
// options and changes them on "setoption", and it alone reads them by name: it hands the other
// subsystems typed settings. Only registered names are looked up.

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>

struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

class EngineOption {
  public:
    using Handler = std::function<void(const EngineOption&)>;

    EngineOption(Handler handler = nullptr);                                          // button
    EngineOption(const char* text, Handler handler = nullptr);                        // string
    EngineOption(bool value, Handler handler = nullptr);                              // check
    EngineOption(double value, int min, int max, Handler handler = nullptr);          // spin
    EngineOption(const char* choices, const char* choice, Handler handler = nullptr); // combo

    // A spin's value as a number (single precision, widened); 1 or 0 for "true"/"false".
    double asNumber() const;
    std::string asText() const { return currentValue; }
    // For a combo: the current choice equals the text without regard to case.
    bool equals(const std::string& text) const;
    // Validates and stores an assignment from "setoption"; invalid values are ignored silently.
    void assign(const std::string& value);
    // Installs the function called after each accepted assignment (none: no reaction).
    void setHandler(Handler handler) { changeHandler = std::move(handler); }

    const std::string& kind() const { return kindText; }
    const std::string& defaultText() const { return defaultValue; }
    int minimum() const { return minValue; }
    int maximum() const { return maxValue; }
    uint64_t index() const { return insertionIndex; }

  private:
    friend class OptionTable;

    std::string defaultValue, currentValue, kindText;
    int minValue = 0, maxValue = 0;
    uint64_t insertionIndex = 0;
    Handler changeHandler;
};

class OptionTable {
  public:
    void add(const std::string& name, const EngineOption& prototype);
    bool contains(const std::string& name) const;
    // The option registered under the name. Looking up a name that is not registered is a
    // programming error: it asserts, and without assertions it ends the program.
    EngineOption& lookup(const std::string& name);
    const EngineOption& lookup(const std::string& name) const;
    EngineOption& operator[](const std::string& name) { return lookup(name); }
    // The option lines of the "uci" reply, in registration order, each preceded by "\n".
    void writeUciListing(std::ostream& os) const;
    size_t size() const { return options.size(); }
    void clear() {
        options.clear();
        nextIndex = 0;
    }

  private:
    std::map<std::string, EngineOption, CaseInsensitiveLess> options;
    uint64_t nextIndex = 0;
};

extern OptionTable Options;
