// One line per start-up: "NAME MS_TO_PAGE_LOADED RSS_KB".
#pragma once

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

inline void reportStartup(const char* name) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const char* start = std::getenv("BENCH_START_NS");
  // Without BENCH_START_NS the start is 0, so the figure becomes milliseconds since the epoch.
  const long long startNs = start != nullptr ? std::atoll(start) : 0;
  const long long nowNs = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  long rssKb = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      // VmRSS is read in kB; the value stays 0 if the file cannot be opened.
      if (std::strncmp(line, "VmRSS:", 6) == 0) rssKb = std::atol(line + 6);
    }
    std::fclose(f);
  }
  std::printf("%s %.1f %ld\n", name, static_cast<double>(nowNs - startNs) / 1e6, rssKb);
  std::fflush(stdout);
}
