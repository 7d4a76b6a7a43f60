// Routes whose handlers are still being written answer 501 until they land.
#include "server/app.h"
#include "server/respond.h"

namespace kesto::server {

namespace {
void notYet(ResponseWriter& w) { writeError(w, 501, "not implemented"); }
}  // namespace

void App::chatMessage(Request&, ResponseWriter& w) { notYet(w); }
void App::regenerateMessage(Request&, ResponseWriter& w) { notYet(w); }
void App::stopStream(Request&, ResponseWriter& w) { notYet(w); }

}  // namespace kesto::server
