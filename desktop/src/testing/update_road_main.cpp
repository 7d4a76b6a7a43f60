// The program as the update test runs it: the version it was built as, and
// the update service and signing key that the test made.
#include <cstdlib>

#include "src/app.h"

int main() {
  kesto::desktop::RunSettings settings;
  settings.version = KESTO_ROAD_VERSION;
  if (const char* endpoint = std::getenv("KESTO_TEST_UPDATER_ENDPOINT")) {
    settings.updaterEndpoint = endpoint;
  }
  if (const char* pubkey = std::getenv("KESTO_TEST_UPDATER_PUBKEY"))
    settings.updaterPubkey = pubkey;
  kesto::desktop::run(settings);
}
