// gtest entry point for executables that link JUCE: the message-thread
// singletons exist for the whole run, and a JUCE assertion fails the test.
// HOME points at a fresh folder for the run, so nothing a test saves in the
// user's configuration folder or its save locks' folder (JUCE reads HOME on
// every look-up) touches the real one or leaks into the next run, and test
// processes running side by side never share a lock.
#include <juce_events/juce_events.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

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
    // A death test's child process runs this main again; it keeps the HOME of
    // the parent, which removes it. A process a test starts as a second
    // program of the same account takes the HOME given in TALVERY_TEST_HOME,
    // which its starter removes.
    const char* given = std::getenv ("TALVERY_TEST_HOME");
    bool keepHome = given != nullptr && ::setenv ("HOME", given, 1) == 0;
    for (int i = 1; i < argc; ++i)
        keepHome = keepHome || std::string (argv[i]).rfind ("--gtest_internal_run_death_test", 0) == 0;

    std::string home;
    if (! keepHome)
    {
        home = (std::filesystem::temp_directory_path() / "talvery-home-XXXXXX").string();
        if (::mkdtemp (home.data()) == nullptr || ::setenv ("HOME", home.c_str(), 1) != 0)
        {
            std::perror ("talvery tests: no private HOME");
            return 1;
        }
    }

    ::testing::InitGoogleTest (&argc, argv);

#if TALVERY_TEST_DESKTOP
    // Outside a JUCEApplication, Xlib's default handler would end the process on
    // the first X error (a bare Xvfb has no window manager atoms, for one).
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
#endif

    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    const int result = RUN_ALL_TESTS();

    if (! home.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all (home, ignored);
    }
    return result;
}
