#pragma once

#include "game/ArcadeClient.h"
#include "support/TempFolder.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace talvery::test
{
inline juce::File gameScript (const char* name) { return juce::File (TALVERY_SPEC_FIXTURES).getSiblingFile ("game").getChildFile (name); }

// The folder tests/game/in_private_network.sh made (the certificates); empty
// outside it.
inline juce::File privateNetworkFolder()
{
    const char* folder = std::getenv ("TALVERY_TEST_NETWORK");
    return folder != nullptr ? juce::File (folder) : juce::File();
}

// Tests that talk to the stand-in service or hold the scores lock run inside
// `unshare --net --mount`: only loopback exists there, the CA folder is a
// throw-away one and /var/tmp is private. Outside, this runs the current test
// again in there, records its outcome and returns true (the caller returns);
// inside it returns false and the test goes on.
inline bool reranInPrivateNetwork()
{
    if (privateNetworkFolder() != juce::File())
        return false;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const juce::StringArray command { "unshare", "--net", "--mount", "--", gameScript ("in_private_network.sh").getFullPathName(),
                                      juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                      juce::String ("--gtest_filter=") + info->test_suite_name() + "." + info->name() };
    juce::ChildProcess child;
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        ADD_FAILURE() << "could not start unshare";
        return true;
    }
    const auto output = child.readAllProcessOutput();
    const auto exitCode = child.getExitCode();
    if (exitCode != 0 || ! output.contains ("[  PASSED  ] 1 test"))
        ADD_FAILURE() << "This test runs as root inside `unshare --net --mount` (network and mount namespaces, "
                         "ip, openssl and curl-config); the run there failed with exit code "
                      << exitCode << ":\n"
                      << output;
    return true;
}

// Waits until a file appears (a python helper starts slowly on a loaded
// machine); false after the time limit.
inline bool waitForFile (const juce::File& file, int milliseconds = generousWaitMs)
{
    return waitFor ([&file] { return file.exists(); }, milliseconds);
}

// Another process (python) holding the save lock of that name: a lock of
// this process never conflicts with our own. `shared`: the lock file in the
// folder every account shares, as an earlier build of the plug-in takes it.
class LockHolder
{
public:
    // holdMs 0: until release() is called.
    LockHolder (const juce::String& lockName, int holdMs, bool shared = false)
    {
        juce::StringArray command { TALVERY_PYTHON, gameScript ("arcade_service.py").getFullPathName(), "lock",
                                    lockName, signals.get().getFullPathName(), juce::String (holdMs) };
        if (shared)
            command.add ("shared");
        started = child.start (command, 0)
               && waitForFile (signals.child ("locked"));
    }
    ~LockHolder()
    {
        release();
        if (! child.waitForProcessToFinish (10000))
            child.kill();
    }

    bool holding() const noexcept { return started; }
    void release() { signals.child ("release").create(); }

private:
    TempFolder signals;
    juce::ChildProcess child;
    bool started = false;
};
// Waits until the request has ended and its thread is gone, so the next
// launch is accepted.
inline ui::ArcadeClient::Snapshot settled (ui::ArcadeClient& client, int milliseconds = 15000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (milliseconds);
    while (client.snapshot().phase == ui::ArcadeClient::Snapshot::busy && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (2);
    client.waitForThreadToExit (3000);
    return client.snapshot();
}

// The stand-in service of tests/game/arcade_service.py, inside the private
// network only.
class ArcadeService
{
public:
    ArcadeService()
    {
        const auto certs = privateNetworkFolder();
        const juce::StringArray command { TALVERY_PYTHON,
                                          gameScript ("arcade_service.py").getFullPathName(),
                                          "serve",
                                          folder.get().getFullPathName(),
                                          certs.getChildFile ("server.pem").getFullPathName(),
                                          certs.getChildFile ("server.key").getFullPathName(),
                                          certs.getChildFile ("self.pem").getFullPathName(),
                                          certs.getChildFile ("self.key").getFullPathName() };
        if (child.start (command, 0) && waitForFile (folder.child ("ports.json")))
            ports = juce::JSON::parse (folder.child ("ports.json"));
    }

    ~ArcadeService()
    {
        folder.child ("stop").create();
        if (! child.waitForProcessToFinish (5000))
            child.kill();
    }

    bool running() const { return ports.isObject(); }

    juce::String endpoint (const juce::String& scenario, const char* port = "main") const
    {
        return "https://127.0.0.1:" + ports[port].toString() + "/" + scenario + "/v1/voice-chase";
    }

    juce::Array<juce::var> requests() const
    {
        juce::Array<juce::var> entries;
        juce::StringArray lines;
        folder.child ("requests.jsonl").readLines (lines);
        for (const auto& line : lines)
            if (line.isNotEmpty())
                entries.add (juce::JSON::parse (line));
        return entries;
    }

    void clearLog() const { folder.child ("requests.jsonl").deleteFile(); }

private:
    TempFolder folder;
    juce::ChildProcess child;
    juce::var ports;
};

} // namespace talvery::test
