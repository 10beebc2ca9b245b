#pragma once
// The update feed's address: the configured endpoint with the running
// platform's target name, processor architecture and the program's version
// filled in.
#include <QString>

// "linux", "darwin" or "windows".
QString update_target_name();
// "x86_64", "aarch64", "i686", "armv7" (the running build's processor).
QString update_arch_name();

// Replaces {{target}}, {{arch}} and {{current_version}} (each value
// percent-encoded) in `endpoint`.
QString fill_update_endpoint(const QString &endpoint, const QString &target, const QString &arch,
                             const QString &current_version);
