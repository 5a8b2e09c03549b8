/*
 * Tests the game's online client: its built-in configuration document, which configure() documents
 * it refuses, each reply of a local HTTPS test service and the phase and message it leaves,
 * cancelling a request stalled in its TLS handshake, argument checks that stop a request before
 * any connection, and that the run ticket reaches no log, output or file under HOME. Each service
 * test returns early when talvery::test::reranInPrivateNetwork() returns true. Otherwise it starts
 * a Service, configures one client with configDocument() pointing at a scenario endpoint, and
 * launches an action. It then reads the final snapshot through settled(). The service records each
 * request, so a test checks both what the client shows and what went out.
 */
#include "game/ArcadeClient.h"

#include "PrivateNetwork.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>

using talvery::ui::ArcadeClient;
using Phase = ArcadeClient::Snapshot::Phase;

namespace
{
// repeatedString is static, so this is 16 hex digits repeated 3 times: 48 lowercase hex
// characters. The ok scenario hands out this ticket, and the tests expect it back.
const juce::String serviceTicket = juce::String ("0123456789abcdef").repeatedString ("0123456789abcdef", 3);
// A second 48-character ticket of lowercase a's, used for the submit at the argument limits.
const juce::String otherTicket = juce::String::repeatedString ("a", 48);

// Builds the four-key document: schema, game, endpoint (JSON-escaped) and localTest. schema and
// localTest are pasted as raw JSON so a case can pass text or another number. extra is pasted raw
// before the closing brace so a case can add a fifth key.
juce::String configDocument (const juce::String& endpoint, const juce::String& localTest = "false", const juce::String& extra = {},
                             const juce::String& schema = "1")
{
    return "{\"schema\": " + schema + ", \"game\": \"voice-chase-v2\", \"endpoint\": " + juce::JSON::toString (endpoint)
         + ", \"localTest\": " + localTest + extra + "}";
}

using talvery::test::settled;
using Service = talvery::test::ArcadeService;

// Maps an action name to the client call and returns whether that call started a request. "cancel"
// means abandon() with serviceTicket, and any other name falls through to a submit with fixed
// valid arguments.
bool launch (ArcadeClient& client, const juce::String& action)
{
    if (action == "start")
        return client.startRun();
    if (action == "list")
        return client.fetchScores();
    if (action == "cancel")
        return client.abandon (serviceTicket);
    return client.submit (serviceTicket, "Ann", 1200, 3, "0123");
}

// Collects every logged line. The mutex guards the array because lines may come from the client's
// worker thread as well as from the test thread.
struct CapturingLogger : juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        const std::lock_guard<std::mutex> hold (mutex);
        lines.add (message);
    }
    std::mutex mutex;
    juce::StringArray lines;
};
} // namespace

// The built-in document has an empty endpoint. With it the client stays idle and reports the
// service as unpublished, and every action returns false without starting the thread or raising
// the change counter.
TEST (ArcadeClient, BuiltInDocumentLeavesTheServiceUnpublished)
{
    // 92 bytes with CRLF line ends; the exact text pins the built-in document byte for byte.
    EXPECT_EQ (std::strlen (talvery::ui::arcadeConfigBytes), 92u);
    EXPECT_STREQ (talvery::ui::arcadeConfigBytes,
                  "{\r\n  \"schema\": 1,\r\n  \"game\": \"voice-chase-v2\",\r\n  \"endpoint\": \"\",\r\n  \"localTest\": false\r\n}\r\n");

    ArcadeClient client;
    EXPECT_EQ (client.getThreadName(), "Talvery Voice Chase service");
    const auto before = client.snapshot();
    EXPECT_EQ (before.phase, Phase::idle);
    EXPECT_EQ (before.message, "Online service has not been published yet.");
    for (const char* action : { "start", "list", "cancel", "submit" })
        EXPECT_FALSE (launch (client, action)) << action;
    EXPECT_FALSE (client.isThreadRunning());
    EXPECT_EQ (client.snapshot().changes, before.changes);
    EXPECT_EQ (client.snapshot().message, before.message);
}

