// gtest entry point for executables that link JUCE: the message-thread
// singletons exist for the whole run, and a JUCE assertion fails the test.
#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#if TALVERY_TEST_DESKTOP
 #include <X11/Xlib.h>
#endif

namespace
{
class FailOnAssertionLogger final : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        if (message.startsWith ("JUCE Assertion failure"))
            ADD_FAILURE() << message;
        else
            std::fprintf (stderr, "%s\n", message.toRawUTF8());
    }
};

class JuceEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        juce::Logger::setCurrentLogger (&logger);
    }

    void TearDown() override
    {
        juce::Logger::setCurrentLogger (nullptr);
        initialiser.reset();
    }

private:
    FailOnAssertionLogger logger;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

#if TALVERY_TEST_FRESH_HOME
    // Preferences and user folders land in a home of their own, never the real one.
    char pattern[] = "/tmp/talvery-test-home-XXXXXX";
    const char* home = mkdtemp (pattern);

    if (home == nullptr || setenv ("HOME", home, 1) != 0)
    {
        std::fprintf (stderr, "could not make a temporary HOME\n");
        return 1;
    }
#endif

#if TALVERY_TEST_DESKTOP
    // Outside a JUCEApplication, Xlib's default handler would end the process on
    // the first X error (a bare Xvfb has no window manager atoms, for one).
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
#endif

    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    const int result = RUN_ALL_TESTS();

#if TALVERY_TEST_FRESH_HOME
    std::error_code ignored;
    std::filesystem::remove_all (home, ignored);
#endif

    return result;
}
