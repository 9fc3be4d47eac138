/*
 * Runs a piece of work on a thread whose stack is a mapping owned here, then returns a copy of
 * that mapping for a test to search. StackAfter sets up the mapping and the thread attributes,
 * starts RunJob on them and reads the bytes only after the join. A Job in the caller's frame
 * carries the work in and an exception back out.
 */
#include "FreshStack.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <exception>
#include <stdexcept>
#include <string>

namespace freshstack {

namespace {

// Room for a script's deepest calls, with the thread's own records on top.
constexpr std::size_t kStackSize = 1024 * 1024;
// The work runs this far below the thread's own frames, so that what the
// thread does as it ends cannot overwrite what the work left.
constexpr std::size_t kHeadroom = 64 * 1024;

class Mapping {
  public:
    // A failed mmap throws from the constructor, so the destructor does not run and munmap is not
    // handed MAP_FAILED.
    explicit Mapping(std::size_t size)
        : size_(size),
          data_(::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {
        if (data_ == MAP_FAILED) {
            throw std::runtime_error("no memory for a thread's stack");
        }
    }
    ~Mapping() { ::munmap(data_, size_); }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    void* Data() const { return data_; }
    std::size_t Size() const { return size_; }

  private:
    std::size_t size_;
    void* data_;
};

class ThreadAttributes {
  public:
    ThreadAttributes() { ::pthread_attr_init(&attributes_); }
    ~ThreadAttributes() { ::pthread_attr_destroy(&attributes_); }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;

    pthread_attr_t* Get() { return &attributes_; }

  private:
    pthread_attr_t attributes_{};
};

// Lives in StackAfter's frame and refers to the caller's function; both outlast the thread because
// StackAfter joins it before returning.
struct Job {
    const std::function<void()>& work;
    std::exception_ptr raised;
};

// Not inlined, so the array gets a frame of its own; as the stack grows downwards, the work's
// frames land below it.
[[gnu::noinline]] void RunBelowHeadroom(Job& job) {
    std::array<volatile uint8_t, kHeadroom> headroom{};
    headroom[0] = 1;
    // An exception escaping the thread's start routine would terminate the program, so it is
    // stored for StackAfter to rethrow.
    try {
        job.work();
    } catch (...) {
        job.raised = std::current_exception();
    }
}

void* RunJob(void* argument) {
    RunBelowHeadroom(*static_cast<Job*>(argument));
    return nullptr;
}

}  // namespace

std::vector<uint8_t> StackAfter(const std::function<void()>& work) {
    const Mapping stack(kStackSize);
    ThreadAttributes attributes;
    if (::pthread_attr_setstack(attributes.Get(), stack.Data(), stack.Size()) != 0) {
        throw std::runtime_error("the thread's stack was refused");
    }
    Job job{work, nullptr};
    pthread_t thread{};
    if (const int error = ::pthread_create(&thread, attributes.Get(), RunJob, &job); error != 0) {
        throw std::runtime_error("no thread: error " + std::to_string(error));
    }
    ::pthread_join(thread, nullptr);
    if (job.raised) {
        std::rethrow_exception(job.raised);
    }
    const auto* bytes = static_cast<const uint8_t*>(stack.Data());
    return std::vector<uint8_t>(bytes, bytes + stack.Size());
}

bool Holds(std::span<const uint8_t> bytes, std::span<const uint8_t> secret) {
    // std::search finds an empty pattern at once, so an empty secret has to be ruled out first.
    return !secret.empty() &&
           std::search(bytes.begin(), bytes.end(), secret.begin(), secret.end()) != bytes.end();
}

}  // namespace freshstack
