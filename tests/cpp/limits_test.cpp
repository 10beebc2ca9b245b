// The limits the environment may change, read in one place
// (Limits::from_environment): the secret store's waits on the keyring.
#include "core/limits.h"

#include <QByteArray>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using std::chrono::milliseconds;

// Each case starts with both variables unset and sets at most one, then checks both waits, so a
// value given for one variable is seen not to leak into the other.
TEST(Limits, TheKeyringWaitsComeFromTheEnvironmentWhenValid) {
    // A default-built SecretLimits holds the shipped waits that every rejected value falls back
    // to.
    const SecretLimits standard;
    EXPECT_EQ(standard.timeout, milliseconds(10000));
    EXPECT_EQ(standard.retry_after_refusal, milliseconds(60000));
    struct Case {
        const char *variable;
        std::optional<const char *> value;  // none: unset
        milliseconds timeout, retry;
    };
    // The timeout takes only a whole positive count, so "0", "-5" and "12x" fall back. The retry
    // wait also takes 0, while a negative or empty value falls back.
    const Case cases[] = {
        {"KESTRUM_SECRET_TIMEOUT_MS", std::nullopt, standard.timeout, standard.retry_after_refusal},
        {"KESTRUM_SECRET_TIMEOUT_MS", "250", milliseconds(250), standard.retry_after_refusal},
        {"KESTRUM_SECRET_TIMEOUT_MS", "0", standard.timeout, standard.retry_after_refusal},
        {"KESTRUM_SECRET_TIMEOUT_MS", "-5", standard.timeout, standard.retry_after_refusal},
        {"KESTRUM_SECRET_TIMEOUT_MS", "12x", standard.timeout, standard.retry_after_refusal},
        {"KESTRUM_SECRET_RETRY_MS", "0", standard.timeout, milliseconds(0)},
        {"KESTRUM_SECRET_RETRY_MS", "1500", standard.timeout, milliseconds(1500)},
        {"KESTRUM_SECRET_RETRY_MS", "-1", standard.timeout, standard.retry_after_refusal},
        {"KESTRUM_SECRET_RETRY_MS", "", standard.timeout, standard.retry_after_refusal},
    };
    for (const Case &c : cases) {
        // Both variables are cleared first, so a value left from the previous case cannot change
        // this one.
        qunsetenv("KESTRUM_SECRET_TIMEOUT_MS");
        qunsetenv("KESTRUM_SECRET_RETRY_MS");
        // An unset case sets nothing, which checks the defaults with no variable present at all.
        if (c.value) qputenv(c.variable, QByteArray(*c.value));
        const Limits limits = Limits::from_environment();
        // The streamed variable and value name the failing case; value_or prints "(unset)" for the
        // nullopt case.
        EXPECT_EQ(limits.secrets.timeout, c.timeout) << c.variable << "=" << c.value.value_or("(unset)");
        EXPECT_EQ(limits.secrets.retry_after_refusal, c.retry) << c.variable << "=" << c.value.value_or("(unset)");
    }
    // Cleared again so that later tests in the same process read the environment without these
    // values.
    qunsetenv("KESTRUM_SECRET_TIMEOUT_MS");
    qunsetenv("KESTRUM_SECRET_RETRY_MS");
}
