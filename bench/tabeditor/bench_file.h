// The generated bootptab file the editor benchmarks open, and their timer.
#pragma once
#include <chrono>
#include <cstdio>
#include <string>

namespace tabeditor::bench {

// Runs f once and prints how long it took.
template <typename F>
void Time(const char* what, F&& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%-34s %10.1f ms\n", what, ms);
}

inline std::string MakeFile(int hosts) {
    std::string text = "# generated\n\nlab:sm=255.255.0.0:ds=10.1.0.1:gw=10.1.0.1:bs=10.1.0.1\n";
    char line[256];
    for (int i = 0; i < hosts; ++i) {
        // Scattered order and a few holes, so sorting and allocation both work.
        unsigned n = (static_cast<unsigned>(i) * 7919u) % static_cast<unsigned>(hosts);
        if (i % 97 == 0) text += "# host " + std::to_string(n) + " description\n";
        std::snprintf(line, sizeof line, "pc%05u:tc=lab:ha=0000E8%06X:ip=10.%u.%u.%u:bf=image%u.img\n", n, n,
                      1 + n / 60000, (n / 250) % 250, n % 250 + 1, n % 7);
        text += line;
    }
    return text;
}

}  // namespace tabeditor::bench
