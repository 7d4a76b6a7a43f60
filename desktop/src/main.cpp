/*
 * Entry point that only calls the desktop run function, then returns 0 when it comes back.
 */
#include "src/app.h"

int main() { kesto::desktop::run(); }