// The private network with the CA layout of either libcurl flavour: the
// GnuTLS one names its CA folder, the OpenSSL one also a CA bundle inside that
// folder (whose mount then lands on the copy in the script's own folder).
// Both trust the throw-away CA and, once the command is done, leave nothing
// mounted and nothing behind.
TEST (ArcadeService, ThePrivateNetworkLeavesNothingBehindWithEitherCurlFlavour)
{
    // Each flavour is the configure line that a fake curl-config echoes.
    const struct
    {
        const char* what;
        const char* configure; // as curl-config --configure prints it
    } flavours[] {
        { "GnuTLS", "'--with-ca-path=/etc/ssl/certs'" },
        { "OpenSSL", "'--with-ca-path=/etc/ssl/certs' '--with-ca-bundle=/etc/ssl/certs/ca-certificates.crt'" },
    };
    for (const auto& flavour : flavours)
    {
        SCOPED_TRACE (flavour.what);
        const talvery::test::TempFolder tools;
        // The fake curl-config sits in a temporary folder that is put first on PATH, so the script
        // finds it ahead of any installed one.
        const auto curlConfig = tools.child ("curl-config");
        talvery::test::writeBytes (curlConfig, std::string ("#!/bin/sh\necho \" ") + flavour.configure + "\"\n");
        ASSERT_TRUE (curlConfig.setExecutePermission (true));
        // unshare gives the script new network and mount namespaces. The inner shell prints
        // TALVERY_TEST_NETWORK, which is expected to be the script's work folder. It then prints
        // the subject of the CA bundle, which must name the test CA.
        const juce::StringArray command {
            "env", "PATH=" + tools.get().getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", {}),
            "unshare", "--net", "--mount", "--", talvery::test::gameScript ("in_private_network.sh").getFullPathName(),
            "sh", "-c", "echo \"$TALVERY_TEST_NETWORK\" && openssl x509 -noout -subject -in /etc/ssl/certs/ca-certificates.crt"
        };
        juce::ChildProcess child;
        ASSERT_TRUE (child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
        const auto output = child.readAllProcessOutput();
        EXPECT_EQ (child.getExitCode(), 0u) << output;
        EXPECT_TRUE (output.contains ("Talvery Test CA")) << output;
        // The first output line is the work folder. Once the command has exited, the folder must
        // be gone.
        const juce::File work (output.upToFirstOccurrenceOf ("\n", false, false).trim());
        EXPECT_TRUE (work.getFileName().startsWith ("talvery-net-")) << output;
        EXPECT_FALSE (work.exists()) << output;
    }
}

// Refused documents change nothing, even when they point at a live service:
// it sees no connection.
TEST (ArcadeService, ConfigurationRefusals)
{
    if (talvery::test::reranInPrivateNetwork())
        return;
    Service service;
    ASSERT_TRUE (service.running());
    const auto good = service.endpoint ("ok");
    const auto base = good.upToLastOccurrenceOf ("/ok/", false, false);
    // Builds an endpoint of exactly length characters: base, a slash, a's, then "/v1/voice-chase".
    // The 16 is that path's 15 characters plus the slash. So sized(1025) = base.length() + 1 +
    // (1025 - base.length() - 16) + 15 = 1025.
    const auto sized = [&] (int length) { return base + "/" + juce::String::repeatedString ("a", length - base.length() - 16) + "/v1/voice-chase"; };
    ASSERT_EQ (sized (1025).length(), 1025);

    // Each document breaks one rule: plain http, localTest true with an endpoint, a query, a
    // fragment, user info, a path not ending in /v1/voice-chase, more than 1024 characters, a
    // fifth key, schema 2, localTest as a string, endpoint not a string, or another game name.
    const struct
    {
        const char* name;
        juce::String document;
    } refused[] = {
        { "http", configDocument (good.replace ("https://", "http://")) },
        { "localTest true", configDocument (good, "true") },
        { "query", configDocument (good + "?x=/v1/voice-chase") },
        { "fragment", configDocument (good.replace ("/ok/", "/ok#/")) },
        { "user part", configDocument (good.replace ("https://", "https://user@")) },
        { "wrong path end", configDocument (good + "/") },
        { "1025 characters", configDocument (sized (1025)) },
        { "fifth key", configDocument (good, "false", ", \"extra\": 1") },
        { "schema 2", configDocument (good, "false", {}, "2") },
        { "localTest as text", configDocument (good, "\"false\"") },
        { "endpoint not text", "{\"schema\": 1, \"game\": \"voice-chase-v2\", \"endpoint\": 5, \"localTest\": false}" },
        { "other game", "{\"schema\": 1, \"game\": \"voice-chase-v1\", \"endpoint\": \"\", \"localTest\": false}" },
    };
    ArcadeClient client;
    const auto before = client.snapshot();
    for (const auto& c : refused)
    {
        // A refused document leaves no trace: configure and startRun both fail, and the change
        // counter stays where it was.
        EXPECT_FALSE (client.configure (c.document)) << c.name;
        EXPECT_FALSE (client.startRun()) << c.name;
        EXPECT_EQ (client.snapshot().changes, before.changes) << c.name;
    }
    // The pause gives any stray connection time to reach the service before its log is read.
    juce::Thread::sleep (100);
    EXPECT_TRUE (service.requests().isEmpty());

    // 1024 characters is accepted, so 1024 is the longest endpoint allowed.
    ASSERT_TRUE (client.configure (configDocument (sized (1024))));
    EXPECT_EQ (client.snapshot().message, "Online ready / connect only when requested");
    EXPECT_EQ (client.snapshot().phase, Phase::idle);
    // Emptying the endpoint unpublishes the service again.
    ASSERT_TRUE (client.configure (configDocument ("", "true")));
    // localTest true is accepted here with an empty endpoint, although it was refused above
    // together with the service's endpoint.
    EXPECT_EQ (client.snapshot().message, "Online service has not been published yet.");
    EXPECT_FALSE (client.fetchScores());
}

// Each reply of the stand-in service, in one client, so a failure is also
// seen to keep the last good ticket, seed and rows.
TEST (ArcadeService, RepliesAndTheirMessages)
{
    if (talvery::test::reranInPrivateNetwork())
        return;
    Service service;
    ASSERT_TRUE (service.running());

    // repeatedString is static, so this is 160 digits: the message the error-500 scenario must
    // leave.
    const juce::String firstDigits = juce::String ("0123456789").repeatedString ("0123456789", 16);
    // Each case runs one action against one scenario and gives the phase and message the client
    // must end in. port picks the service listener. With selfSigned the client must end failed as
    // unavailable. chunked-exact succeeding while chunked-over fails shows that the size limit is
    // inclusive.
    const struct
    {
        const char* action;
        const char* scenario;
        Phase phase;
        juce::String message;
        const char* port = "main";
    } cases[] = {
        { "start", "ok", Phase::runReady, "Online run ready / press Play" },
        { "list", "ok", Phase::done, "WORLD TOP 10" },
        { "cancel", "ok", Phase::done, "Previous online run closed. Local scores unchanged." },
        { "submit", "ok", Phase::done, "Score shared. Thank you for playing." },
        { "start", "seed-0", Phase::failed, "Invalid run ticket." },
        { "start", "seed-big", Phase::failed, "Invalid run ticket." },
        { "start", "seed-decimal", Phase::failed, "Invalid run ticket." },
        { "start", "ticket-47", Phase::failed, "Invalid run ticket." },
        { "start", "ticket-capitals", Phase::failed, "Invalid run ticket." },
        { "list", "rows-11", Phase::failed, "Invalid leaderboard." },
        { "list", "row-not-object", Phase::failed, "Invalid leaderboard row." },
        { "list", "row-score-0", Phase::failed, "Invalid leaderboard values." },
        { "list", "row-level-10000", Phase::failed, "Invalid leaderboard values." },
        { "submit", "saved-false", Phase::failed, "Unexpected service reply." },
        { "cancel", "saved-false", Phase::failed, "Unexpected service reply." },
        { "list", "error-500", Phase::failed, firstDigits },
        { "list", "no-environment", Phase::failed, "Wrong game service or invalid response." },
        { "list", "length-over", Phase::failed, "Service response exceeds limit." },
        { "list", "chunked-over", Phase::failed, "Service response exceeds limit." },
        { "start", "chunked-exact", Phase::runReady, "Online run ready / press Play" },
        { "list", "redirect", Phase::failed, "Moved" },
        { "start", "schema-wrapped", Phase::failed, "Wrong game service or invalid response." },
        { "list", "trailing-text", Phase::failed, "Wrong game service or invalid response." },
        { "list", "single-quoted", Phase::failed, "Wrong game service or invalid response." },
        { "list", "nan", Phase::failed, "Wrong game service or invalid response." },
        { "list", "ok", Phase::failed, "Service unavailable. Your local score is unchanged.", "selfSigned" },
    };
    // The exact JSON each action must send, key order included. In the cancel and submit bodies,
    // the recorded request is expected to show <ticket> in the ticket's place.
    const juce::String bodies[][2] = {
        { "start", "{\"action\": \"start\", \"schema\": 1, \"game\": \"voice-chase-v2\"}" },
        { "list", "{\"action\": \"list\", \"schema\": 1, \"game\": \"voice-chase-v2\"}" },
        { "cancel", "{\"action\": \"cancel\", \"ticket\": \"<ticket>\", \"schema\": 1, \"game\": \"voice-chase-v2\"}" },
        { "submit", "{\"action\": \"submit\", \"ticket\": \"<ticket>\", \"nick\": \"Ann\", \"score\": 1200, \"level\": 3, "
                    "\"turns\": \"0123\", \"schema\": 1, \"game\": \"voice-chase-v2\"}" },
    };

    // One client serves every case, so values from earlier successes must survive every later
    // failure.
    ArcadeClient client;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.action) + " " + c.scenario + " " + c.port);
        // Reconfiguring is accepted each time because the previous request has settled.
        ASSERT_TRUE (client.configure (configDocument (service.endpoint (c.scenario, c.port))));
        service.clearLog();
        const auto before = client.snapshot().changes;
        ASSERT_TRUE (launch (client, c.action));
        const auto after = settled (client);
        EXPECT_EQ (after.action, c.action);
        EXPECT_EQ (after.phase, c.phase);
        EXPECT_EQ (after.message, c.message);
        // Two changes at least: one when the request starts and one when it ends.
        EXPECT_GE (after.changes, before + 2); // launched, then ended

        // The last good values stand whatever came after them.
        EXPECT_EQ (after.ticket, serviceTicket);
        // The seed from the first ok start is the largest 32-bit value. It must outlive the later
        // seed-0, seed-big and seed-decimal replies.
        EXPECT_EQ (after.seed, 4294967295u);
        // Before the first ok list the rows are empty and this check is skipped. From then on,
        // every case must still show that list's two rows.
        if (juce::String (c.action) == "list" || after.rows.size() > 0)
        {
            ASSERT_EQ (after.rows.size(), 2u);
            EXPECT_EQ (after.rows[0].nick, juce::String::fromUTF8 ("Zo\xc3\xab"));
            EXPECT_EQ (after.rows[0].score, 900);
            EXPECT_EQ (after.rows[0].level, 4);
            EXPECT_EQ (after.rows[1].nick, juce::String::fromUTF8 ("\xf0\x9d\x90\x80lex"));
        }

        // One request, redirects not followed; the self-signed server never
        // gets as far as a request.
        const auto requests = service.requests();
        // The selfSigned case fails in the handshake, so the service logs no request for it.
        ASSERT_EQ (requests.size(), juce::String (c.port) == "main" ? 1 : 0);
        if (requests.isEmpty())
            continue;
        const auto& request = requests.getReference (0);
        EXPECT_EQ (request["method"].toString(), "POST");
        EXPECT_EQ (request["path"].toString(), juce::String ("/") + c.scenario + "/v1/voice-chase");
        EXPECT_EQ (request["contentType"].toString(), "application/json");
        EXPECT_EQ (request["accept"].toString(), "application/json");
        // The recorded body must equal the expected text for the case's action exactly.
        for (const auto& body : bodies)
            if (body[0] == c.action)
                EXPECT_EQ (request["body"].toString(), body[1]);
    }

    // An empty list is a good one: the rows go.
    ASSERT_TRUE (client.configure (configDocument (service.endpoint ("rows-empty"))));
    ASSERT_TRUE (client.fetchScores());
    const auto empty = settled (client);
    EXPECT_EQ (empty.phase, Phase::done);
    EXPECT_TRUE (empty.rows.empty());
}

