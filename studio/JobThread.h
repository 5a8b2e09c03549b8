#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <exception>
#include <functional>

namespace talvery::ui
{
// A page's job thread: runs `job` once, then sets `done` with release order, so
// the page's timer may read what the job wrote once it sees `done`. An
// exception that leaves `job` goes to `failed` with its text, or with nullptr
// when it is not a std::exception. The destructor asks the job to stop and
// waits for it: a job polls `threadShouldExit` at least once per block of work.
// `checkpoint`, when set (tests only, while no job runs), runs before the job
// and at each poll of `cancelCallback`, so a test can hold a job at a state it
// means to see.
class JobThread : public juce::Thread
{
public:
    explicit JobThread (const juce::String& name) : juce::Thread (name) {}

    ~JobThread() override
    {
        signalThreadShouldExit();
        waitForThreadToExit (-1);
        job = nullptr;
    }

    void run() override
    {
        try
        {
            if (checkpoint)
                checkpoint();
            if (job)
                job();
        }
        catch (const std::exception& e)
        {
            if (failed)
                failed (e.what());
        }
        catch (...)
        {
            if (failed)
                failed (nullptr);
        }
        done.store (true, std::memory_order_release);
    }

    // What a job hands the recording functions: true once the page asked the thread to exit.
    std::function<bool()> cancelCallback()
    {
        return [this] {
            if (checkpoint)
                checkpoint();
            return threadShouldExit();
        };
    }

    std::function<void()> job;
    std::function<void()> checkpoint;
    std::function<void (const char* what)> failed;
    std::atomic<bool> done { false };

private:
    JUCE_DECLARE_NON_COPYABLE (JobThread)
};
} // namespace talvery::ui
