#pragma once
// The program's output while runs go on in several threads: each record line
// written whole to standard output, and on a terminal one progress line on
// standard error showing every reader's figure.

#include <mutex>
#include <string>
#include <vector>

class Output {
  public:
    // `readers`: the names the progress line shows, in target order.
    // `progress`: whether to show it at all (standard error is a terminal).
    Output(std::vector<std::string> readers, bool progress);

    // The percentage done on target `index`.
    void Progress(std::size_t index, int percent);
    // Writes `line` whole, then wipes it: it may hold a drawn code.
    void Record(std::string& line);
    // One line on standard error, "ktinit-cli: " first.
    void Notice(const std::string& text);
    // Clears the progress line for good.
    void Finish();

  private:
    void DrawProgress();
    void ClearProgress();

    std::mutex mutex;
    std::vector<std::string> readers;
    std::vector<int> percents;
    bool progress;
    bool progressShown = false;
};

// Writes all of `text` to `fd`; false on an error (a closed pipe among them:
// SIGPIPE is ignored, so that a reader gone never ends a run).
bool WriteAll(int fd, const std::string& text);