// A request stuck in its TLS handshake: cancel and the destructor both get
// out well within the connection timeout's reach, and the next launch works.
TEST (ArcadeService, CancelDuringAStalledHandshake)
{
    if (talvery::test::reranInPrivateNetwork())
        return;
    Service service;
    ASSERT_TRUE (service.running());

    ArcadeClient client;
    ASSERT_TRUE (client.configure (configDocument (service.endpoint ("ok", "stall"))));
    ASSERT_TRUE (client.startRun());
    // The pause lets the request reach the stalled handshake, so cancel meets a request still in
    // flight with phase busy.
    juce::Thread::sleep (300);
    EXPECT_EQ (client.snapshot().phase, Phase::busy);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    client.cancel();
    // Cancel must stop the worker within 3 seconds, both by the thread's own report and by
    // wall-clock time.
    EXPECT_TRUE (client.waitForThreadToExit (3000));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 3000.0);
    const auto cancelled = client.snapshot();
    EXPECT_EQ (cancelled.phase, Phase::failed);
    // Either message is accepted, depending on whether the stop is seen as a cancel or as a failed
    // connection.
    EXPECT_TRUE (cancelled.message == "Service unavailable. Your local score is unchanged."
                 || cancelled.message == "Request cancelled or disconnected.")
        << cancelled.message;

    // After a cancel the same client configures and completes a new request.
    ASSERT_TRUE (client.configure (configDocument (service.endpoint ("ok"))));
    ASSERT_TRUE (client.fetchScores());
    EXPECT_EQ (settled (client).phase, Phase::done);

    // The destructor path: a client destroyed mid-handshake must return within 3 seconds. Only the
    // time can be checked, since nothing is left to inspect.
    auto doomed = std::make_unique<ArcadeClient>();
    ASSERT_TRUE (doomed->configure (configDocument (service.endpoint ("ok", "stall"))));
    ASSERT_TRUE (doomed->startRun());
    juce::Thread::sleep (300);
    const auto destroyStart = juce::Time::getMillisecondCounterHiRes();
    doomed.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - destroyStart, 3000.0);
}

