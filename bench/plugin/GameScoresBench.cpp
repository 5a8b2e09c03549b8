/*
 * Measures two score paths: adding one record to GameRecords when both boards are already full,
 * and one score fetch by ArcadeClient from a local HTTPS service run as a Python child process.
 * The first benchmark keeps the records file in a temporary folder. The second waits for the
 * service to publish its ports, then configures the client. Each iteration of the second launches
 * a fetch, joins its thread and checks the snapshot phase.
 */
#include "game/ArcadeClient.h"
#include "game/GameRecords.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace
{
using namespace talvery::ui;

// One add on full boards (10 current, 10 classic): lock, reload, sort, write.
void BM_GameRecordsAdd (benchmark::State& state)
{
    // createTempFile only picks a unique path; createDirectory turns it into the folder that holds
    // the scores file.
    const auto folder = juce::File::createTempFile ("talvery-bench-scores");
    folder.createDirectory();
    GameRecords records;
    records.file = folder.getChildFile ("voice-chase-scores.json");
    // The classic board is filled directly with scores 500 down to 491, so it is full before any
    // timed add.
    for (int i = 0; i < 10; ++i)
        records.classic.push_back ({ 500 - i, 3, "2026-12-01T10:00:00.000Z", "Classic" + juce::String (i) });
    for (int i = 0; i < 10; ++i)
        records.add (1000 - i, 5, "Player" + juce::String (i));
    // Timed scores start at 2000 and rise each iteration, so each one is above every score already
    // on the boards.
    int score = 2000;
    for (auto _ : state)
        benchmark::DoNotOptimize (records.add (score++, 7, "Bench"));
    folder.deleteRecursively();
}
BENCHMARK (BM_GameRecordsAdd)->Unit (benchmark::kMillisecond);

// One "list" request over loopback HTTPS, a new connection and thread each
// time. Needs the stand-in service of the tests inside the private network:
//   unshare --net --mount -- tests/game/in_private_network.sh \
//       build-tests/bench/talvery_plugin_bench --benchmark_filter=Arcade
void BM_ArcadeLoopbackRequest (benchmark::State& state)
{
    // The variable names the folder holding the certificates; without it the run is skipped rather
    // than failed.
    const char* network = std::getenv ("TALVERY_TEST_NETWORK");
    if (network == nullptr)
    {
        state.SkipWithError ("run inside tests/game/in_private_network.sh (see the comment above)");
        return;
    }
    const juce::File certs (network);
    const auto folder = certs.getChildFile ("bench-service"); // fresh for every run of this function
    // Clearing the folder removes any ports.json from an earlier run, so the wait below cannot
    // read old ports.
    folder.deleteRecursively();
    folder.createDirectory();
    juce::ChildProcess service;
    service.start (juce::StringArray { "python3", juce::File (TALVERY_TESTS_DIR).getChildFile ("game/arcade_service.py").getFullPathName(),
                                       "serve", folder.getFullPathName(), certs.getChildFile ("server.pem").getFullPathName(),
                                       certs.getChildFile ("server.key").getFullPathName(), certs.getChildFile ("self.pem").getFullPathName(),
                                       certs.getChildFile ("self.key").getFullPathName() },
                   0);
    // Polls up to 2000 times at 5 ms, about 10 s, for the service to write its ports.
    for (int i = 0; i < 2000 && ! folder.getChildFile ("ports.json").exists(); ++i)
        juce::Thread::sleep (5);
    const auto ports = juce::JSON::parse (folder.getChildFile ("ports.json"));

    ArcadeClient client;
    const auto endpoint = "https://127.0.0.1:" + ports["main"].toString() + "/ok/v1/voice-chase";
    if (! client.configure ("{\"schema\": 1, \"game\": \"voice-chase-v2\", \"endpoint\": \"" + endpoint + "\", \"localTest\": false}"))
        state.SkipWithError ("the stand-in service did not start");
    for (auto _ : state)
    {
        if (! client.fetchScores())
        {
            state.SkipWithError ("launch refused");
            break;
        }
        // -1 waits with no timeout, so each iteration covers thread start, request and join;
        // UseRealTime makes wall time the measure because the work runs on another thread.
        client.waitForThreadToExit (-1);
        if (client.snapshot().phase != ArcadeClient::Snapshot::done)
        {
            state.SkipWithError (client.snapshot().message.toRawUTF8());
            break;
        }
    }
    // The stop file tells the service to exit, and the wait gives it up to 5000 ms.
    folder.getChildFile ("stop").create();
    service.waitForProcessToFinish (5000);
}
BENCHMARK (BM_ArcadeLoopbackRequest)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
