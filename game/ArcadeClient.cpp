/*
 * Runs one JSON request at a time against the game service on a background thread and publishes
 * each step through a mutex-guarded snapshot. A caller starts a request with startRun,
 * fetchScores, abandon or submit; each checks its arguments, then launch builds the body, marks
 * the state busy and starts the thread, whose run posts the body, reads a size-capped reply,
 * checks it and writes the outcome back to the state. The state's change counter rises on every
 * update, so a poller can compare changes() before taking a full snapshot. A second mutex guards
 * the pointer to the live stream so that cancel and the destructor can interrupt a blocking
 * connect or read.
 */
#include "game/ArcadeClient.h"

#include "core/JsonFiles.h"
#include "game/GameRecords.h"

#include <cstring>

namespace talvery::ui
{
// Built-in configuration handed to configure by the constructor; it must keep exactly the four
// keys configure demands, or construction leaves the state untouched.
const char arcadeConfigBytes[93] = "{\r\n"
                                   "  \"schema\": 1,\r\n"
                                   "  \"game\": \"voice-chase-v2\",\r\n"
                                   "  \"endpoint\": \"\",\r\n"
                                   "  \"localTest\": false\r\n"
                                   "}\r\n";

namespace
{
constexpr const char* gameName = "voice-chase-v2";
constexpr int maxDocumentBytes = 4096;
constexpr int maxEndpointCharacters = 1024;
constexpr int maxMessageBytes = 16384; // each way
constexpr int readChunk = 512;
constexpr int connectTimeoutMs = 2000;
constexpr int ticketLength = 48;
constexpr int maxTurns = 8192;
constexpr int maxRows = 10;

constexpr const char* unpublished = "Online service has not been published yet.";
constexpr const char* unavailable = "Service unavailable. Your local score is unchanged.";
constexpr const char* oversized = "Service response exceeds limit.";
constexpr const char* disconnected = "Request cancelled or disconnected.";
constexpr const char* wrongService = "Wrong game service or invalid response.";

// A ticket is accepted only as exactly 48 lowercase hexadecimal characters; uppercase digits fail.
bool isTicket (const juce::String& ticket)
{
    return ticket.length() == ticketLength && ticket.containsOnly ("0123456789abcdef");
}

// An address passes only over https, within 1024 characters, with a non-empty domain, ending in
// the fixed service path, and with no line breaks or the characters that would start a query, a
// fragment or user credentials.
bool acceptableEndpoint (const juce::String& endpoint)
{
    const juce::URL url (endpoint);
    return url.getScheme() == "https" && endpoint.length() <= maxEndpointCharacters
        && ! endpoint.containsAnyOf ("\r\n?#@") && endpoint.endsWith ("/v1/voice-chase")
        && url.getDomain().isNotEmpty();
}

// What a finished request hands to the state: a phase, its sentence and, for
// good "start" and "list" replies, the values they carry.
struct Outcome
{
    // hasRun and hasRows stay false unless readReply sets them, so run overwrites the stored
    // ticket, seed or rows only for a good reply that carries them.
    Outcome (ArcadeClient::Snapshot::Phase p, const juce::String& text) : phase (p), message (text) {}