// Arguments the service would refuse never leave the plug-in.
TEST (ArcadeService, RefusedRequestsOpenNoConnection)
{
    if (talvery::test::reranInPrivateNetwork())
        return;
    Service service;
    ASSERT_TRUE (service.running());
    ArcadeClient client;
    ASSERT_TRUE (client.configure (configDocument (service.endpoint ("ok"))));
    const auto before = client.snapshot().changes;

    // Builds a turns string of n sevens.
    const auto turns = [] (int n) { return juce::String::repeatedString ("7", n); };
    // Each case breaks one submit rule: more than 8192 turns, a digit 8 in the turns, empty turns,
    // an empty nick, score 0, level 0, capitals in the ticket, or a 47-character ticket.
    const struct
    {
        const char* name;
        juce::String ticket, nick;
        int score, level;
        juce::String turns;
    } refused[] = {
        { "8193 turns", serviceTicket, "Ann", 10, 1, turns (8193) },
        { "an 8 in the turns", serviceTicket, "Ann", 10, 1, "0128" },
        { "no turns", serviceTicket, "Ann", 10, 1, "" },
        { "empty nick", serviceTicket, "", 10, 1, "01" },
        { "score 0", serviceTicket, "Ann", 0, 1, "01" },
        { "level 0", serviceTicket, "Ann", 10, 0, "01" },
        { "capital ticket", serviceTicket.toUpperCase(), "Ann", 10, 1, "01" },
        { "47-digit ticket", serviceTicket.dropLastCharacters (1), "Ann", 10, 1, "01" },
    };
    for (const auto& c : refused)
        EXPECT_FALSE (client.submit (c.ticket, c.nick, c.score, c.level, c.turns)) << c.name;
    // abandon refuses a 48-character ticket ending in the non-hex 'g', and an empty one.
    EXPECT_FALSE (client.abandon (serviceTicket.substring (1) + "g"));
    EXPECT_FALSE (client.abandon (""));
    EXPECT_FALSE (client.isThreadRunning());
    // No refused call starts the worker or changes the snapshot.
    EXPECT_EQ (client.snapshot().changes, before);
    juce::Thread::sleep (100);
    EXPECT_TRUE (service.requests().isEmpty());

    // The limits themselves go out.
    ASSERT_TRUE (client.submit (otherTicket, "abcdefghijklmnop", 1, 1, turns (8192)));
    EXPECT_EQ (settled (client).phase, Phase::done);
    EXPECT_EQ (service.requests().size(), 1);

    // One request at a time.
    ASSERT_TRUE (client.configure (configDocument (service.endpoint ("ok", "stall"))));
    // While the stalled start is in flight, a second launch and a reconfigure are both refused.
    // Cancel then lets settled() return.
    ASSERT_TRUE (client.startRun());
    EXPECT_FALSE (client.fetchScores());
    EXPECT_FALSE (client.configure (configDocument (service.endpoint ("ok"))));
    client.cancel();
    settled (client);
}

