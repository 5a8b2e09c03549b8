#pragma once

// A virtual output device for the pages' private outputs (the radio preview,
// the adaptive tone panel, the game's sound): `ScopedVirtualOutput` makes every
// shared output device manager offer one device type, named like the shared
// output type ("Windows Audio"), whose single output device is pulled block by
// block on a test thread when a test asks for it. It records what it played
// (the first output channel), the blocks pulled, the open and start counts and
// the heap allocations made inside its callbacks.
//
// The scope must outlive every device manager that was created under it.

#include "pages/RadioPreview.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace talvery::test
{
struct VirtualOutputOptions
{
    double sampleRate = 48000.0;
    int blockSize = 512;
    juce::String typeName = "Windows Audio";
    juce::String openError;      // returned by the device's open when not empty
    bool activeInputs = false;   // the device claims an input channel, as a misbehaving driver would
    int captureSeconds = 10;     // how much of the first channel is recorded
};

class VirtualOutput
{
public:
    using Options = VirtualOutputOptions;

    explicit VirtualOutput (Options o = {}) : options (std::move (o))
    {
        captured.assign ((std::size_t) (options.sampleRate * options.captureSeconds), 0.0f);
    }

    // Pulls `blocks` blocks on the device thread and waits for them; false
    // when no device is running or the blocks did not arrive within 10 s.
    bool pull (int blocks)
    {
        std::unique_lock lock (mutex);
        if (! running)
            return false;
        const auto target = requested += (std::uint64_t) blocks;
        wake.notify_all();
        return done.wait_for (lock, std::chrono::seconds (10), [&] { return delivered >= target || ! running; })
               && delivered >= target;
    }

    // The first output channel as played since the last start, and how many samples.
    std::vector<float> played() const
    {
        std::lock_guard lock (mutex);
        return { captured.begin(), captured.begin() + (std::ptrdiff_t) capturedSamples };
    }

    bool isRunning() const
    {
        std::lock_guard lock (mutex);
        return running;
    }

    const Options options;
    std::atomic<int> opens { 0 };
    std::atomic<int> starts { 0 };
    std::atomic<int> devicesAlive { 0 };
    std::atomic<std::uint64_t> blocksPulled { 0 };
    std::atomic<std::uint64_t> callbackAllocations { 0 };

    //==========================================================================
    class Device : public juce::AudioIODevice
    {
    public:
        Device (VirtualOutput& o, const juce::String& deviceName)
            : juce::AudioIODevice (deviceName, o.options.typeName), hub (o)
        {
            ++hub.devicesAlive;
        }

        ~Device() override
        {
            close();
            --hub.devicesAlive;
        }

        juce::StringArray getOutputChannelNames() override { return { "Left", "Right" }; }
        juce::StringArray getInputChannelNames() override
        {
            return hub.options.activeInputs ? juce::StringArray { "Input" } : juce::StringArray {};
        }
        juce::Array<double> getAvailableSampleRates() override { return { hub.options.sampleRate }; }
        juce::Array<int> getAvailableBufferSizes() override { return { hub.options.blockSize }; }
        int getDefaultBufferSize() override { return hub.options.blockSize; }

        juce::String open (const juce::BigInteger&, const juce::BigInteger& outputs, double, int) override
        {
            ++hub.opens;
            if (hub.options.openError.isNotEmpty())
                return hub.options.openError;
            activeOutputs = outputs;
            block.setSize (std::max (outputs.countNumberOfSetBits(), 1), hub.options.blockSize);
            isOpenNow = true;
            return {};
        }

        void close() override
        {
            stop();
            isOpenNow = false;
        }

        bool isOpen() override { return isOpenNow; }

        void start (juce::AudioIODeviceCallback* newCallback) override
        {
            if (! isOpenNow || newCallback == nullptr || thread.joinable())
                return;
            callback = newCallback;
            callback->audioDeviceAboutToStart (this);
            ++hub.starts;
            {
                std::lock_guard lock (hub.mutex);
                hub.running = true;
                hub.requested = hub.delivered = 0;
                hub.capturedSamples = 0;
            }
            thread = std::thread ([this] { pullBlocks(); });
        }

        void stop() override
        {
            if (! thread.joinable())
                return;
            {
                std::lock_guard lock (hub.mutex);
                hub.running = false;
            }
            hub.wake.notify_all();
            hub.done.notify_all();
            thread.join();
            callback->audioDeviceStopped();
            callback = nullptr;
        }

        bool isPlaying() override { return thread.joinable(); }
        juce::String getLastError() override { return {}; }
        int getCurrentBufferSizeSamples() override { return hub.options.blockSize; }
        double getCurrentSampleRate() override { return hub.options.sampleRate; }
        int getCurrentBitDepth() override { return 32; }
        juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
        juce::BigInteger getActiveInputChannels() const override
        {
            juce::BigInteger inputs;
            if (hub.options.activeInputs)
                inputs.setBit (0);
            return inputs;
        }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }

    private:
        void pullBlocks()
        {
            for (;;)
            {
                {
                    std::unique_lock lock (hub.mutex);
                    hub.wake.wait (lock, [&] { return ! hub.running || hub.delivered < hub.requested; });
                    if (! hub.running)
                        return;
                }

                const int n = hub.options.blockSize;
                {
                    AllocationScope scope;
                    callback->audioDeviceIOCallbackWithContext (nullptr, 0, block.getArrayOfWritePointers(),
                                                                block.getNumChannels(), n, {});
                    hub.callbackAllocations += scope.allocations();
                }
                ++hub.blocksPulled;

                std::lock_guard lock (hub.mutex);
                const auto room = hub.captured.size() - hub.capturedSamples;
                const auto count = std::min ((std::size_t) n, room);
                std::copy_n (block.getReadPointer (0), count, hub.captured.begin() + (std::ptrdiff_t) hub.capturedSamples);
                hub.capturedSamples += count;
                ++hub.delivered;
                hub.done.notify_all();
            }
        }

        VirtualOutput& hub;
        juce::AudioBuffer<float> block;
        juce::BigInteger activeOutputs;
        juce::AudioIODeviceCallback* callback = nullptr;
        std::thread thread;
        bool isOpenNow = false;
    };

    class Type : public juce::AudioIODeviceType
    {
    public:
        explicit Type (VirtualOutput& o) : juce::AudioIODeviceType (o.options.typeName), hub (o) {}

        void scanForDevices() override {}
        juce::StringArray getDeviceNames (bool wantInputNames) const override
        {
            if (wantInputNames)
                return hub.options.activeInputs ? juce::StringArray { "Virtual input" } : juce::StringArray {};
            return { "Virtual output" };
        }
        int getDefaultDeviceIndex (bool) const override { return 0; }
        int getIndexOfDevice (juce::AudioIODevice* device, bool) const override { return device != nullptr ? 0 : -1; }
        bool hasSeparateInputsAndOutputs() const override { return true; }
        juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String&) override
        {
            return new Device (hub, outputName.isNotEmpty() ? outputName : juce::String ("Virtual output"));
        }

    private:
        VirtualOutput& hub;
    };

private:
    mutable std::mutex mutex;
    std::condition_variable wake, done;
    bool running = false;
    std::uint64_t requested = 0, delivered = 0;
    std::vector<float> captured;
    std::size_t capturedSamples = 0;
};

// Every shared output created while it lives offers the virtual output.
class ScopedVirtualOutput : public VirtualOutput
{
public:
    explicit ScopedVirtualOutput (Options o = {}) : VirtualOutput (std::move (o))
    {
        ui::detail::sharedOutputTypeForTests = [this] { return std::make_unique<Type> (*this); };
    }

    ~ScopedVirtualOutput()
    {
        ui::detail::sharedOutputTypeForTests = nullptr;
        EXPECT_EQ (devicesAlive.load(), 0) << "a device outlived its virtual output";
    }
};
} // namespace talvery::test