    ArcadeClient::Snapshot::Phase phase;
    juce::String message;
    juce::String ticket;
    juce::uint32 seed = 0;
    bool hasRun = false;
    std::vector<ArcadeClient::Row> rows;
    bool hasRows = false;
};

Outcome failedWith (const juce::String& message) { return Outcome (ArcadeClient::Snapshot::failed, message); }

// A 200 reply read according to the request it answers.
Outcome readReply (const juce::String& action, const juce::DynamicObject& reply)
{
    using Phase = ArcadeClient::Snapshot::Phase;
    if (action == "start")
    {
        const auto ticket = json::asText (reply.getProperty ("ticket"));
        const auto& seed = reply.getProperty ("seed");
        // The seed range 1 to 4294967295 is exactly the nonzero uint32 values, so the cast below
        // never wraps.
        if (! isTicket (ticket) || ! json::isIntegerIn (seed, 1, 4294967295LL))
            return failedWith ("Invalid run ticket.");
        Outcome outcome (Phase::runReady, "Online run ready / press Play");
        outcome.ticket = ticket;
        outcome.seed = static_cast<juce::uint32> (static_cast<juce::int64> (seed));
        outcome.hasRun = true;
        return outcome;
    }
    if (action == "list")
    {
        const auto* scores = reply.getProperty ("scores").getArray();
        // More than ten rows, or any single malformed row below, rejects the whole list rather
        // than keeping the good rows.
        if (scores == nullptr || scores->size() > maxRows)
            return failedWith ("Invalid leaderboard.");
        Outcome outcome (Phase::done, "WORLD TOP 10");
        for (const auto& element : *scores)
        {
            const auto* row = element.getDynamicObject();
            if (row == nullptr)
                return failedWith ("Invalid leaderboard row.");
            const auto nick = json::asText (row->getProperty ("nick"));
            const auto& score = row->getProperty ("score");
            const auto& level = row->getProperty ("level");
            if (! GameRecords::validNick (nick) || ! json::isIntegerIn (score, 1, 100000000) || ! json::isIntegerIn (level, 1, 9999))
                return failedWith ("Invalid leaderboard values.");
            outcome.rows.push_back ({ nick, static_cast<int> (score), static_cast<int> (level) });
        }
        outcome.hasRows = true;
        return outcome;
    }
    // Cancel and submit succeed only when their flag is the boolean true; a string or number there
    // falls through to the unexpected-reply failure.
    if (action == "cancel" && reply.getProperty ("cancelled") == juce::var (true))
        return Outcome (Phase::done, "Previous online run closed. Local scores unchanged.");
    if (action == "submit" && reply.getProperty ("saved") == juce::var (true))
        return Outcome (Phase::done, "Score shared. Thank you for playing.");
    return failedWith ("Unexpected service reply.");
}
} // namespace

// The constructor does not start the thread; a request only begins when one of the request methods
// calls launch.
ArcadeClient::ArcadeClient() : juce::Thread ("Talvery Voice Chase service")
{
    configure (juce::String::fromUTF8 (arcadeConfigBytes));
}

ArcadeClient::~ArcadeClient()
{
    // Signalling first and then cancelling the stream makes a blocked connect or read return, so
    // the unbounded wait that follows can finish.
    signalThreadShouldExit();
    cancelLiveStream();
    waitForThreadToExit (-1);
}

bool ArcadeClient::configure (const juce::String& document)
{
    // Reconfiguring while a request runs would change the endpoint under the thread that is
    // reading it, so it is refused.
    if (isThreadRunning() || document.getNumBytesAsUTF8() > maxDocumentBytes)
        return false;
    const auto parsed = json::parseObject (document);
    auto* object = parsed.getDynamicObject();
    if (object == nullptr || object->getProperties().size() != 4)
        return false;

    const auto& endpointValue = object->getProperty ("endpoint");
    const auto& localTest = object->getProperty ("localTest");
    if (object->getProperty ("schema") != juce::var (1) || json::asText (object->getProperty ("game")) != gameName
        || ! endpointValue.isString() || ! localTest.isBool())
        return false;

    // An empty endpoint is allowed and leaves the client idle; a non-empty one must pass
    // acceptableEndpoint and may not be combined with the local test switch.
    const auto address = json::readString (endpointValue);
    // A local test switch never reaches a real address: there is no bypass.
    if (address.isNotEmpty() && (! acceptableEndpoint (address) || static_cast<bool> (localTest)))
        return false;

    endpoint = address;
    finish (Snapshot::idle, endpoint.isEmpty() ? unpublished : "Online ready / connect only when requested");
    return true;
}

bool ArcadeClient::startRun()
{
    juce::DynamicObject::Ptr request (new juce::DynamicObject());
    request->setProperty ("action", "start");
    return launch (request);
}

bool ArcadeClient::fetchScores()
{
    juce::DynamicObject::Ptr request (new juce::DynamicObject());
    request->setProperty ("action", "list");
    return launch (request);
}

bool ArcadeClient::abandon (const juce::String& ticket)
{
    if (! isTicket (ticket))
        return false;
    juce::DynamicObject::Ptr request (new juce::DynamicObject());
    request->setProperty ("action", "cancel");
    request->setProperty ("ticket", ticket);
    return launch (request);
}

// Turns must be 1 to 8192 characters, each a digit from 0 to 7; score and level must be at least
// 1.
bool ArcadeClient::submit (const juce::String& ticket, const juce::String& nick, int score, int level, const juce::String& turns)
{
    if (! isTicket (ticket) || ! GameRecords::validNick (nick) || score < 1 || level < 1 || turns.isEmpty()
        || turns.length() > maxTurns || ! turns.containsOnly ("01234567"))
        return false;
    juce::DynamicObject::Ptr request (new juce::DynamicObject());
    request->setProperty ("action", "submit");
    request->setProperty ("ticket", ticket);
    request->setProperty ("nick", nick);
    request->setProperty ("score", score);
    request->setProperty ("level", level);
    request->setProperty ("turns", turns);
    return launch (request);
}

ArcadeClient::Snapshot ArcadeClient::snapshot() const
{
    const std::lock_guard<std::mutex> hold (stateMutex);
    return state;
}

int ArcadeClient::changes() const
{
    const std::lock_guard<std::mutex> hold (stateMutex);
    return state.changes;
}

// Only signals and interrupts; it does not wait, so the thread still writes its own failed outcome
// when it ends.
void ArcadeClient::cancel()
{
    signalThreadShouldExit();
    cancelLiveStream();
}

void ArcadeClient::cancelLiveStream()
{
    const std::lock_guard<std::mutex> hold (streamMutex);
    if (liveStream != nullptr)
        liveStream->cancel();
}

void ArcadeClient::finish (Snapshot::Phase phase, const juce::String& message)
{
    const std::lock_guard<std::mutex> hold (stateMutex);
    state.phase = phase;
    state.message = message;
    ++state.changes;
}

bool ArcadeClient::launch (juce::DynamicObject::Ptr request)
{
    // One request at a time: a second launch while the thread runs is refused, as is any launch
    // with no endpoint.
    if (endpoint.isEmpty() || isThreadRunning())
        return false;
    request->setProperty ("schema", 1);
    request->setProperty ("game", gameName);
    const auto body = json::toOneLine (juce::var (request.get()));
    if (body.getNumBytesAsUTF8() > static_cast<size_t> (maxMessageBytes))
        return false;
    // requestBody is written before startThread, and the state's action is set under the lock, so
    // run reads both only after they are final.
    requestBody = body;

    {
        const std::lock_guard<std::mutex> hold (stateMutex);
        state.action = request->getProperty ("action").toString();
        state.message = "Connecting...";
        state.phase = Snapshot::busy;
        ++state.changes;
    }
    if (startThread())
        return true;
    // If the thread cannot start, the busy state set above is replaced so that callers never wait
    // on a request that never began.
    finish (Snapshot::failed, "Could not start game service request.");
    return false;
}

void ArcadeClient::run()
{
    // The action comes from the snapshot that launch filled in, and it decides how readReply
    // interprets a 200 reply.
    const auto action = snapshot().action;
    juce::WebInputStream stream (juce::URL (endpoint).withPOSTData (requestBody), true);
    stream.withConnectionTimeout (connectTimeoutMs)
        .withNumRedirectsToFollow (0)
        .withExtraHeaders ("Content-Type: application/json\r\nAccept: application/json\r\n");

    {
        const std::lock_guard<std::mutex> hold (streamMutex);
        // The exit check runs after the pointer is published, so a cancel that arrived before this
        // point still stops the stream.
        liveStream = &stream;
        if (threadShouldExit())
            stream.cancel();
    }

    const auto outcome = [&]() -> Outcome
    {
        // JUCE's curl stream reports a failed TLS handshake as a connection
        // with an error and no status, not as a failed connect.
        if (! stream.connect (nullptr) || threadShouldExit() || (stream.isError() && stream.getStatusCode() <= 0))
            return failedWith (unavailable);
        // A declared length over the cap fails at once; an unknown length is caught by the running
        // total in the read loop.
        if (stream.getTotalLength() > maxMessageBytes)
            return failedWith (oversized);

        juce::MemoryOutputStream received (256);
        char buffer[readChunk];
        while (! threadShouldExit() && ! stream.isExhausted())
        {
            const int got = stream.read (buffer, readChunk);
            if (got <= 0)
                break;
            // Example: 16000 bytes already held plus a 512-byte chunk is 16512, over 16384, so the
            // stream is cancelled and the reply dropped.
            if (received.getDataSize() + static_cast<size_t> (got) > static_cast<size_t> (maxMessageBytes))
            {
                const std::lock_guard<std::mutex> hold (streamMutex);
                stream.cancel();
                return failedWith (oversized);
            }
            received.write (buffer, static_cast<size_t> (got));
        }
        if (threadShouldExit() || stream.isError())
            return failedWith (disconnected);

        // Identity before status: an error reply must name this game too.
        const auto* bytes = static_cast<const char*> (received.getData());
        const auto size = received.getDataSize();
        // Embedded zero bytes or invalid UTF-8 are rejected before parsing, so the text handed to
        // the parser matches the bytes received.
        if (std::memchr (bytes, 0, size) != nullptr || ! json::validUtf8 (bytes, size))
            return failedWith (wrongService);
        const auto parsed = json::parseObject (juce::String::fromUTF8 (bytes, static_cast<int> (size)));
        const auto* reply = parsed.getDynamicObject();
        if (reply == nullptr || reply->getProperty ("schema") != juce::var (1)
            || json::asText (reply->getProperty ("game")) != gameName || json::asText (reply->getProperty ("environment")) != "public")
            return failedWith (wrongService);

        if (stream.getStatusCode() != 200)
            return failedWith (json::asText (reply->getProperty ("error")).substring (0, 160));
        return readReply (action, *reply);
    }();

    {
        const std::lock_guard<std::mutex> hold (streamMutex);
        // The pointer is cleared before the stream goes out of scope, so cancelLiveStream never
        // reaches a destroyed stream.
        liveStream = nullptr;
    }

    const std::lock_guard<std::mutex> hold (stateMutex);
    if (outcome.hasRun)
    {
        state.ticket = outcome.ticket;
        state.seed = outcome.seed;
    }
    if (outcome.hasRows)
        state.rows = outcome.rows;
    state.phase = outcome.phase;
    state.message = outcome.message;
    ++state.changes;
}
} // namespace talvery::ui
