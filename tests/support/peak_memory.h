#pragma once
// Peak resident memory and CPU time of this process over a stretch of a
// test (bounds asserted on memory and CPU, never on wall time).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <sys/resource.h>

namespace test_peak {

// "VmHWM" or "VmRSS" of /proc/self/status in MiB.
inline double status_mib(const char *key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key) + 1)) / 1024.0;
    return 0;
}

inline double cpu_seconds() {
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Starts measuring at construction: the peak is reset to what is resident
// now, so grown_mib() is how far the peak rose above the start.
class Watch {
public:
    Watch() {
        if (std::FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", f);
            std::fclose(f);
        }
        start_rss_ = status_mib("VmRSS:");
        start_cpu_ = cpu_seconds();
    }
    double grown_mib() const { return status_mib("VmHWM:") - start_rss_; }
    double cpu() const { return cpu_seconds() - start_cpu_; }
    // "peak +12.3 MiB, cpu 0.45 s" for the test's output.
    void print(const std::string &what) const {
        std::printf("[ measure  ] %s: peak +%.1f MiB, cpu %.2f s\n", what.c_str(), grown_mib(), cpu());
    }

private:
    double start_rss_ = 0;
    double start_cpu_ = 0;
};

}  // namespace test_peak
