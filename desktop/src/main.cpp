#include "src/app.h"

int main() { kesto::shell::run(); }
