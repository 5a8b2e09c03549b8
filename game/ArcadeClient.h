#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <vector>

namespace talvery::ui
{
// The built-in service configuration: 92 bytes of JSON (six CR LF lines) and
// a terminating zero. Its endpoint is empty, so the service is unpublished.
extern const char arcadeConfigBytes[93];

// Client of the optional Voice Chase score service: one HTTPS POST of a small
// JSON document per thread start. The game page launches requests on the
// message thread and polls `snapshot`, whose `changes` moves whenever there is
// something new to show. The run ticket is the run's secret: it lives in
// memory only and is never logged, written or shown.
class ArcadeClient : public juce::Thread
{
public:
    struct Row
    {
        juce::String nick;
        int score = 0;
        int level = 0;
    };

    struct Snapshot
    {
        enum Phase : int
        {
            idle = 0,
            busy = 1,
            runReady = 2,
            done = 3,
            failed = 4
        };

        Phase phase = idle;
        juce::String action;
        juce::String message;
        juce::String ticket;   // 48 lower-case hex digits of the latest good "start"
        juce::uint32 seed = 0; // 1..4,294,967,295
        std::vector<Row> rows; // the world top ten of the latest good "list"
        int changes = 0;
    };

    ArcadeClient();
    ~ArcadeClient() override;

    // Validates and applies a configuration document; refused while a request runs.
    bool configure (const juce::String& document);

    bool startRun();
    bool fetchScores();
    bool abandon (const juce::String& ticket);
    bool submit (const juce::String& ticket, const juce::String& nick, int score, int level, const juce::String& turns);

    Snapshot snapshot() const;
    // The snapshot's `changes` alone, without copying the rest.
    int changes() const;

    // Whether a service endpoint is configured (the built-in document has none).
    bool hasEndpoint() const noexcept { return endpoint.isNotEmpty(); }

    // Asks the running request to stop and aborts a blocked connect or read; does not wait.
    void cancel();

    void run() override;

private:
    void finish (Snapshot::Phase phase, const juce::String& message);
    bool launch (juce::DynamicObject::Ptr request);
    void cancelLiveStream();

    juce::String endpoint;
    juce::String requestBody;
    mutable std::mutex stateMutex; // guards state
    std::mutex streamMutex;        // guards liveStream; never held with stateMutex
    Snapshot state;
    juce::WebInputStream* liveStream = nullptr; // not owned

    JUCE_DECLARE_NON_COPYABLE (ArcadeClient)
};
} // namespace talvery::ui
