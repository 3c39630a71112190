#pragma once

// A copy of the console traffic in a file: lines read from the interface are written with the
// prefix ">> ", lines the engine writes with "<< ", in the order they passed.

#include <fstream>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

class DebugLog {
  public:
    // Starts logging into the named file when none is open (a file that cannot be opened is
    // reported and leaves logging off); an empty name or "<empty>" stops logging. A new name
    // while a log is open changes nothing.
    static void start(const std::string& fileName);

  private:
    // Stands between a standard stream and its buffer without buffering of its own, so every
    // character passes through it and is copied to the log.
    class Tie : public std::streambuf {
      public:
        Tie(DebugLog& owner, std::streambuf* wrappedBuffer, const char* linePrefix)
            : log(owner), wrapped(wrappedBuffer), prefix(linePrefix) {}

        std::streambuf* wrappedBuffer() const { return wrapped; }

      protected:
        int sync() override;
        int overflow(int c) override;
        int underflow() override { return wrapped->sgetc(); }
        int uflow() override;

      private:
        DebugLog& log;
        std::streambuf* wrapped;
        const char* prefix;
    };

    DebugLog() = default;
    ~DebugLog() { open(""); }

    static DebugLog& instance();
    void open(const std::string& fileName);
    int record(int c, const char* prefix);

    std::ofstream file;
    Tie input{*this, std::cin.rdbuf(), ">> "};
    Tie output{*this, std::cout.rdbuf(), "<< "};
    // Input is read on the command thread while search threads write output.
    std::mutex fileLock;
    char lastCharacter = '\n';
};
