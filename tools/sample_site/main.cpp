// vardelle-sample-site <port>: serves the sample Vardelle site on 127.0.0.1 until stopped.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/sample_site/sample_site.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <port>\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "port out of range: %s\n", argv[1]);
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before the server's threads start, so only sigwait below sees them.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    vardelle::sample_site::SampleSite site;
    if (!site.start(port)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("sample site at %s\n", site.base_url().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    site.stop();
    return 0;
}
