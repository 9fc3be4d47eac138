#include "Output.h"

#include <unistd.h>

#include <cerrno>

#include "Wipe.h"

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

Output::Output(std::vector<std::string> readers, bool progress)
    : readers(std::move(readers)), percents(this->readers.size(), 0), progress(progress) {}

void Output::Progress(std::size_t index, int percent) {
    if (!progress || index >= percents.size()) {
        return;
    }
    const std::lock_guard lock(mutex);
    percents[index] = percent;
    DrawProgress();
}

void Output::Record(std::string& line) {
    const std::lock_guard lock(mutex);
    ClearProgress();
    WriteAll(STDOUT_FILENO, line);
    SecureWipe(line);
    if (progress) {
        DrawProgress();
    }
}

void Output::Notice(const std::string& text) {
    const std::lock_guard lock(mutex);
    ClearProgress();
    WriteAll(STDERR_FILENO, "ktinit-cli: " + text + "\n");
    if (progress) {
        DrawProgress();
    }
}

void Output::Finish() {
    const std::lock_guard lock(mutex);
    ClearProgress();
    progress = false;
}

void Output::DrawProgress() {
    std::string text = "\r\033[K";
    for (std::size_t i = 0; i < readers.size(); ++i) {
        text += (i == 0 ? "" : "  ") + readers[i] + ": " + std::to_string(percents[i]) + "%";
    }
    WriteAll(STDERR_FILENO, text);
    progressShown = true;
}

void Output::ClearProgress() {
    if (progressShown) {
        WriteAll(STDERR_FILENO, "\r\033[K");
        progressShown = false;
    }
}