// The ticket is the run's secret: in no log line, on no output and in no
// file under HOME.
TEST (ArcadeService, TicketStaysSecret)
{
    if (talvery::test::reranInPrivateNetwork())
        return;
    Service service;
    ASSERT_TRUE (service.running());
    CapturingLogger logger;
    // The logger and both captures are set before the client exists. The inner block destroys the
    // client before the captures are read.
    juce::Logger::setCurrentLogger (&logger);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    {
        ArcadeClient client;
        ASSERT_TRUE (client.configure (configDocument (service.endpoint ("ok"))));
        // The run covers a start, a submit, an abandon, a cancelled start and an abandon that
        // fails with error-500, so the ticket passes through success, cancel and error paths.
        ASSERT_TRUE (client.startRun());
        const auto ticket = settled (client).ticket;
        ASSERT_TRUE (client.submit (ticket, "Ann", 10, 1, "0123"));
        settled (client);
        ASSERT_TRUE (client.abandon (ticket));
        settled (client);
        ASSERT_TRUE (client.startRun());
        client.cancel();
        settled (client);
        ASSERT_TRUE (client.configure (configDocument (service.endpoint ("error-500"))));
        ASSERT_TRUE (client.abandon (ticket));
        settled (client);
    }
    const auto out = ::testing::internal::GetCapturedStdout();
    const auto err = ::testing::internal::GetCapturedStderr();
    juce::Logger::setCurrentLogger (nullptr);

    // At least four of the five launches reach the service.
    EXPECT_GE (service.requests().size(), 4); // the cancelled start may never have gone out
    const auto secret = serviceTicket.toStdString();
    EXPECT_EQ (out.find (secret), std::string::npos);
    EXPECT_EQ (err.find (secret), std::string::npos);
    for (const auto& line : logger.lines)
        EXPECT_FALSE (line.contains (serviceTicket)) << line;
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    // The tests' main gives every run a fresh HOME.
    for (const auto& file : home.findChildFiles (juce::File::findFiles, true, "*"))
        EXPECT_FALSE (talvery::test::readBytes (file).find (secret) != std::string::npos) << file.getFullPathName();
}
