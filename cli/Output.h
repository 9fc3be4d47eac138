#pragma once
// The program's output while runs go on in several threads: each record line
// written whole to standard output, and on a terminal one progress line on
// standard error showing the readers' figures.
//
// Standard error has a writer thread of its own: a notice or a progress
// figure is handed over and the caller goes on, so that neither a run nor the
// signal handling ever waits for a terminal stopped with Ctrl+S. Standard
// output is written by the caller (the record writer) under no lock that
// standard error takes: a stalled standard output never holds up a notice.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "RecordOutput.h"
#include "WriteAll.h"

class Output : public RecordOutput {
  public:
    // `readers`: the names the progress line shows, in target order.
    // `progress`: whether to show it at all (standard error is a terminal).
    Output(std::vector<std::string> readers, bool progress);
    // Finish().
    ~Output() override;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // The percentage done on target `index`.
    void Progress(std::size_t index, int percent);
    // Writes `line` whole to standard output, then wipes it: it may hold a
    // drawn code. 0, or the errno of a failed write (EIO for one that wrote
    // nothing more). From one thread at a time.
    int Record(std::string& line) override;
    // One line on standard error, "ktinit-cli: " first; returns at once.
    void Notice(const std::string& text) override;
    // Writes the notices given so far, clears the progress line for good and
    // stops the writer of standard error.
    void Finish();

  private:
    void WriteErrors();

    std::mutex mutex;
    std::condition_variable changed;
    const std::vector<std::string> readers;
    std::vector<int> percents;
    const bool progress;
    std::deque<std::string> notices;
    // The progress line changed since it was last drawn.
    bool dirty = false;
    // A record line being written: the progress line stays off the screen.
    bool recordWriting = false;
    // The progress line stands on the terminal (as written, not as asked).
    bool onScreen = false;
    // The writer of standard error is writing.
    bool writingErrors = false;
    bool finishing = false;
    std::thread errorWriter;
};

// The progress line for the figures `percents` of `readers`, each name shown
// escaped: "name: 40%  name: 75%", made to take fewer columns than `width`
// (the last one is left free, so that the cursor never wraps): when the whole
// line is too wide, the readers done are left out, then the names shortened in
// their middle, then the line cut. `width` 0: no bound.
std::string ProgressLine(const std::vector<std::string>& readers, const std::vector<int>& percents,
                         std::size_t width);
